#pragma once
// The guard of a thread's body. An exception that leaves a thread ends the whole process
// (std::terminate, SIGABRT); a thread of ours hands it to its program's own report instead (a log
// line, a trace record, a line on the error output) and ends or goes on as that program says.
#include <exception>

namespace zel::os {

// Runs `body`: true when it returned, false when it threw, after `report` had the exception's text.
template <class Body, class Report> bool guardedRun(Body&& body, Report&& report) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("unknown exception");
    }
    return false;
}

} // namespace zel::os
