// The binding's debug channel: silent unless PARVEL_DEBUG names "cdp". It shows the protocol
// traffic in short form, so that a failing send can be followed from the browser's side.
#pragma once

namespace cdp {

bool logEnabled();
void log(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A step worth telling the user when a send fails (the browser not found, a load that failed):
// logged as above, and always written to the debug channel, where the host reads it.
void step(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace cdp
