// SPDX-License-Identifier: GPL-2.0-or-later
// The one debug channel of the plug-ins, their bindings and the Win32 layer. Its lines go to
// stderr only when the topic's variable names the topic, as in PARVEL_DEBUG=webform,cdp,win32 or
// WRENFALL_DEBUG=media ("1"
// or "all" names every topic of its variable): a failing send or sound can then be followed
// step by step, and in normal use nothing is written. Steps a user may need to know of (the
// browser not found, a load that failed) are also always written with OutputDebugStringA, where
// a host reads the last steps of a failed send and a debugger on Windows shows them.
#pragma once

#include <windows.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace debug {

enum class Topic { Webform, Cdp, Media, Win32 };

struct TopicName {
    Topic topic;
    const char* variable;
    const char* name;        // also the prefix of its lines on stderr
    const char* stepPrefix;  // of its steps' OutputDebugStringA lines, which hosts read
};

// In the order of Topic.
inline constexpr TopicName kTopicNames[] = {
    {Topic::Webform, "PARVEL_DEBUG", "webform", "webform: "},
    {Topic::Cdp, "PARVEL_DEBUG", "cdp", "browser: "},
    {Topic::Media, "WRENFALL_DEBUG", "media", "media: "},
    // The Win32 layer on Linux: windows made and destroyed, the notifications and results
    // the plug-ins act on.
    {Topic::Win32, "PARVEL_DEBUG", "win32", "win32: "},
};

// Whether a comma-separated list names `name`, or everything.
inline bool listNames(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        if (item == name || item == "1" || item == "all") return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

inline bool enabled(Topic topic) {
    // Read once: the switch is meant for a whole run, and the polls log a lot.
    static const auto kOn = [] {
        std::array<bool, std::size(kTopicNames)> result{};
        for (size_t i = 0; i < result.size(); ++i) {
            const char* value = std::getenv(kTopicNames[i].variable);
            result[i] = value && listNames(value, kTopicNames[i].name);
        }
        return result;
    }();
    return kOn[static_cast<size_t>(topic)];
}

inline void writeLine(Topic topic, const char* text) {
    std::fprintf(stderr, "%s: %s\n", kTopicNames[static_cast<size_t>(topic)].name, text);
}

// One printf-style line under the topic's name; wide texts go through Text first.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline void
log(Topic topic, const char* format, ...) {
    if (!enabled(topic)) return;
    char line[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    writeLine(topic, line);
}

// A step: logged as above, and always recorded with OutputDebugStringA.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline void
step(Topic topic, const char* format, ...) {
    const std::string_view prefix = kTopicNames[static_cast<size_t>(topic)].stepPrefix;
    char line[600];
    prefix.copy(line, prefix.size());
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + prefix.size(), sizeof line - prefix.size(), format, args);
    va_end(args);
    OutputDebugStringA(line);
    if (enabled(topic)) writeLine(topic, line + prefix.size());
}

// A UTF-8 copy of a wide text for the log (null reads as empty).
class Text {
public:
    explicit Text(const WCHAR* text) {
        // The platform's UTF-8 conversion turns a lone surrogate into the replacement character.
        if (!text) return;
        int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 1) return;
        utf8_.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8_.data(), size, nullptr, nullptr);
        utf8_.resize(static_cast<size_t>(size) - 1);
    }
    const char* c_str() const { return utf8_.c_str(); }

private:
    std::string utf8_;
};

}  // namespace debug
