#pragma once
// The guard around every handler that runs on a worker thread: a failure in the handler is
// reported as a row of the log and never leaves the thread.
#include "ipcamlink/LogFile.h"
#include "ipcamlink/Workers.h"

#include <memory>
#include <new>
#include <string>

template <class F>
bool GuardedCall(const std::shared_ptr<CLogFile>& log, const char* where, F&& f) {
    try {
        f();
        return true;
    } catch (const CSE& e) {
        if (log)
            log->Write(LOG_ERR, std::string("in ") + where + " - Exception occured" + e.KindText());
    } catch (const std::bad_alloc&) {
        if (log)
            log->Write(LOG_ERR, std::string("in ") + where + " - bad_alloc exception");
    } catch (...) {
        if (log)
            log->Write(LOG_ERR, std::string("in ") + where + " - unknown exception");
    }
    return false;
}
