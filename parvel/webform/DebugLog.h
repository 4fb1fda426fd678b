// The driver's debug channel: silent unless PARVEL_DEBUG names "webform". A failing send can
// then be followed step by step on stderr; in normal use nothing is written.
#pragma once

#include <windows.h>

#include <string>

namespace webform {

bool debugEnabled();
// One printf-style line; wide texts go through DebugText first.
void debugLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A UTF-8 copy of a wide text for the log (null reads as empty).
class DebugText {
public:
    explicit DebugText(const WCHAR* text);
    const char* c_str() const { return utf8_.c_str(); }

private:
    std::string utf8_;
};

}  // namespace webform
