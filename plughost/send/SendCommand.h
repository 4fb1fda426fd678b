// SPDX-License-Identifier: GPL-2.0-or-later
// `plughost send`: a terminal user of the SMS plug-in's send window. It opens the window through
// the plug-in's own service, as the menu item does, and then types, picks and clicks on the real
// controls through the layer's simulated user, printing every message box as it appears.
#pragma once

#include "plughost/TerminalNames.h"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace plughost {

class Host;

namespace send {

// Exit statuses beyond plughost's own 0 (success), 1 (failure) and 2 (usage).
enum SendStatus {
    SendOk = 0,
    SendRefused = 3,  // the window's input checks refused what was typed
    SendFailed = 4,   // no browser, the form or its picture did not load, or the send failed
};

struct SendOptions {
    std::optional<std::string> operatorChoice;  // a name, or a number as the list shows it
    std::optional<std::string> recipient;
    std::optional<std::string> code;
    std::optional<std::string> phone;
    std::optional<std::string> message;
    std::optional<std::string> pictureCode;
    std::optional<std::string> pictureCodeUrl;
    std::optional<std::string> addRecipient;
    std::optional<std::filesystem::path> pictureFile;
    bool translit = false;
};

// Throws UsageError. Without a terminal to ask on, every value must be given.
SendOptions parseSendArguments(Arguments& args, bool canPrompt);
SendOptions parseSendArguments(const std::vector<std::string>& args, bool canPrompt);

// Where the user's answers come from and whether the picture can be drawn.
struct SendTerminal {
    std::istream& in;
    bool canPrompt;     // stdin is a terminal
    bool drawPictures;  // stdout is a terminal that is not "dumb"
    int columns;        // its width, for scaling the picture down
    bool progress;      // stdout is a terminal: a wait is shown on one line updated in place
};

// The process's own terminal: std::cin, and what stdin and stdout are.
SendTerminal consoleTerminal();

// Runs the send once the plug-ins are loaded; returns the exit status. What can only be told
// once the plug-ins have unloaded (a recipient is stored by the plug-in's Unload) goes into
// *afterUnload, for the caller to run then.
int runSend(const SendOptions& options, Host& host, const std::filesystem::path& profile,
            SendTerminal& terminal, std::ostream& out, std::ostream& err,
            std::vector<std::function<void()>>* afterUnload);

extern const char* const kSendSynopsis;
extern const char* const kSendSummary;
extern const char* const kSendDetails;

}  // namespace send
}  // namespace plughost
