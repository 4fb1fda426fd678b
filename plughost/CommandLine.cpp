// SPDX-License-Identifier: GPL-2.0-or-later
// plughost's command line: the global options, the table of commands and the dispatch, and the
// commands that only show what the plug-ins registered. The settings, sound, options and send
// commands have files of their own.
#include "plughost/CommandLine.h"

#include "plughost/Session.h"
#include "plughost/desktop/DesktopEntry.h"
#include "plughost/send/SendCommand.h"
#if PLUGHOST_OPERATORS
#include "operators/Command.h"
#include "operators/Tool.h"
#endif

#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>

namespace plughost {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> defaultProfile() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is passed over, since it would make the profile depend on the
    // current folder; HOME is tried next. With HOME=/home/u the result is
    // /home/u/.local/share/plughost.
    if (dataHome && *dataHome == '/') return fs::path(dataHome) / "plughost";
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".local" / "share" / "plughost";
    return std::nullopt;
}

fs::path programFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

fs::path defaultPlugins() {
    return programFolder() / "plugins";
}

// The desktop is a program of its own beside this one (it alone loads Qt); none when this
// program is that one, or when it was built without Qt.
std::optional<fs::path> desktopProgram() {
    if (desktopEntry()) return std::nullopt;
    fs::path program = programFolder() / "plughost-desktop";
    if (access(program.c_str(), X_OK) != 0) return std::nullopt;
    return program;
}

bool hasDesktop() {
    return desktopEntry() != nullptr || desktopProgram().has_value();
}

// The whole command line, for handing it on to the desktop program unchanged.
std::vector<std::string> commandLine;

// ---- Commands ----

void printPluginRecords(Session& s) {
    // Needs a ready() that has loaded the plug-ins, since s.plugins is used unchecked. The
    // record's texts go through printable because their content is up to the plug-in.
    s.out << "plughost " << PLUGHOST_VERSION << ", plug-ins in " << s.pluginFolder.string() << "\n";
    const auto& list = s.plugins->plugins();
    if (list.empty()) s.out << "no plug-ins in " << s.pluginFolder.string() << "\n";
    for (const Plugin& plugin : list) {
        const PluginDetails& d = plugin.details;
        // A plug-in that did not load is listed too, with a mark, so the user can see that its
        // file was found.
        s.out << printable(d.shortName) << " " << formatVersion(d.version) << "  ("
              << plugin.file.filename().string() << ")" << (plugin.loaded ? "" : "  [Load failed]")
              << "\n";
        s.out << "    " << printable(d.description) << "\n";
        s.out << "    author: " << printable(d.author);
        if (!d.authorEmail.empty()) s.out << " <" << printable(d.authorEmail) << ">";
        s.out << "\n";
        if (!d.rightsNotice.empty()) s.out << "    rights: " << printable(d.rightsNotice) << "\n";
        if (!d.homepage.empty()) s.out << "    homepage: " << printable(d.homepage) << "\n";
        // The text is ten characters and a terminator, such as 0x00000001 for flags of 1.
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%08x", d.flags);
        s.out << "    flags: " << flags << "\n";
        if (d.uuid) s.out << "    uuid: " << formatUuid(*d.uuid) << "\n";
    }
}

