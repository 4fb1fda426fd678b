// SPDX-License-Identifier: GPL-2.0-or-later
// One run of `plughost send` against an open send window, shared by SendCommand.cpp (the
// window and the press of Send) and SendPrompts.cpp (what is typed, and the picture).
#pragma once

#include "plughost/send/SendChecks.h"
#include "plughost/send/SendCommand.h"
#include "plughost/send/SendFrontEnd.h"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace plughost {

class Host;

namespace send {

// What the plug-in offers and shows; fixed by the plug-in, not by us.
constexpr const char* kSendService = "Parvel/SendSMS";
constexpr const char* kSettingsModule = "Parvel";
constexpr std::u16string_view kWindowCaption = u"Send Parvel";

// The send window's controls.
enum Control : int {
    SendButton = 1002,
    CodeField = 1003,
    PhoneField = 1004,
    MessageField = 1005,
    PictureCodeField = 1006,
    PictureControl = 1010,
    AddButton = 1011,
    NameList = 1012,
    OperatorList = 1016,
    TranslitBox = 1017,
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    bool operator==(const Picture&) const = default;
};

// The text a window's control holds.
std::string fieldText(HWND control);

class SendSession {
public:
    SendSession(const SendOptions& options, Host& host, const std::filesystem::path& profile,
                SendTerminal& terminal, std::ostream& out, std::ostream& err,
                PrintingFrontEnd& boxes)
        : options_(options),
          host_(host),
          profile_(profile),
          terminal_(terminal),
          out_(out),
          err_(err),
          boxes_(boxes) {}

    int run();
    // The recipient of --add-recipient went into the window's book; it is stored only when
    // the plug-in's Unload writes the book back.
    bool recipientAdded() const { return recipientAdded_; }

private:
    int fail(int status, const std::string& message);
    // Below the plug-in's own text: what its record of the last wait says went wrong.
    void printCauses();
    // A line from the terminal; nothing at its end.
    std::optional<std::string> ask(const std::string& prompt);
    HWND control(int id) const { return GetDlgItem(window_, id); }
    int chooseRecipient();
    int chooseOperator(int* index);
    int openForm(int index);
    // A value from the command line or the recipient's, or typed at a prompt.
    struct Typed {
        std::optional<std::string> text;
        bool asked = false;
    };
    // Not an exit status: a typed answer was refused, and is asked for again.
    static constexpr int kAskAgain = -1;
    int gatherInput(const OperatorLimits* limits);
    int gatherNumber(Typed& code, Typed& phone, const OperatorLimits* limits, NumberParts& number);
    int gatherMessage(Typed& code, Typed& phone, Typed& message, const NumberParts& number,
                      const OperatorLimits* limits);
    int askFor(Typed& value, const char* what, const std::string& prompt);
    // A problem with a typed answer asks again (kAskAgain); one with a given value ends the
    // command (SendRefused).
    int refuse(const std::string& text, std::initializer_list<Typed*> values);
    int fill();
    int showPicture(const std::filesystem::path& file, const char* what);
    int typeInto(int id, const char* what, const std::string& text);
    int pictureCode(bool again, std::string* code);
    bool notSendIsOn() const;

    const SendOptions& options_;
    Host& host_;
    const std::filesystem::path& profile_;
    SendTerminal& terminal_;
    std::ostream& out_;
    std::ostream& err_;
    PrintingFrontEnd& boxes_;
    HWND window_ = nullptr;
    Picture picture_;
    bool recipientAdded_ = false;
    // What is typed into the window, once checked.
    std::string code_, phone_, message_;
};

}  // namespace send
}  // namespace plughost
