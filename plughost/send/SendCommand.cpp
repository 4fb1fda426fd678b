// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/send/SendCommand.h"

#include "plughost/CommandLine.h"
#include "plughost/Host.h"
#include "plughost/send/PluginSteps.h"
#include "plughost/send/SendChecks.h"
#include "terminal/LocalHttp.h"
#include "terminal/TerminalPicture.h"

#include <win32layer.h>
#include <windows.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string_view>
#include <utility>

namespace plughost::send {

// The picture in the terminal and the local web client are the terminal tools'.
using terminal::consolePicture;
using terminal::detectPictureTerminal;
using terminal::httpGetLocal;
using terminal::LocalReply;
using terminal::LocalUrl;
using terminal::parseLocalUrl;
using terminal::PictureForm;
using terminal::PictureTerminal;
using terminal::terminalPicture;
using terminal::trimBackground;
using terminal::writePng;

namespace {

namespace fs = std::filesystem;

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

// The texts by which the window tells how a press of Send went.
constexpr std::string_view kSentText = "SMS was successfully sent.";
constexpr std::string_view kSendErrorStart = "Error sending sms. Check that:";
constexpr std::string_view kRefusalTexts[] = {
    "Your code is too short",
    "Your phone number is too short",
    "Enter the message",
};
constexpr std::string_view kWrongCodeStart = "Wrong code. Only codes ";

constexpr int kPictureCodeUrlTimeoutMs = 5000;
constexpr int kPictureCodeLongest = 10;  // the picture code field's limit

bool isRefusal(const std::string& text) {
    for (auto refusal : kRefusalTexts) {
        if (text == refusal) return true;
    }
    return text.starts_with(kWrongCodeStart);
}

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

std::string lower(std::string_view text) {
    std::string l(text);
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
}

HWND findSendWindow() {
    for (HWND window : win32::topLevelWindows()) {
        win32::WindowInfo info{};
        if (win32::windowInfo(window, &info) && info.text == kWindowCaption && info.visible &&
            GetDlgItem(window, OperatorList) && GetDlgItem(window, SendButton)) {
            return window;
        }
    }
    return nullptr;
}

std::vector<std::string> items(HWND list) {
    std::vector<std::string> names;
    int count = win32::itemCount(list);
    names.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) names.push_back(win32::narrow(win32::itemText(list, i)));
    return names;
}

bool visible(HWND control) {
    win32::WindowInfo info{};
    return win32::windowInfo(control, &info) && info.visible;
}

std::string fieldText(HWND control) {
    win32::WindowInfo info{};
    return win32::windowInfo(control, &info) ? win32::narrow(info.text) : std::string();
}

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    bool operator==(const Picture&) const = default;
};

Picture paintedPicture(HWND window) {
    Picture picture;
    const uint32_t* pixels = nullptr;
    if (win32::surfacePixels(GetDlgItem(window, PictureControl), &picture.width, &picture.height,
                             &pixels) &&
        pixels && picture.width > 0 && picture.height > 0) {
        picture.pixels.assign(pixels, pixels + static_cast<size_t>(picture.width) *
                                                   static_cast<size_t>(picture.height));
    } else {
        picture = {};
    }
    return picture;
}

// The demo operator as this plughost's user starts it: the command of the install, else the
// program beside plughost in a build.
std::string demoOperatorCommand() {
    std::error_code ec;
    fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (fs::exists(folder.parent_path().parent_path() / "bin" / "plughost-demo-operator", ec)) {
        return "plughost-demo-operator";
    }
    if (fs::exists(folder / "demo-operator", ec)) return (folder / "demo-operator").string();
    return "plughost-demo-operator";
}

// The prompts say what the operator takes: its codes and its message length.
std::string codePrompt(const OperatorLimits* limits) {
    if (!limits || limits->phoneNums.empty()) return "Code (3 digits): ";
    return "Code (" + printable(limits->phoneNums) + "): ";
}

std::string messagePrompt(const OperatorLimits* limits) {
    int most = limits ? std::min(limits->maxChars, kMessageFieldLongest) : kMessageFieldLongest;
    return "Message (at most " + std::to_string(std::max(most, 0)) + " characters): ";
}