// A menu text as it is shown: "&" marks the access key, "&&" stands for "&" itself.
std::string withoutAccessKeys(std::string_view text) {
    // The byte after an "&" is copied without a second look: "&Save" gives "Save" and "A && B"
    // gives "A & B". An "&" at the very end stays, because nothing follows it.
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

void printMenu(Session& s, const char* indent) {
    auto items = s.host->menuItems();
    if (items.empty()) s.out << indent << "(no menu items)\n";
    for (const MenuItem& item : items) {
        // Eleven columns hold a 32-bit int with its sign, so the texts line up. The width applies
        // to the position alone.
        s.out << indent << std::setw(11) << item.position << "  "
              << printable(withoutAccessKeys(item.text)) << "  -> "
              << (item.service.empty() ? "(no service)" : printable(item.service))
              << (item.icon ? "  [icon]" : "  [no icon]") << "\n";
    }
}

int runPlugins(Session& s) {
    noMoreArguments(s.args.positionals(), 0);
    if (!s.ready()) return ExitFailure;
    printPluginRecords(s);
    return ExitOk;
}

int runMenu(Session& s) {
    noMoreArguments(s.args.positionals(), 0);
    if (!s.ready()) return ExitFailure;
    printMenu(s, "");
    return ExitOk;
}

int runShow(Session& s) {
    noMoreArguments(s.args.positionals(), 0);
    if (!s.ready()) return ExitFailure;
    const auto& list = s.plugins->plugins();
    s.out << "Plug-ins in " << s.pluginFolder.string() << ":\n";
    if (list.empty()) s.out << "  (none)\n";
    for (size_t i = 0; i < list.size(); ++i) {
        const Plugin& plugin = list[i];
        s.out << "  " << printable(plugin.details.shortName) << " "
              << formatVersion(plugin.details.version) << "  (" << plugin.file.filename().string()
              << ")" << (plugin.loaded ? "" : "  [Load failed]") << "\n";
        // Gives "a, b" for two names and "(none)" for an empty list, so the line is never left
        // blank.
        auto join = [](const std::vector<std::string>& names) {
            std::string text;
            for (const auto& n : names) text += (text.empty() ? "" : ", ") + printable(n);
            return text.empty() ? std::string("(none)") : text;
        };
        // A plug-in's index in plugins() serves as its owner number in the host. The list must
        // therefore be walked unfiltered and in its own order, or services would be shown under
        // the wrong plug-in.
        s.out << "    services: " << join(s.host->servicesOf(static_cast<Owner>(i))) << "\n";
        s.out << "    hooks: " << join(s.host->hooksOf(static_cast<Owner>(i))) << "\n";
    }
    s.out << "Main menu:\n";
    printMenu(s, "  ");
    return ExitOk;
}

int runCall(Session& s) {
    auto rest = s.args.positionals();
    if (rest.empty()) throw UsageError{"call needs a SERVICE"};
    noMoreArguments(rest, 3);
    WPARAM wParam = 0;
    if (rest.size() > 1) {
        // The signed range lets -1 stand for a WPARAM with all bits set. A hexadecimal number
        // above INT64_MAX is refused, so such a pattern has to be written as a negative number.
        auto number = parseNumber(rest[1], INT64_MIN, INT64_MAX);
        if (!number) throw UsageError{"WPARAM " + quote(rest[1]) + " is not a number"};
        wParam = static_cast<WPARAM>(*number);
    }
    // The service may write into the text it is given; it gets its own copy.
    std::vector<char> text;
    LPARAM lParam = 0;
    if (rest.size() > 2) {
        text.assign(rest[2].begin(), rest[2].end());
        // The terminator is added before data() is taken, since push_back may move the buffer. The
        // vector is declared outside this block so that the pointer stays good through the call.
        text.push_back('\0');
        lParam = reinterpret_cast<LPARAM>(text.data());
    }
    if (!s.ready()) return ExitFailure;
    // Asked after ready(), because plug-ins register their services while they load. A missing
    // service ends in a message and cannot be mistaken for a result of 0.
    if (!s.host->hasService(rest[0])) return s.fail("no service named " + quote(rest[0]));
    INT_PTR result = s.host->callService(rest[0], wParam, lParam);
    // The number is only printed; whatever it is, the exit status is that of success.
    s.out << result << "\n";
    return ExitOk;
}

// ---- send (plughost/send/) ----
int runSendCommand(Session& s) {
    send::SendTerminal console = send::consoleTerminal();
    send::SendOptions options = send::parseSendArguments(s.args, console.canPrompt);
    if (!s.ready()) return ExitFailure;
    return send::runSend(options, *s.host, s.profile, console, s.out, s.err, &s.afterUnload);
}

// ---- operators (operators/) ----
#if PLUGHOST_OPERATORS
int runOperatorsCommand(Session& s) {
    // They read the operator file and start browsers of their own: no settings, no plug-ins.
    return operators::runOperatorsCommand(s.args, s.out, s.err);
}
#endif

// ---- The desktop (plughost/desktop) ----
int runDesktopCommand(Session& s) {
    DesktopSession desktop;
    desktop.soundsFolder = s.args.takeOption("--sounds");
    desktop.screenshotFolder = s.args.takeOption("--screenshot");
    bool check = s.args.takeFlag("--check");
    noMoreArguments(s.args.positionals(), 0);
    if (!hasDesktop()) return s.fail("this plughost has no desktop; use a terminal command");
    // For scripts that choose between the desktop and the terminal: starts nothing.
    if (check) return displayPresent() ? ExitOk : ExitFailure;
    if (auto program = desktopProgram()) {
        std::vector<char*> argv{const_cast<char*>(program->c_str())};
        for (std::string& word : commandLine) argv.push_back(word.data());
        argv.push_back(nullptr);
        s.out.flush();
        s.err.flush();
        execv(program->c_str(), argv.data());
        return s.fail("cannot start " + program->string() + ": " + std::strerror(errno));
    }
    desktop.profile = s.profile;
    desktop.out = &s.out;
    desktop.err = &s.err;
    desktop.load = [&] {
        if (!s.ready()) return false;
        desktop.host = s.host.get();
        desktop.plugins = s.plugins.get();
        desktop.mainWindow = s.mainWindow->handle();
        return true;
    };
    desktop.unload = [&] { s.plugins.reset(); };
    return desktopEntry()(desktop);
}

const Command kCommands[] = {
    {"desktop", "[--sounds DIR] [--check]",
     "run the desktop window (the default when there is a display)",
     "The host's main window with the plug-ins' menu items, the options dialog (the\n"
     "plug-ins' pages and a Sounds page) and the list of plug-ins. The Sounds page lists\n"
     "the sound files of DIR (default: sounds/ in the profile folder, else the sample\n"
     "sounds of the install, /usr/share/plughost/sounds). --check only tells,\n"
     "by its exit status, whether a display answers.",
     Needs::Plugins, runDesktopCommand},
    {"show", "", "the plug-ins, what each registered, and the menu (default without a display)",
     "Loads the plug-ins and shows each one with the services and hooks it registered,\n"
     "then the main menu.",
     Needs::Plugins, runShow, true},
    {"plugins", "", "list plug-ins with their information records",
     "For each plug-in: short name, version (a.b.c.d), description, author, rights, home\n"
     "page, flags and UUID when it has one.",
     Needs::Plugins, runPlugins, true},
    {"menu", "", "list main menu items in position order",
     "One line per item: position, text, the service it calls, and whether it has an icon.",
     Needs::Plugins, runMenu, true},
    {"settings list", "[MODULE]", "list stored settings",
     "All settings, or those of one module: MODULE/NAME = VALUE (TYPE).", Needs::SettingsRead,
     runSettingsList, true},
    {"settings get", "MODULE NAME", "print one setting's value",
     "Prints the bare value (exit status 1 when it is not set).", Needs::SettingsRead,
     runSettingsGet, true},
    {"settings set", "MODULE NAME VALUE [--type byte|word|dword|string]", "write a setting",
     "Writes the settings database directly; no plug-in is loaded. Without --type a\n"
     "setting keeps its stored type; a new one is a string. Refused while another\n"
     "plughost uses the profile.",
     Needs::SettingsWrite, runSettingsSet},
    {"settings delete", "MODULE NAME", "delete a setting",
     "Exit status 1 when it was not set. Refused while another plughost uses the profile.",
     Needs::SettingsWrite, runSettingsDelete},
    {"call", "SERVICE [WPARAM [LPARAM-TEXT]]", "call a service and print its result",
     "WPARAM is a number (decimal or 0x...); LPARAM, when given, is passed as a pointer to\n"
     "the text.",
     Needs::Plugins, runCall},
    {"sound", "[--preview] FILE...", "play sound files as the host's sound system does",
     "Raises \"Skin/Sounds/Playing\" for each file (first parameter 1 with --preview, which\n"
     "plays even when the host's sound switch is off) and waits until it has finished,\n"
     "at most 120 s per file.",
     Needs::Plugins, runSound},
    {"options", "[list | toggle PAGE CONTROL-ID | apply] [--set PAGE:CONTROL-ID=0|1]... [--apply]",
     "show and change the plug-ins' options pages",
     "Opens the options dialog and lists each page (GROUP/TITLE) with its check boxes.\n"
     "toggle clicks a check box and applies. --set puts a check box in a state (clicking\n"
     "it only when it differs); --apply then applies the pages that report a change.\n"
     "PAGE is a page's title or GROUP/TITLE.",
     Needs::Plugins, runOptions},
    {"send", send::kSendSynopsis, send::kSendSummary, send::kSendDetails, Needs::Plugins,
     runSendCommand},
#if PLUGHOST_OPERATORS
    {"operators", operators::kCommandSynopsis, operators::kCommandSummary,
     operators::kCommandDetails, Needs::SettingsRead, runOperatorsCommand, false,
     operators::kCommandVerbs},
#endif
};

const Command* findCommand(const std::vector<std::string>& words, size_t* used) {
    for (const Command& c : kCommands) {
        std::string_view name = c.name;
        auto space = name.find(' ');
        if (space == std::string_view::npos) {
            if (!words.empty() && words[0] == name) {
                *used = 1;
                return &c;
            }
        } else if (words.size() >= 2 && words[0] == name.substr(0, space) &&
                   words[1] == name.substr(space + 1)) {
            *used = 2;
            return &c;
        }
    }
    return nullptr;
}

// The commands of a group ("settings" of "settings get"); none for a word that is no group.
std::vector<const Command*> groupOf(const std::string& word) {
    std::vector<const Command*> group;
    for (const Command& c : kCommands) {
        std::string_view name = c.name;
        auto space = name.find(' ');
        if (space != std::string_view::npos && name.substr(0, space) == word) group.push_back(&c);
    }
    return group;
}

// The guides name their files as the sources have them (docs/operators.md); an installed
// plughost names the copies installed with it.
std::string withInstalledGuides(std::string text) {
    const fs::path docs = programFolder().parent_path().parent_path() / "share/doc/plughost";
    for (const char* guide : {"docs/operators.md", "demo/README.md"}) {
        std::string_view name = guide;
        fs::path installed = docs / (name.starts_with("docs/") ? name.substr(5) : name);
        std::error_code ec;
        if (!fs::exists(installed, ec)) continue;
        installed = fs::weakly_canonical(installed, ec);
        for (size_t at = text.find(guide); at != std::string::npos;
             at = text.find(guide, at + installed.string().size())) {
            text.replace(at, name.size(), installed.string());
        }
    }
    return text;
}

void printGeneralHelp(std::ostream& out) {
    out << "usage: plughost [--profile DIR] [--plugins DIR] [COMMAND [ARGS...]]\n\n"
           "Runs the plug-ins in plugins/ beside the program on the settings of a profile.\n\n"
           "options:\n"
           "  --profile DIR  profile folder holding settings.db (default:\n"
           "                 $XDG_DATA_HOME/plughost or ~/.local/share/plughost)\n"
           "  --plugins DIR  plug-in folder (default: plugins/ beside the program)\n"
           "  --help         this text; COMMAND --help for a command's\n"
           "  --version      the program's version\n\n"
           "commands:\n";
    for (const Command& c : kCommands) {
        out << "  " << std::left << std::setw(17) << c.name << c.summary << "\n";
    }
    out << "\nExit status:\n"
           "  0  success\n"
           "  1  failure (for operators check: an operator did not pass)\n"
           "  2  usage error: nothing was loaded or changed\n"
           "  3  send: the input was refused; nothing was opened or sent\n"
           "  4  send: the send failed (no browser, the form or its picture did not load, or\n"
           "     the operator did not accept it)\n";
}

std::string usageLine(std::string_view name, std::string_view synopsis) {
    std::string line = "usage: plughost [--profile DIR] [--plugins DIR] ";
    line.append(name);
    if (!synopsis.empty()) line.append(" ").append(synopsis);
    return line + "\n";
}

// A command's help; for a command with verbs, the help of the verb named in `rest`, or the
// command's with every verb's usage.
void printCommandHelp(std::ostream& out, const Command& c,
                      const std::vector<std::string>& rest = {}) {
    for (const SubCommand& verb : c.verbs) {
        if (std::find(rest.begin(), rest.end(), verb.name) == rest.end()) continue;
        out << usageLine(std::string(c.name) + " " + verb.name, verb.synopsis) << "\n"
            << withInstalledGuides(verb.details) << "\n";
        return;
    }
    std::string text = usageLine(c.name, c.synopsis) + "\n" +
                       static_cast<char>(std::toupper(static_cast<unsigned char>(c.summary[0]))) +
                       (c.summary + 1) + ".\n" + c.details + "\n";
    for (const SubCommand& verb : c.verbs) {
        text += "  plughost " + std::string(c.name) + " " + verb.name + " " + verb.synopsis + "\n";
    }
    out << withInstalledGuides(text);
}

}  // namespace

