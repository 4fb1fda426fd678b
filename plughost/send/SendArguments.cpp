// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal send's arguments, its help, and what it learns of the terminal it runs in.
#include "plughost/send/SendCommand.h"

#include "plughost/CommandLine.h"
#include "terminal/LocalHttp.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

namespace plughost::send {

// Must name the same options that parseSendArguments() takes below; nothing ties the two together.
const char* const kSendSynopsis =
    "[--operator NAME|NUMBER | --recipient NAME] [--code CODE] [--phone NUMBER] "
    "[--message TEXT] [--translit] [--picture-code CODE | --picture-code-url URL] "
    "[--add-recipient NAME] [--picture-file FILE]";
const char* const kSendSummary = "send an SMS through the plug-in's send window";
// One string of adjacent literals, with line breaks set by hand. The numbers in the examples are
// forms that splitNumber() accepts as whole, so a change there needs one here.
const char* const kSendDetails =
    "Opens the send window as the menu item does, picks the operator (or a saved\n"
    "recipient, which picks its operator), types code, phone and message, shows the\n"
    "picture code (drawn on a colour terminal, saved as a PNG: FILE, default picture.png\n"
    "in the profile) and presses Send. Every message box is printed as \"[Parvel] TEXT\".\n"
    "Values not given are asked for on a terminal. NUMBER counts operators from 1.\n"
    "Code, phone and message are checked before the form opens; a whole number in\n"
    "--phone (+7 916 765-43-21, 8 916 765 43 21, 916 7654321) brings its code. After a\n"
    "wrong picture code a terminal shows the new picture and asks again.\n"
    "--picture-code-url reads the picture code from http://127.0.0.1 (a test server).\n"
    "--translit checks \"Use transliteration\"; without it the box is cleared.\n"
    "--add-recipient saves what was typed under NAME before sending.\n"
    "Exit status: 0 sent (or filled only, with \"Don't send message\" on), 1 failure,\n"
    "2 usage, 3 the input was refused (nothing opened or sent), 4 the send failed (no\n"
    "browser, the form or its picture did not load, or the operator did not accept it).";

// Looks at standard output for width and colour and at standard input for whether questions can be
// asked, since either may be redirected without the other.
SendTerminal consoleTerminal() {
    int columns = 80;
    winsize size{};
    // A width of 0 counts as unknown. Then COLUMNS is used if it holds a positive number, and 80
    // if not.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        columns = size.ws_col;
    } else if (const char* env = std::getenv("COLUMNS"); env && std::atoi(env) > 0) {
        columns = std::atoi(env);
    }
    // An unset TERM still counts as able to show colour; only "dumb" or redirected output turns it
    // off.
    bool out = isatty(STDOUT_FILENO) == 1;
    const char* term = std::getenv("TERM");
    // A terminal that cannot show colour gets only the PNG.
    bool colour = out && !(term && std::string_view(term) == "dumb");
    // A terminal that cannot move its cursor back gets no progress line either.
    return SendTerminal{std::cin, isatty(STDIN_FILENO) == 1, colour, columns, colour};
}

// Throws UsageError for arguments that cannot be used together or are incomplete. The caller says
// through canPrompt whether missing values can still be asked for.
SendOptions parseSendArguments(Arguments& args, bool canPrompt) {
    SendOptions o;
    while (args.takeFlag("--translit")) o.translit = true;
    struct Valued {
        const char* name;
        std::optional<std::string>* value;
    };
    // Kept apart from the options so that o.pictureFile holds its default unless a name is given.
    std::optional<std::string> pictureFile;
    // The pointers lead into o and pictureFile, so the loop below fills them directly. A new
    // option with a value needs just a row here.
    const Valued valued[] = {
        {"--operator", &o.operatorChoice},
        {"--recipient", &o.recipient},
        {"--code", &o.code},
        {"--phone", &o.phone},
        {"--message", &o.message},
        {"--picture-code", &o.pictureCode},
        {"--picture-code-url", &o.pictureCodeUrl},
        {"--add-recipient", &o.addRecipient},
        {"--picture-file", &pictureFile},
    };
    for (const Valued& v : valued) *v.value = args.takeOnce(v.name);
    // Comes after the options are taken, so what is left over is reported and not silently
    // dropped.
    noMoreArguments(args.positionals(), 0);
    if (pictureFile) {
        if (pictureFile->empty()) throw UsageError{"--picture-file needs a file name"};
        o.pictureFile = *pictureFile;
    }
    if (o.pictureCode && o.pictureCodeUrl) {
        throw UsageError{"give --picture-code or --picture-code-url, not both"};
    }
    if (o.pictureCodeUrl) {
        std::string error;
        // Parsed only to refuse a bad address early; the result is dropped and the text stays in
        // the options.
        if (!terminal::parseLocalUrl(*o.pictureCodeUrl, &error)) throw UsageError{error};
    }
    if (!canPrompt) {
        // Nothing to ask on: say now what is missing, before anything is loaded.
        std::vector<std::string> missing;
        // These tests ask whether an option was given, not whether it holds text: --code "" counts
        // as given here.
        if (!o.operatorChoice && !o.recipient) missing.push_back("--operator or --recipient");
        // A whole number in --phone brings its code.
        if (!o.recipient && !o.code && !o.phone) missing.push_back("--code");
        // A recipient stands in for operator, code and phone, but not for the message or the
        // picture code.
        if (!o.recipient && !o.phone) missing.push_back("--phone");
        if (!o.message) missing.push_back("--message");
        if (!o.pictureCode && !o.pictureCodeUrl) {
            missing.push_back("--picture-code or --picture-code-url");
        }
        if (!missing.empty()) {
            std::string list;
            // All gaps are named in one message. With no arguments it lists five entries, from
            // "--operator or --recipient" to "--picture-code or --picture-code-url".
            for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
            throw UsageError{"no terminal to ask on; give " + list};
        }
    }
    return o;
}

// For callers that hold a plain list; the rules are those of the overload above.
SendOptions parseSendArguments(const std::vector<std::string>& args, bool canPrompt) {
    Arguments parsed(args);
    return parseSendArguments(parsed, canPrompt);
}

}  // namespace plughost::send
