#pragma once
// The guard of a thread's body and of a library's exported entry point. An exception that leaves a
// thread ends the whole process (std::terminate, SIGABRT), and so does one that reaches a C caller
// through an export; the guard hands it to its program's own report instead (a log line, a trace
// record, a line on the error output) and the thread ends or goes on, the export answers its error
// result, as that program says.
#include <cstdio>
#include <exception>
#include <utility>

namespace zel::os {

namespace detail {
// A report that fails in its turn (no memory for its line, say) is dropped: the guard lets nothing out.
template <class Report> void tell(Report& report, const char* what) noexcept {
    try {
        report(what);
    } catch (...) {
    }
}
} // namespace detail

// Runs `body`: true when it returned, false when it threw, after `report` had the exception's text.
template <class Body, class Report> bool guardedRun(Body&& body, Report&& report) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        detail::tell(report, e.what());
    } catch (...) {
        detail::tell(report, "unknown exception");
    }
    return false;
}

// Runs `body` and gives its result; `failed` when it threw, after `report` had the exception's text.
template <class Result, class Body, class Report>
Result guardedCall(Result failed, Body&& body, Report&& report) {
    Result result = failed;
    if (!guardedRun([&] { result = body(); }, std::forward<Report>(report)))
        return failed;
    return result;
}

// The report of an exported entry point of a library: one line on the error output, where a
// library that keeps no log of its own says what went wrong.
struct ExportReport {
    const char* library;
    const char* entry;
    void operator()(const char* what) const { std::fprintf(stderr, "%s: %s: %s\n", library, entry, what); }
};

} // namespace zel::os
