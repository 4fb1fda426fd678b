// A few checks for the Win32 test host: no test framework is available for the cross build,
// and the host only needs to say what failed and to count it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace check {

inline int failures = 0;

inline void report(bool ok, const char* what, const std::string& detail, const char* file,
                   int line) {
    if (ok) return;
    ++failures;
    std::printf("FAIL %s:%d: %s%s%s\n", file, line, what, detail.empty() ? "" : ": ",
                detail.c_str());
    std::fflush(stdout);
}

inline std::string show(const std::string& s) {
    return "\"" + s + "\"";
}
inline std::string show(const char* s) {
    return s ? show(std::string(s)) : "(null)";
}
inline std::string show(long long v) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld (0x%llx)", v, static_cast<unsigned long long>(v));
    return text;
}

template <class A, class B>
void equal(const A& actual, const B& expected, const char* what, const char* file, int line) {
    bool ok = actual == expected;
    report(ok, what, ok ? "" : "got " + show(actual) + ", expected " + show(expected), file, line);
}

inline void section(const char* name) {
    std::printf("== %s\n", name);
    std::fflush(stdout);
}

inline void note(const std::string& text) {
    std::printf("   %s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace check

#define CHECK(cond) ::check::report((cond), #cond, "", __FILE__, __LINE__)
#define CHECK_EQ(actual, expected)                                                             \
    ::check::equal(::check::Value(actual), ::check::Value(expected), #actual " == " #expected, \
                   __FILE__, __LINE__)

namespace check {
// Brings integers of every width and text of every kind to one of the shown forms.
inline long long Value(long long v) {
    return v;
}
inline long long Value(unsigned long long v) {
    return static_cast<long long>(v);
}
inline long long Value(int v) {
    return v;
}
inline long long Value(unsigned v) {
    return v;
}
inline long long Value(long v) {
    return v;
}
inline long long Value(unsigned long v) {
    return static_cast<long long>(v);
}
inline std::string Value(const char* s) {
    return s ? s : "(null)";
}
inline std::string Value(const std::string& s) {
    return s;
}
}  // namespace check