int runCommandLine(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
    try {
        commandLine = argv;
        // The global options may stand before or after the command, up to "--".
        std::optional<fs::path> profile, pluginFolder;
        bool help = false;
        std::vector<std::string> rest;
        bool optionsEnded = false;
        for (size_t i = 0; i < argv.size(); ++i) {
            const std::string& arg = argv[i];
            if (optionsEnded) {
                rest.push_back(arg);
                continue;
            }
            if (arg == "--") {
                optionsEnded = true;
                rest.push_back(arg);
            } else if (arg == "--help" || arg == "-h") {
                help = true;
            } else if (arg == "--version") {
                out << "plughost " << PLUGHOST_VERSION << "\n";
                return ExitOk;
            } else if (arg == "--profile" || arg == "--plugins") {
                if (i + 1 >= argv.size()) throw UsageError{arg + " needs a folder"};
                (arg == "--profile" ? profile : pluginFolder) = argv[++i];
            } else if (arg.starts_with("--profile=")) {
                profile = arg.substr(10);
            } else if (arg.starts_with("--plugins=")) {
                pluginFolder = arg.substr(10);
            } else {
                rest.push_back(arg);
            }
        }

        std::vector<std::string> words = rest;
        if (!words.empty() && words[0] == "help") {
            help = true;
            words.erase(words.begin());
        }
        if (words.empty() || words[0] == "--") {
            if (help) {
                printGeneralHelp(out);
                return ExitOk;
            }
            words.insert(words.begin(), hasDesktop() && displayPresent() ? "desktop" : "show");
        }
        size_t used = 0;
        const Command* command = findCommand(words, &used);
        if (!command) {
            std::vector<const Command*> group = groupOf(words[0]);
            if (!group.empty() && words.size() < 2) {
                if (help) {
                    for (const Command* c : group) printCommandHelp(out, *c);
                    return ExitOk;
                }
                std::string choices;
                for (size_t i = 0; i < group.size(); ++i) {
                    choices += i == 0 ? "" : i + 1 == group.size() ? " or " : ", ";
                    choices += std::string_view(group[i]->name).substr(words[0].size() + 1);
                }
                throw UsageError{words[0] + " needs " + choices};
            }
            std::string what = group.empty() ? words[0] : words[0] + " " + words[1];
            throw UsageError{"unknown command " + quote(what)};
        }
        if (help) {
            printCommandHelp(out, *command, {words.begin() + static_cast<long>(used), words.end()});
            return ExitOk;
        }
        if (!profile) {
            profile = defaultProfile();
            if (!profile) {
                err << "plughost: no profile folder: set HOME or XDG_DATA_HOME, or give "
                       "--profile\n";
                return ExitFailure;
            }
        }
        Session session(command->needs,
                        Arguments({words.begin() + static_cast<long>(used), words.end()}), *profile,
                        pluginFolder ? *pluginFolder : defaultPlugins(), out, err);
        session.readOnly = command->showsOnly;
        return session.finish(command->run(session));
    } catch (const UsageError& e) {
        err << "plughost: " << e.message << "\n"
            << "Try 'plughost --help' or 'plughost COMMAND --help'.\n";
        return ExitUsage;
    } catch (const std::exception& e) {
        err << "plughost: " << e.what() << "\n";
        return ExitFailure;
    }
}

}  // namespace plughost
