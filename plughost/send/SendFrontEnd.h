// SPDX-License-Identifier: GPL-2.0-or-later
// What the terminal send shows of the window beyond its controls: each message box, printed
// as it appears, and a progress line while the plug-in waits.
#pragma once

#include "plughost/send/PluginSteps.h"
#include "terminal/Arguments.h"

#include <win32layer.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace plughost::send {

// Prints each message box as it appears and answers it as the user would: OK. It also keeps
// the plug-in's record of its steps and, on a terminal, a progress line while the plug-in
// waits.
class PrintingFrontEnd : public win32::FrontEnd {
public:
    PrintingFrontEnd(std::ostream& out, bool progress, int columns)
        : out_(out), progress_(progress), columns_(columns) {}

    int messageBox(HWND, const std::string& text, const std::string& caption, UINT) override {
        endProgress();
        out_ << "[" << caption << "] " << text << "\n";
        out_.flush();
        shown_.push_back(text);
        return IDOK;
    }
    void debugOutput(const std::string& line) override {
        // A wait logs the same few steps on every poll: kept once, they would push out the
        // steps before them.
        auto recent = steps_.end() - static_cast<long>(std::min<size_t>(steps_.size(), 4));
        if (std::find(recent, steps_.end(), line) != steps_.end()) return;
        steps_.push_back(line);
        if (steps_.size() > kStepsKept) steps_.erase(steps_.begin());
        if (std::string activity = activityOf(line); !activity.empty()) activity_ = activity;
        drawProgress(true);
    }
    void busy() override { drawProgress(false); }

    // The texts shown since the last call.
    std::vector<std::string> take() { return std::exchange(shown_, {}); }

    // A wait begins: the progress line names it, and the record starts afresh for it.
    void beginWait(std::string what) {
        steps_.clear();
        wait_ = std::move(what);
        activity_.clear();
        waitStart_ = GetTickCount();
        drawProgress(true);
    }
    // Ends the wait and takes its line off the terminal, before anything else is printed.
    void endProgress() {
        if (lineShown_) {
            out_ << "\r\x1b[K";
            out_.flush();
            lineShown_ = false;
        }
        wait_.clear();
    }
    // What the steps of the last wait say went wrong.
    std::vector<std::string> causes() const { return failureCauses(steps_); }

private:
    static constexpr size_t kStepsKept = 80;
    static constexpr DWORD kRedrawMs = 100;

    void drawProgress(bool changed) {
        if (!progress_ || wait_.empty()) return;
        DWORD now = GetTickCount();
        if (lineShown_ && !changed && now - drawnAt_ < kRedrawMs) return;
        drawnAt_ = now;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", (now - waitStart_) / 1000.0);
        std::string line = wait_ + (activity_.empty() ? "" : ": " + activity_) + "...";
        // One terminal line: a longer one would wrap and no longer update in place.
        size_t room = columns_ > 12 ? static_cast<size_t>(columns_) - 10 : 2;
        if (line.size() > room) {
            line.resize(room);
            while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) {
                line.pop_back();
            }
            if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.pop_back();
        }
        out_ << "\r\x1b[K" << printable(line) << " " << seconds;
        out_.flush();
        lineShown_ = true;
    }

    std::ostream& out_;
    bool progress_;
    int columns_;
    std::vector<std::string> shown_;
    std::vector<std::string> steps_;
    std::string wait_;
    std::string activity_;
    DWORD waitStart_ = 0;
    DWORD drawnAt_ = 0;
    bool lineShown_ = false;
};

// Installs a front-end for the length of the command and puts the previous one back.
class FrontEndScope {
public:
    explicit FrontEndScope(win32::FrontEnd* frontEnd) : previous_(win32::setFrontEnd(frontEnd)) {}
    ~FrontEndScope() { win32::setFrontEnd(previous_); }
    FrontEndScope(const FrontEndScope&) = delete;
    FrontEndScope& operator=(const FrontEndScope&) = delete;

private:
    win32::FrontEnd* previous_;
};

}  // namespace plughost::send
