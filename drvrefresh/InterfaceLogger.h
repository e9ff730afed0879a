#pragma once
// The logger the driver engine writes its lines through, without knowing any window.
#include <cwchar>

class InterfaceLogger {
public:
    virtual ~InterfaceLogger() = default;
    // One line each; the arguments are formatted like vswprintf / vsnprintf and cut to 999
    // characters. Callers that hold a finished text pass it through "%ls" / "%s".
    virtual void LogW(const wchar_t* format, ...) = 0;
    virtual void LogA(const char* format, ...) = 0;
};