// A three-digit code that the operator's list does not hold, in the plug-in's own words.
std::optional<std::string> codeProblem(const std::string& code, const OperatorLimits* limits) {
    bool threeDigits = code.size() == 3 && std::all_of(code.begin(), code.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
    if (!threeDigits || !limits) return std::nullopt;
    auto problem = checkInput(code, "0000000", "-", limits);
    if (problem && problem->field == InputField::Code) return problem->text;
    return std::nullopt;
}

// One run of the command against an open send window.
// A picture with nothing to read: one colour, or a line of pixels once its background is
// trimmed (what the window paints for a picture it could not show).
bool isBlankPicture(int width, int height, const uint32_t* pixels) {
    constexpr int Smallest = 4;  // no code fits in fewer pixels
    if (width < Smallest || height < Smallest) return true;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    return std::all_of(pixels, pixels + count, [&](uint32_t p) { return p == pixels[0]; });
}

// Whether the plug-in's book, as stored, holds a recipient of that name ("code|phone|NAME|op").
bool recipientStored(Host& host, const std::string& name) {
    SettingsStore* store = host.settings();
    if (!store) return false;
    for (const StoredSetting& row : store->list(kSettingsModule)) {
        if (row.contact != 0 || !row.name.starts_with("contact")) continue;
        if (row.value.type != SettingType::String) continue;
        const std::string& text = row.value.text;
        size_t first = text.find('|');
        size_t second = first == std::string::npos ? first : text.find('|', first + 1);
        if (second == std::string::npos) continue;
        size_t third = text.find('|', second + 1);
        if (text.substr(second + 1, third == std::string::npos ? third : third - second - 1) ==
            name) {
            return true;
        }
    }
    return false;
}

class SendSession {
public:
    SendSession(const SendOptions& options, Host& host, const fs::path& profile,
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
    int fail(int status, const std::string& message) {
        boxes_.endProgress();
        // Messages may carry a server's or a page's text: their lines stay, the other control
        // characters go.
        std::string safe;
        for (char c : message) safe += c == '\n' ? c : printable(std::string_view(&c, 1))[0];
        err_ << "plughost: " << safe << "\n";
        return status;
    }
    // Below the plug-in's own text: what its record of the last wait says went wrong.
    void printCauses() {
        bool localSilent = false;
        for (const std::string& cause : boxes_.causes()) {
            err_ << "plughost: cause: " << printable(cause) << "\n";
            localSilent |= cause.starts_with("http://127.0.0.1:") &&
                           cause.find(" did not answer") != std::string::npos;
        }
        // The shipped operator file names the demo operator, on this machine.
        if (localSilent) {
            err_ << "plughost: a local operator does not answer; the demo operator starts with: "
                 << demoOperatorCommand() << "\n";
        }
    }
    std::optional<std::string> ask(const std::string& prompt) {
        boxes_.endProgress();
        out_ << prompt;
        out_.flush();
        std::string line;
        if (!std::getline(terminal_.in, line)) {
            out_ << "\n";
            return std::nullopt;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    HWND control(int id) const { return GetDlgItem(window_, id); }
    int chooseRecipient();
    int chooseOperator(int* index);
    int openForm(int index);
    int gatherInput(const OperatorLimits* limits);
    int fill();
    int showPicture(const fs::path& file, const char* what);
    int typeInto(int id, const char* what, const std::string& text);
    int pictureCode(bool again, std::string* code);
    bool notSendIsOn() const;

    const SendOptions& options_;
    Host& host_;
    const fs::path& profile_;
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

int SendSession::chooseRecipient() {
    HWND names = control(NameList);
    std::vector<std::string> saved = items(names);
    auto it = std::find(saved.begin(), saved.end(), *options_.recipient);
    if (it == saved.end()) {
        std::string list;
        for (const auto& name : saved) list += (list.empty() ? "" : ", ") + printable(name);
        return fail(ExitUsage, "no saved recipient named \"" + *options_.recipient + "\"" +
                                   (list.empty() ? " (none saved)" : " (saved: " + list + ")"));
    }
    out_ << "Recipient: " << printable(*it) << "\n";
    // As the user's pick: the window fills code and number and selects the recipient's
    // operator, which loads its form.
    boxes_.beginWait("Opening the recipient's form");
    win32::userPickItem(names, static_cast<int>(it - saved.begin()));
    boxes_.endProgress();
    HWND operators = control(OperatorList);
    if (int chosen = win32::selection(operators); chosen >= 0) {
        out_ << "Operator: " << printable(win32::narrow(win32::itemText(operators, chosen)))
             << " (the recipient's)\n";
    }
    return SendOk;
}

// The operator to use, by its list position; -1 when the recipient's is already loaded.
int SendSession::chooseOperator(int* chosen) {
    HWND list = control(OperatorList);
    std::vector<std::string> names = items(list);
    if (names.empty()) {
        return fail(SendFailed, "the plug-in lists no operators (is plugins/parvel.ini there?)");
    }
    int index = -1;
    if (options_.operatorChoice) {
        const std::string& choice = *options_.operatorChoice;
        bool number = !choice.empty() && std::all_of(choice.begin(), choice.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
        if (number && choice.size() < 5) {
            int n = std::stoi(choice);
            if (n >= 1 && n <= static_cast<int>(names.size())) index = n - 1;
        }
        // A whole name first, then the first name it begins, both regardless of case.
        for (size_t i = 0; index < 0 && i < names.size(); ++i) {
            if (lower(names[i]) == lower(choice)) index = static_cast<int>(i);
        }
        for (size_t i = 0; index < 0 && !choice.empty() && i < names.size(); ++i) {
            if (lower(names[i]).starts_with(lower(choice))) index = static_cast<int>(i);
        }
        if (index < 0) {
            std::string list;
            for (size_t i = 0; i < names.size(); ++i) {
                list += "\n  " + std::to_string(i + 1) + ". " + printable(names[i]);
            }
            return fail(ExitUsage, "no operator \"" + choice + "\"; the operators are:" + list);
        }
    } else if (options_.recipient && win32::selection(list) >= 0) {
        *chosen = -1;  // the recipient's operator, already loaded
        return SendOk;
    } else {
        if (!terminal_.canPrompt) {
            return fail(ExitUsage, "no operator chosen: give --operator NAME|NUMBER");
        }
        out_ << "Operators:\n";
        for (size_t i = 0; i < names.size(); ++i) {
            out_ << "  " << i + 1 << ". " << printable(names[i]) << "\n";
        }
        while (index < 0) {
            auto answer = ask("Operator [1-" + std::to_string(names.size()) + "]: ");
            if (!answer) return fail(ExitUsage, "no operator chosen");
            bool number = !answer->empty() && answer->size() < 5 &&
                          std::all_of(answer->begin(), answer->end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
            int n = number ? std::stoi(*answer) : 0;
            if (n >= 1 && n <= static_cast<int>(names.size())) index = n - 1;
        }
    }
    *chosen = index;
    return SendOk;
}

int SendSession::openForm(int index) {
    HWND list = control(OperatorList);
    std::string name = win32::narrow(win32::itemText(list, index));
    out_ << "Operator: " << printable(name) << "\n";
    out_.flush();
    boxes_.beginWait("Opening the form of " + name);
    win32::userPickItem(list, index);
    boxes_.endProgress();
    return SendOk;
}

// Code, number and message: given, or the recipient's, or asked for; checked as the window
// checks them, and against the operator's codes and length, before any form is opened.
int SendSession::gatherInput(const OperatorLimits* limits) {
    struct Value {
        std::optional<std::string> text;
        bool asked = false;
    };
    Value code{options_.code}, phone{options_.phone}, message{options_.message};
    if (options_.recipient) {
        if (!code.text) code.text = fieldText(control(CodeField));
        if (!phone.text) phone.text = fieldText(control(PhoneField));
    }
    auto askFor = [&](Value& value, const char* what, const char* prompt) -> int {
        if (value.text) return SendOk;
        if (!terminal_.canPrompt) {
            return fail(ExitUsage, std::string("no ") + what + ": give --" + what);
        }
        value.text = ask(prompt);
        if (!value.text) return fail(ExitUsage, std::string("no ") + what + " given");
        value.asked = true;
        return SendOk;
    };
    // A problem with a typed answer asks again; one with a given value ends the command.
    auto refuse = [&](const std::string& text, std::initializer_list<Value*> values) {
        boxes_.endProgress();
        err_ << "plughost: " << printable(text) << "\n";
        for (Value* v : values) {
            if (!v->asked) return false;
        }
        for (Value* v : values) v->text.reset();
        return true;
    };
    for (;;) {
        if (!code.text && phone.text) {
            // A whole number given as the phone brings its code along.
            NumberParts whole = splitNumber(std::nullopt, *phone.text);
            if (!whole.problem.empty()) {
                if (!refuse(whole.problem, {&phone})) return SendRefused;
                continue;
            }
            if (whole.code.size() == 3) {
                code.text = whole.code;
                code.asked = phone.asked;
            }
        }
        if (int status = askFor(code, "code", codePrompt(limits).c_str()); status != SendOk) {
            return status;
        }
        // A code the operator does not take is refused before anything else is asked.
        if (auto problem = codeProblem(*code.text, limits)) {
            if (!refuse(*problem, {&code})) return SendRefused;
            continue;
        }
        if (code.asked && !phone.text) {
            // The whole number typed at the code prompt: nothing left to ask for.
            NumberParts whole = splitNumber(std::nullopt, *code.text);
            if (whole.problem.empty() && whole.phone.size() == 7 && whole.code.size() == 3) {
                phone = code;
                code.text = whole.code;
            }
        }
        if (int status = askFor(phone, "phone", "Phone (7 digits): "); status != SendOk) {
            return status;
        }
        NumberParts number = splitNumber(code.text, *phone.text);
        if (!number.problem.empty()) {
            if (!refuse(number.problem, {&code, &phone})) return SendRefused;
            continue;
        }
        if (int status = askFor(message, "message", messagePrompt(limits).c_str());
            status != SendOk) {
            return status;
        }
        std::string text = asFieldText(*message.text);
        if (auto problem = checkInput(number.code, number.phone, text, limits)) {
            Value* field = problem->field == InputField::Code    ? &code
                           : problem->field == InputField::Phone ? &phone
                                                                 : &message;
            std::initializer_list<Value*> both = {&code, &phone}, one = {field};
            // A code or number that came as one whole number is asked for again as one.
            bool together = problem->field != InputField::Message && code.asked && phone.asked &&
                            code.text == phone.text;
            if (!refuse(problem->text, together ? both : one)) return SendRefused;
            continue;
        }
        if (number.rewritten) {
            out_ << "Number: code " << number.code << ", number " << number.phone << "\n";
        }
        code_ = number.code;
        phone_ = number.phone;
        message_ = text;
        return SendOk;
    }
}

int SendSession::typeInto(int id, const char* what, const std::string& text) {
    HWND field = control(id);
    if (!win32::userSetText(field, win32::widen(text))) {
        return fail(SendFailed, std::string("cannot type into the ") + what + " field");
    }
    // What was typed is checked to fit; a field that still takes less is never sent cut.
    std::string taken = fieldText(field);
    if (taken != text) {
        return fail(SendRefused, std::string("the ") + what + " field took \"" + printable(taken) +
                                     "\" of \"" + printable(text) + "\"; nothing was sent");
    }
    return SendOk;
}

int SendSession::showPicture(const fs::path& file, const char* what) {
    if (picture_.pixels.empty()) {
        out_ << "The window shows no picture.\n";
        return SendOk;
    }
    int width = 0, height = 0;
    std::vector<uint32_t> shown =
        trimBackground(picture_.width, picture_.height, picture_.pixels.data(), &width, &height);
    // Before a prompt for its code, the user hears why the picture is not on the screen.
    std::string notDrawn;
    if (isBlankPicture(width, height, shown.data())) {
        notDrawn =
            "the window's picture is blank (the page's picture is empty, broken, not an "
            "image, or too large to show)";
    } else if (terminal_.drawPictures) {
        std::string drawn = consolePicture(width, height, shown.data(), terminal_.columns);
        if (drawn.empty()) {
            const char* term = std::getenv("TERM");
            notDrawn = "this terminal (TERM=" + printable(term ? term : "") +
                       ") takes no picture plughost can draw";
        }
        out_ << drawn;
    } else if (terminal_.canPrompt) {
        notDrawn = "the output is no colour terminal";
    }
    if (!notDrawn.empty()) out_ << "The picture is not drawn here: " << notDrawn << ".\n";
    std::string error;
    if (writePng(file, picture_.width, picture_.height, picture_.pixels.data(), &error)) {
        out_ << what << ": " << file.string() << "\n";
    } else {
        err_ << "plughost: " << error << "\n";
    }
    return SendOk;
}

bool SendSession::notSendIsOn() const {
    SettingsStore* store = host_.settings();
    auto value = store ? store->get(0, kSettingsModule, "notSend") : std::nullopt;
    // The plug-in reads the low byte, whatever the type says.
    return value && value->type != SettingType::String && (value->number & 0xFF) != 0;
}

int SendSession::fill() {
    const struct {
        int id;
        const char* what;
        const std::string& text;
    } fields[] = {
        {CodeField, "code", code_},
        {PhoneField, "phone", phone_},
        {MessageField, "message", message_},
    };
    for (const auto& f : fields) {
        if (int status = typeInto(f.id, f.what, f.text); status != SendOk) return status;
    }
    win32::WindowInfo box{};
    if (win32::windowInfo(control(TranslitBox), &box) && box.checked != options_.translit) {
        win32::userClick(control(TranslitBox));
    }
    return SendOk;
}

// The picture code: given, read from a test server, or asked for. After a wrong code only
// the terminal can give another; an empty answer there ends the command.
int SendSession::pictureCode(bool again, std::string* code) {
    if (!again && options_.pictureCode) {
        *code = *options_.pictureCode;
    } else if (!again && options_.pictureCodeUrl) {
        std::string error;
        auto url = parseLocalUrl(*options_.pictureCodeUrl, &error);
        auto reply = url ? httpGetLocal(*url, kPictureCodeUrlTimeoutMs, &error) : std::nullopt;
        if (reply && reply->status != 200) {
            error = *options_.pictureCodeUrl + " answered " + std::to_string(reply->status);
            reply.reset();
        }
        if (!reply) return fail(SendFailed, "cannot read the picture code: " + error);
        *code = reply->body;
        while (!code->empty() && std::isspace(static_cast<unsigned char>(code->back()))) {
            code->pop_back();
        }
        out_ << "Picture code (from " << *options_.pictureCodeUrl << "): " << printable(*code)
             << "\n";
    } else {
        if (!terminal_.canPrompt) {
            return again ? SendFailed : fail(ExitUsage, "no picture code given");
        }
        for (;;) {
            auto answer = ask(again ? "New picture code (empty to stop): " : "Picture code: ");
            if (!answer || (again && answer->empty())) {
                return again ? SendFailed : fail(ExitUsage, "no picture code given");
            }
            if (fieldLength(*answer) <= kPictureCodeLongest) {
                *code = *answer;
                return SendOk;
            }
            err_ << "plughost: a picture code has at most " << kPictureCodeLongest
                 << " characters\n";
        }
    }
    if (fieldLength(*code) > kPictureCodeLongest) {
        return fail(SendRefused, "a picture code has at most " +
                                     std::to_string(kPictureCodeLongest) + " characters");
    }
    return SendOk;
}

int SendSession::run() {
    boxes_.take();
    boxes_.beginWait("Starting the browser");
    INT_PTR opened = host_.callService(kSendService, 0, 0);
    boxes_.endProgress();
    boxes_.take();
    window_ = findSendWindow();
    if (opened != 0 || !window_) {
        printCauses();
        return fail(SendFailed, "the send window did not open");
    }

    int status = SendOk;
    if (options_.recipient) status = chooseRecipient();
    int index = -1;
    if (status == SendOk) status = chooseOperator(&index);
    if (status != SendOk) return status;

    // The operator's limits as the plug-in read them, when the file still lists it there.
    HWND list = control(OperatorList);
    int position = index >= 0 ? index : win32::selection(list);
    std::vector<OperatorLimits> limits = readOperatorLimits();
    const OperatorLimits* limit = nullptr;
    if (position >= 0 && position < static_cast<int>(limits.size()) &&
        limits[static_cast<size_t>(position)].name ==
            win32::narrow(win32::itemText(list, position))) {
        limit = &limits[static_cast<size_t>(position)];
    }
    if ((status = gatherInput(limit)) != SendOk) return status;

    if (index >= 0) openForm(index);
    boxes_.take();
    if (!visible(control(SendButton))) {
        // The window has said why (the form or its picture did not load).
        printCauses();
        return fail(SendFailed, "the operator's form is not ready; nothing was sent");
    }
    if ((status = fill()) != SendOk) return status;

    fs::path pictureFile = options_.pictureFile.value_or(profile_ / "picture.png");
    picture_ = paintedPicture(window_);
    showPicture(pictureFile, "Picture saved as");

    for (bool again = false;; again = true) {
        std::string code;
        if ((status = pictureCode(again, &code)) != SendOk) return status;
        if ((status = typeInto(PictureCodeField, "picture code", code)) != SendOk) return status;

        if (options_.addRecipient && !again) {
            if (!win32::userSetText(control(NameList), win32::widen(*options_.addRecipient)) ||
                !win32::userClick(control(AddButton))) {
                return fail(SendFailed, "cannot add the recipient");
            }
            recipientAdded_ = true;
        }

        if (!terminal_.progress) out_ << "Sending...\n";
        out_.flush();
        boxes_.beginWait("Sending");
        bool pressed = win32::userClick(control(SendButton));
        boxes_.endProgress();
        if (!pressed) return fail(SendFailed, "the Send button cannot be pressed");
        std::vector<std::string> shown = boxes_.take();

        auto seen = [&](auto test) { return std::any_of(shown.begin(), shown.end(), test); };
        if (seen([](const std::string& t) { return t == kSentText; })) return SendOk;
        if (seen(isRefusal)) return SendRefused;
        if (!seen([](const std::string& t) { return t.starts_with(kSendErrorStart); })) {
            if (shown.empty() && notSendIsOn()) {
                out_ << "The form was filled but not sent (the option \"Don't send message\" "
                        "is on).\n";
                return SendOk;
            }
            return fail(ExitFailure, "Send gave no answer");
        }
        printCauses();
        // The window has opened the form again, with a new picture and its new code.
        Picture next = paintedPicture(window_);
        if (!visible(control(SendButton))) {
            return fail(SendFailed, "the form did not open again; nothing more was sent");
        }
        if (!next.pixels.empty() && !(next == picture_)) {
            picture_ = std::move(next);
            fs::path nextFile = pictureFile;
            nextFile.replace_filename(pictureFile.stem().string() + "-next" +
                                      pictureFile.extension().string());
            showPicture(nextFile, "The form was opened again; new picture saved as");
        }
        if (!terminal_.canPrompt) return SendFailed;
    }
}

}  // namespace

const char* const kSendSynopsis =
    "[--operator NAME|NUMBER | --recipient NAME] [--code CODE] [--phone NUMBER] "
    "[--message TEXT] [--translit] [--picture-code CODE | --picture-code-url URL] "
    "[--add-recipient NAME] [--picture-file FILE]";
const char* const kSendSummary = "send an SMS through the plug-in's send window";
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

SendTerminal consoleTerminal() {
    int columns = 80;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        columns = size.ws_col;
    } else if (const char* env = std::getenv("COLUMNS"); env && std::atoi(env) > 0) {
        columns = std::atoi(env);
    }
    bool out = isatty(STDOUT_FILENO) == 1;
    const char* term = std::getenv("TERM");
    // A terminal that cannot show colour gets only the PNG.
    bool colour = out && !(term && std::string_view(term) == "dumb");
    // A terminal that cannot move its cursor back gets no progress line either.
    return SendTerminal{std::cin, isatty(STDIN_FILENO) == 1, colour, columns, colour};
}

SendOptions parseSendArguments(Arguments& args, bool canPrompt) {
    SendOptions o;
    while (args.takeFlag("--translit")) o.translit = true;
    struct Valued {
        const char* name;
        std::optional<std::string>* value;
    };
    std::optional<std::string> pictureFile;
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
        if (!parseLocalUrl(*o.pictureCodeUrl, &error)) throw UsageError{error};
    }
    if (!canPrompt) {
        // Nothing to ask on: say now what is missing, before anything is loaded.
        std::vector<std::string> missing;
        if (!o.operatorChoice && !o.recipient) missing.push_back("--operator or --recipient");
        // A whole number in --phone brings its code.
        if (!o.recipient && !o.code && !o.phone) missing.push_back("--code");
        if (!o.recipient && !o.phone) missing.push_back("--phone");
        if (!o.message) missing.push_back("--message");
        if (!o.pictureCode && !o.pictureCodeUrl) {
            missing.push_back("--picture-code or --picture-code-url");
        }
        if (!missing.empty()) {
            std::string list;
            for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
            throw UsageError{"no terminal to ask on; give " + list};
        }
    }
    return o;
}

SendOptions parseSendArguments(const std::vector<std::string>& args, bool canPrompt) {
    Arguments parsed(args);
    return parseSendArguments(parsed, canPrompt);
}

int runSend(const SendOptions& options, Host& host, const fs::path& profile, SendTerminal& terminal,
            std::ostream& out, std::ostream& err, std::vector<std::function<void()>>* afterUnload) {
    PrintingFrontEnd boxes(out, terminal.progress, terminal.columns);
    FrontEndScope scope(&boxes);
    if (!host.hasService(kSendService)) {
        err << "plughost: no plug-in offers " << kSendService << " (is parvel.so in plugins/?)\n";
        return ExitFailure;
    }
    SendSession session(options, host, profile, terminal, out, err, boxes);
    int status = session.run();
    // The close box: the window hides and its browser quits.
    if (HWND window = findSendWindow()) win32::userClose(window);
    out.flush();
    if (session.recipientAdded() && afterUnload) {
        afterUnload->push_back([&host, &out, name = *options.addRecipient] {
            if (recipientStored(host, name))
                out << "Recipient \"" << printable(name) << "\" added.\n";
        });
    }
    return status;
}

}  // namespace plughost::send
