// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/send/SendCommand.h"

#include "plughost/CommandLine.h"
#include "plughost/Host.h"
#include "plughost/send/PluginSteps.h"
#include "plughost/send/SendChecks.h"
#include "plughost/send/SendFrontEnd.h"
#include "plughost/send/SendSession.h"

#include <win32layer.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <string_view>
#include <utility>

namespace plughost::send {

namespace fs = std::filesystem;

namespace {

// The texts by which the window tells how a press of Send went.
constexpr std::string_view kSentText = "SMS was successfully sent.";
constexpr std::string_view kSendErrorStart = "Error sending sms. Check that:";
constexpr std::string_view kRefusalTexts[] = {
    "Your code is too short",
    "Your phone number is too short",
    "Enter the message",
};
constexpr std::string_view kWrongCodeStart = "Wrong code. Only codes ";

bool isRefusal(const std::string& text) {
    for (auto refusal : kRefusalTexts) {
        if (text == refusal) return true;
    }
    return text.starts_with(kWrongCodeStart);
}

std::string lower(std::string_view text) {
    std::string l(text);
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes from 0x80 up.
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

}  // namespace

// A control that cannot be read gives an empty string, the same as an empty field.
std::string fieldText(HWND control) {
    win32::WindowInfo info{};
    return win32::windowInfo(control, &info) ? win32::narrow(info.text) : std::string();
}

namespace {

Picture paintedPicture(HWND window) {
    Picture picture;
    const uint32_t* pixels = nullptr;
    if (win32::surfacePixels(GetDlgItem(window, PictureControl), &picture.width, &picture.height,
                             &pixels) &&
        pixels && picture.width > 0 && picture.height > 0) {
        // Copied, so that the picture can still be drawn, saved and compared after the window has
        // painted another. The casts come before the multiplication, so the product is not
        // computed in int.
        picture.pixels.assign(pixels, pixels + static_cast<size_t>(picture.width) *
                                                   static_cast<size_t>(picture.height));
    } else {
        // Width and height may have been set by the call above although there is nothing to show,
        // so all three are reset together.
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

}  // namespace

int SendSession::fail(int status, const std::string& message) {
    boxes_.endProgress();
    // Messages may carry a server's or a page's text: their lines stay, the other control
    // characters go.
    std::string safe;
    for (char c : message) safe += c == '\n' ? c : printable(std::string_view(&c, 1))[0];
    err_ << "plughost: " << safe << "\n";
    return status;
}

void SendSession::printCauses() {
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

std::optional<std::string> SendSession::ask(const std::string& prompt) {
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
    // A click toggles the box, so it is pressed just when its state differs from the option. This
    // also clears a box that was already checked when --translit was not given.
    if (win32::windowInfo(control(TranslitBox), &box) && box.checked != options_.translit) {
        win32::userClick(control(TranslitBox));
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
