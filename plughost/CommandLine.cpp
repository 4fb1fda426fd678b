/*
 * Runs one plughost command, from the words of the command line to the exit status. runCommandLine
 * takes out the global options, findCommand picks a row of the commands table, and the row's
 * function receives a Session with its remaining arguments, the output streams and whatever gets
 * set up. A command checks its arguments before it has plug-ins loaded, so a usage error is thrown
 * while none is running. Session::ready() opens the store, makes the host and then loads the
 * plug-ins; Session::finish() unloads them and can still turn a success into a failure.
 */
#include "plughost/CommandLine.h"

#include "plughost/Host.h"
#include "plughost/MainWindow.h"
#include "plughost/OptionsDialog.h"
#include "plughost/PluginSet.h"
#include "plughost/ProfileLock.h"
#include "plughost/SettingsStore.h"
#include "plughost/desktop/DesktopEntry.h"
#include "plughost/send/SendCommand.h"
#if PLUGHOST_OPERATORS
#include "operators/Command.h"
#include "operators/Tool.h"
#endif

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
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

// How long `sound` waits for a sound to finish.
constexpr DWORD SoundWaitLimitMs = 120000;
// Pause between two looks at whether a sound still plays; at 20 ms the limit above allows about
// 6000 of them.
constexpr DWORD SoundPollMs = 20;

// A usage error: the command line itself is wrong.
struct UsageError {
    // Printed by runCommandLine after "plughost: " and followed by a hint to the help, so it needs
    // no full stop.
    std::string message;
};

// What a command needs set up before it runs. Only reading the settings goes without the
// profile's lock: a second writer would lose its writes to the running host's Unload.
enum class Needs { SettingsRead, SettingsWrite, Plugins };

class Session;

// One row of the commands table, used both to find a command and to print its help. The texts are
// plain pointers and must outlive the table, as string literals do.
struct Command {
    const char* name;  // one or two words: "show", "settings get"
    const char* synopsis;
    // Starts in lower case and has no full stop: printCommandHelp raises the first letter and adds
    // the stop. It must not be empty, since that function also reads from the second character on.
    const char* summary;
    const char* details;
    // Handed to the Session, where ready() and openSettings() decide by it on the plug-ins and the
    // lock.
    Needs needs;
    int (*run)(Session&);  // parses its arguments, then calls Session::ready()
};

// ---- Arguments ----

// The arguments of a command after its name. Options are taken out by name first; what is left
// are the positional arguments. "--" ends the options.
class Arguments {
public:
    explicit Arguments(std::vector<std::string> args) : args_(std::move(args)) {}

    // Everything left, for a command that parses its own arguments.
    std::vector<std::string> takeAll() {
        // The swap leaves args_ empty, so a later positionals() finds nothing to refuse. A "--" is
        // handed over with the rest.
        std::vector<std::string> all;
        all.swap(args_);
        return all;
    }

    // Takes one occurrence and stops, since erasing shifts the words behind it. A second copy of
    // the flag stays and is refused by positionals().
    bool takeFlag(const std::string& flag) {
        for (size_t i = 0; i < optionEnd(); ++i) {
            if (args_[i] == flag) {
                args_.erase(args_.begin() + static_cast<long>(i));
                return true;
            }
        }
        return false;
    }
    // Takes the first occurrence, written as two words or with "=", and removes it. An option that
    // may repeat is taken in a loop, as runOptions does with --set.
    std::optional<std::string> takeOption(const std::string& option) {
        for (size_t i = 0; i < optionEnd(); ++i) {
            if (args_[i] == option) {
                // The value must lie before "--": for "--type -- x" both i + 1 and optionEnd() are
                // 1, so this throws instead of taking "--" as the value.
                if (i + 1 >= optionEnd()) throw UsageError{option + " needs a value"};
                std::string value = args_[i + 1];
                args_.erase(args_.begin() + static_cast<long>(i),
                            args_.begin() + static_cast<long>(i) + 2);
                return value;
            }
            // Matching the "=" too keeps longer option names apart. "--set=P:7=1" gives "P:7=1",
            // as only the first "=" is cut off; "--type=" gives an empty value and no error.
            if (args_[i].starts_with(option + "=")) {
                std::string value = args_[i].substr(option.size() + 1);
                args_.erase(args_.begin() + static_cast<long>(i));
                return value;
            }
        }
        return std::nullopt;
    }
    // The positional arguments; any option still there was not understood.
    std::vector<std::string> positionals() const {
        // Belongs after all the takes, because an option not yet taken would throw here. For "a --
        // -x" the end is 1, and the result is "a" and "-x".
        std::vector<std::string> rest;
        size_t end = optionEnd();
        for (size_t i = 0; i < args_.size(); ++i) {
            if (i == end) continue;  // the "--" itself
            // A lone "-" and words such as "-5" count as positional, which lets call take a
            // negative WPARAM without "--".
            if (i < end && args_[i].size() > 1 && args_[i][0] == '-' && !isNumberLike(args_[i])) {
                throw UsageError{"unknown option " + args_[i]};
            }
            rest.push_back(args_[i]);
        }
        return rest;
    }

private:
    // Index of the first "--", or the number of words when there is none. It is computed anew at
    // each use because taking an option moves it.
    size_t optionEnd() const {
        auto it = std::find(args_.begin(), args_.end(), "--");
        return static_cast<size_t>(it - args_.begin());
    }
    // Looks only at the character after the dash, so "-5x" passes as well; a command that wants a
    // number has parseNumber judge the whole word.
    static bool isNumberLike(const std::string& arg) {
        return arg.size() > 1 && arg[0] == '-' && std::isdigit(static_cast<unsigned char>(arg[1]));
    }

    std::vector<std::string> args_;
};

// Decimal or 0x-hexadecimal, within [min, max].
std::optional<int64_t> parseNumber(const std::string& text, int64_t min, int64_t max) {
    // The minus sign is split off and the magnitude read as unsigned, so the whole int64_t range
    // can be reached. Each kind of bad text gives nullopt, and the caller words the error.
    if (text.empty()) return std::nullopt;
    const char* begin = text.c_str();
    bool negative = *begin == '-';
    const char* digits = negative ? begin + 1 : begin;
    // strtoull would skip blanks and take a sign of its own; asking for a digit first refuses "-
    // 5" and "+5".
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would look like an overflow.
    errno = 0;
    char* end = nullptr;
    unsigned long long magnitude = std::strtoull(digits, &end, 0);
    // The number must reach the end of the text: "12ab" is refused although strtoull would give
    // 12.
    if (errno != 0 || *end != '\0' || magnitude > (1ull << 63)) return std::nullopt;
    if (!negative && magnitude > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
    // The negation is unsigned and so cannot overflow. For "-9223372036854775808" the magnitude is
    // 2^63, 0 - 2^63 wraps to 2^63 again, and the cast yields INT64_MIN.
    int64_t value =
        negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    if (value < min || value > max) return std::nullopt;
    return value;
}

// A text shown on the terminal: quoted, with control characters escaped.
std::string quote(std::string_view text) {
    // Quotes and backslashes get a backslash of their own, so an escape made here can be told from
    // text that merely looks like one.
    std::string shown = "\"";
    // As a signed char, a byte of a UTF-8 sequence would be negative and count as below 0x20;
    // unsigned, it passes through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            shown += '\\';
            shown += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // An escape such as \x1b takes four characters and the terminator, which fit in eight.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown + "\"";
}

// Record texts from a plug-in, made safe for one terminal line.
std::string printable(std::string_view text) {
    // One "?" replaces one byte, so the length stays the same. Unlike quote, this adds no
    // quotation marks and does not keep which byte it was.
    std::string shown;
    for (unsigned char c : text) shown += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    return shown;
}

// The quotation marks tell the string "5" from the number 5 in a listing.
std::string formatSetting(const Setting& value) {
    if (value.type == SettingType::String) return quote(value.text);
    return std::to_string(value.number);
}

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

fs::path defaultPlugins() {
    std::error_code ec;
    // The link names the running program, so /opt/ph/plughost gets /opt/ph/plugins wherever it is
    // started from. If the link cannot be read, the current folder takes its place.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::current_path() : exe.parent_path()) / "plugins";
}

// ---- The session: what runs around a command ----

class Session {
public:
    // Only stores what it is given. Nothing is locked, opened or created before ready() or
    // openSettings() runs, so a usage error found earlier leaves no profile behind.
    Session(Needs needs, Arguments args, fs::path profile, fs::path pluginFolder, std::ostream& out,
            std::ostream& err)
        : needs_(needs),
          args(std::move(args)),
          profile(std::move(profile)),
          pluginFolder(std::move(pluginFolder)),
          out(out),
          err(err) {}

    // Also runs when a command throws and finish() is not reached, so it does the whole teardown
    // by itself. After finish() the first reset has nothing left to do.
    ~Session() {
        // Unload first: plug-ins write their settings back and close their windows there.
        plugins.reset();
        // The rest goes against the order of creation: the window was made for the plug-ins, and
        // the host was built on a bare pointer to the store, so the store closes last.
        mainWindow.reset();
        host.reset();
        store.reset();
    }

    // Unloads the plug-ins and tells of every write the store did not keep; such a write
    // turns a success into a failure.
    int finish(int status) {
        // Must come before the list is read, since writes made during Unload can fail too. The
        // host stays alive to be asked.
        plugins.reset();
        // No host means that the settings were never opened, as with desktop --check.
        if (!host) return status;
        for (const FailedWrite& write : host->failedWrites()) {
            err << "plughost: not stored: ";
            if (write.contact != 0) err << "[contact " << write.contact << "] ";
            err << printable(write.module) << "/" << printable(write.name) << " ("
                << printable(write.reason) << ")\n";
        }
        // Only ExitOk is changed; a command that already failed keeps its own status.
        if (!host->failedWrites().empty() && status == ExitOk) status = ExitFailure;
        return status;
    }

    // Opens the settings and, when the command needs them, loads the plug-ins. Commands call
    // it once their arguments are known good, so a usage error loads nothing.
    bool ready() {
        // Looked at before the settings are opened, so a mistyped plug-in folder neither creates a
        // profile nor takes the lock. With plug-ins already loaded, a repeated call passes
        // straight through.
        if (needs_ == Needs::Plugins && !plugins) {
            std::error_code ec;
            if (!fs::is_directory(pluginFolder, ec)) {
                err << "plughost: no plug-in folder " << pluginFolder.string() << "\n";
                return false;
            }
        }
        if (!openSettings()) return false;
        if (needs_ == Needs::Plugins && !plugins) {
            // Before the plug-ins: their windows look for it.
            mainWindow = std::make_unique<MainWindow>();
            // Built on *host, so openSettings() must have succeeded first, and the set must be
            // destroyed before the host.
            plugins = std::make_unique<PluginSet>(*host);
            std::vector<std::string> problems;
            // Problems met while loading are printed but do not make ready() fail; the command
            // goes on with what did load.
            plugins->loadFolder(pluginFolder, &problems);
            for (const auto& problem : problems) err << "plughost: " << problem << "\n";
        }
        return true;
    }

    // The settings alone, for a command that must read them to understand its arguments.
    bool openSettings() {
        // The store doubles as the mark that this has been done, so a second call does not try for
        // the lock again.
        if (store) return true;
        std::error_code ec;
        // An error from exists() counts as a missing file here. This branch takes no lock, because
        // a store in memory is shared with nobody.
        if (readOnly && !fs::exists(profile / "settings.db", ec)) {
            // Nothing stored yet, and a command that only looks must not start a profile:
            // it runs on an empty store that vanishes with it.
            std::string notice, error;
            store = SettingsStore::open(":memory:", &notice, &error);
            if (!store) {
                err << "plughost: " << error << "\n";
                return false;
            }
            host = std::make_unique<Host>(store.get());
            return true;
        }
        // An existing folder is no error. It has to be there before acquire() and open() use it.
        fs::create_directories(profile, ec);
        if (ec) {
            err << "plughost: cannot create the profile folder " << profile.string() << ": "
                << ec.message() << "\n";
            return false;
        }
        std::string notice, error;
        // Taken before the database is opened, so a second host stops here without touching it.
        // settings list and settings get go without and can read beside a running host; show,
        // plugins and menu load plug-ins and therefore do take it.
        if (needs_ != Needs::SettingsRead && !lock.acquire(profile, &error)) {
            err << "plughost: " << error << "\n";
            return false;
        }
        // A notice may come with a store that opened well, so it is printed in either case; only a
        // null store is a failure.
        store = SettingsStore::open(profile / "settings.db", &notice, &error);
        if (!notice.empty()) err << "plughost: " << notice << "\n";
        if (!store) {
            err << "plughost: " << error << "\n";
            return false;
        }
        // Made right after the store in both branches: when this function returns, store and host
        // are either both set or both null.
        host = std::make_unique<Host>(store.get());
        return true;
    }

    int fail(const std::string& message) {
        err << "plughost: " << message << "\n";
        return ExitFailure;
    }

private:
    Needs needs_;

public:
    Arguments args;
    bool readOnly = false;  // the command only shows: it creates no profile
    fs::path profile;
    fs::path pluginFolder;
    std::ostream& out;
    std::ostream& err;
    ProfileLock lock;  // released last, after the store is closed
    // The pointers stand in order of dependence, and null means not set up yet. Members are
    // destroyed from the last upwards, so this order agrees with ~Session and should be kept.
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<Host> host;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<PluginSet> plugins;
};

// rest[allowed] is the first surplus word: with two words and 1 allowed, the message names the
// second. Too few words pass, so each command checks its own minimum.
void noMoreArguments(const std::vector<std::string>& rest, size_t allowed) {
    if (rest.size() > allowed) throw UsageError{"unexpected argument " + quote(rest[allowed])};
}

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

int runSettingsList(Session& s) {
    auto rest = s.args.positionals();
    noMoreArguments(rest, 1);
    if (!s.ready()) return ExitFailure;
    for (const StoredSetting& row : s.store->list(rest.empty() ? "" : rest[0])) {
        if (row.contact != 0) s.out << "[contact " << row.contact << "] ";
        s.out << printable(row.module) << "/" << printable(row.name) << " = "
              << formatSetting(row.value) << " (" << settingTypeName(row.value.type) << ")\n";
    }
    // list() returns rows and no status, so a read error shows only here. Rows already printed
    // stay, and the exit status tells that something went wrong.
    if (!s.store->lastError().empty()) return s.fail(s.store->lastError());
    return ExitOk;
}

// Looks under contact 0 only, the entries that settings list shows without a contact prefix. Text
// is printed without quote or printable, so a script receives it as stored.
int runSettingsGet(Session& s) {
    auto rest = s.args.positionals();
    if (rest.size() < 2) throw UsageError{"settings get needs MODULE and NAME"};
    noMoreArguments(rest, 2);
    if (!s.ready()) return ExitFailure;
    auto value = s.store->get(0, rest[0], rest[1]);
    if (!value) return s.fail(rest[0] + "/" + rest[1] + " is not set");
    // The bare value, for scripts.
    if (value->type == SettingType::String) {
        s.out << value->text << "\n";
    } else {
        s.out << value->number << "\n";
    }
    return ExitOk;
}

// Opens the settings before VALUE is parsed, because the stored type decides how it is read. The
// number of words and the type name are checked earlier, so those errors leave the profile
// untouched.
int runSettingsSet(Session& s) {
    auto typeName = s.args.takeOption("--type");
    auto rest = s.args.positionals();
    if (rest.size() < 3) throw UsageError{"settings set needs MODULE, NAME and VALUE"};
    noMoreArguments(rest, 3);
    const std::string &module = rest[0], &name = rest[1], &text = rest[2];
    if (module.empty() || name.empty()) throw UsageError{"MODULE and NAME cannot be empty"};

    std::optional<SettingType> explicitType;
    if (typeName) {
        explicitType = settingTypeFromName(*typeName);
        if (!explicitType) throw UsageError{"unknown type " + quote(*typeName)};
    }
    if (!s.openSettings()) return ExitFailure;
    // A type given with --type wins, and the stored one is then not looked up. With neither, 5 is
    // stored as the text "5".
    SettingType type = explicitType.value_or(SettingType::String);
    if (!explicitType) {
        // A rewrite keeps the type the plug-ins read it as.
        if (auto existing = s.store->get(0, module, name)) type = existing->type;
    }

    Setting value;
    value.type = type;
    if (type == SettingType::String) {
        value.text = text;
    } else {
        // int64_t, because 0xFFFFFFFF does not fit a signed 32-bit int. For a stored word, 70000
        // is refused as greater than 65535; the minimum of 0 refuses negative numbers.
        int64_t max = type == SettingType::Byte   ? 0xFF
                      : type == SettingType::Word ? 0xFFFF
                                                  : 0xFFFFFFFF;
        auto number = parseNumber(text, 0, max);
        if (!number) {
            throw UsageError{quote(text) + " is not a " + std::string(settingTypeName(type)) +
                             " value (0 to " + std::to_string(max) + ")"};
        }
        value.number = static_cast<uint32_t>(*number);
    }
    // Straight into the store, with no plug-in loaded: one that saves its state at Unload
    // would otherwise write over the value after it was reported as stored.
    if (!s.store->put(0, module, name, value)) {
        return s.fail("cannot write " + module + "/" + name + ": " + s.store->lastError());
    }
    s.out << printable(module) << "/" << printable(name) << " = " << formatSetting(value) << " ("
          << settingTypeName(value.type) << ")\n";
    return ExitOk;
}

int runSettingsDelete(Session& s) {
    auto rest = s.args.positionals();
    if (rest.size() < 2) throw UsageError{"settings delete needs MODULE and NAME"};
    noMoreArguments(rest, 2);
    if (!s.ready()) return ExitFailure;
    // remove() returns false both for an error and for a setting that was not there. lastError()
    // tells the two apart and so is asked first; either way the exit status is 1.
    if (!s.store->remove(0, rest[0], rest[1])) {
        if (!s.store->lastError().empty()) {
            return s.fail("cannot delete " + rest[0] + "/" + rest[1] + ": " + s.store->lastError());
        }
        return s.fail(rest[0] + "/" + rest[1] + " is not set");
    }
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

// Plays the files one after the other. A missing, unplayable or endless file sets the status and
// the loop goes on; only an event that nobody takes ends the command early.
int runSound(Session& s) {
    bool preview = s.args.takeFlag("--preview");
    auto files = s.args.positionals();
    if (files.empty()) throw UsageError{"sound needs at least one FILE"};
    if (!s.ready()) return ExitFailure;
    if (!preview) {
        auto useSound = s.store->get(0, HOST_SOUND_MODULE, HOST_SOUND_SETTING);
        // A switch that is unset or stored as text brings no message. This is a warning only: the
        // event is still raised, with 0 as its first parameter.
        if (useSound && useSound->type != SettingType::String && useSound->number != 1) {
            s.err << "plughost: the host's sound switch (Skin/UseSound) is off; --preview plays "
                     "anyway\n";
        }
    }
    // Optional functions that plug-ins export, called below as int(void) without a check. If none
    // exports the first, busy() is false at once and nothing is waited for; without the second,
    // failures() stays 0.
    auto busyFunctions = s.plugins->findSymbol("mediaBindingBusy");
    auto failureFunctions = s.plugins->findSymbol("mediaBindingFailures");
    // The sum over the plug-ins matters only as a difference around one file, so failures from
    // before do not count.
    auto failures = [&] {
        int count = 0;
        for (void* f : failureFunctions) count += reinterpret_cast<int (*)(void)>(f)();
        return count;
    };
    auto busy = [&] {
        for (void* f : busyFunctions) {
            if (reinterpret_cast<int (*)(void)>(f)()) return true;
        }
        return false;
    };
    int status = ExitOk;
    for (const std::string& file : files) {
        std::error_code ec;
        // Made absolute so that the plug-in gets a path that does not depend on the current
        // folder.
        fs::path path = fs::absolute(file, ec);
        if (ec || !fs::exists(path, ec)) {
            s.err << "plughost: no such file " << file << "\n";
            status = ExitFailure;
            continue;
        }
        std::string text = path.string();
        // Read before the event is raised, because a plug-in may already fail while it handles the
        // event.
        int failedBefore = failures();
        if (s.host->raiseEvent(EVENT_SOUND_PLAYING, preview ? 1 : 0,
                               reinterpret_cast<LPARAM>(text.c_str())) == 0) {
            return s.fail("no plug-in plays sounds (nothing hooks " EVENT_SOUND_PLAYING ")");
        }
        // One sound after the other: a new sound would cut the last one short.
        DWORD start = GetTickCount();
        while (busy()) {
            // Unsigned subtraction stays right when the tick count wraps around: from 0xFFFFFFF0
            // to 0x10 it gives 0x20, that is 32 ms.
            if (GetTickCount() - start >= SoundWaitLimitMs) {
                s.err << "plughost: " << file << " still playing after " << SoundWaitLimitMs / 1000
                      << " s; not waiting any longer\n";
                status = ExitFailure;
                break;
            }
            Sleep(SoundPollMs);
        }
        // The plug-in says nothing of a file it could not play; the host does.
        if (failures() != failedBefore) {
            s.err << "plughost: " << file << " could not be played\n";
            status = ExitFailure;
        }
    }
    return status;
}

void printOptions(Session& s, const OptionsDialog& dialog) {
    if (dialog.pages().empty()) s.out << "no options pages\n";
    for (size_t i = 0; i < dialog.pages().size(); ++i) {
        s.out << printable(dialog.pageName(i)) << "\n";
        // Without a window there are no check boxes to ask for, but the page still appears by
        // name.
        if (!dialog.pages()[i].window) {
            s.out << "  (the page could not be created)\n";
            continue;
        }
        for (const CheckBoxState& box : dialog.checkBoxes(i)) {
            s.out << "  [" << (box.checked ? 'x' : ' ') << "] " << box.id << "  "
                  << printable(box.text) << "\n";
        }
    }
}

// Collects the changes before anything is loaded, then makes them on the controls of an open
// dialog and applies at most once. The dialog is local, so it is gone before finish() unloads the
// plug-ins whose pages it shows.
int runOptions(Session& s) {
    struct Change {
        std::string page;
        int id;
        std::optional<bool> checked;  // none: toggle
    };
    std::vector<Change> changes;
    // Each pass removes one --set, and the changes are made in the order given. One from toggle is
    // added later and so comes last.
    while (auto set = s.args.takeOption("--set")) {
        // PAGE:ID=0|1; the page name may itself hold a colon.
        auto equals = set->rfind('=');
        // Both searches run backwards, so "My: page:1001=1" splits into the page "My: page", the
        // control 1001 and the state 1. Without "=" or ":" the numbers stay empty and the error
        // below is thrown.
        auto colon = equals == std::string::npos ? std::string::npos : set->rfind(':', equals);
        std::optional<int64_t> id, state;
        if (colon != std::string::npos) {
            id = parseNumber(set->substr(colon + 1, equals - colon - 1), 0, 0xFFFF);
            state = parseNumber(set->substr(equals + 1), 0, 1);
        }
        if (!id || !state) throw UsageError{"--set takes PAGE:CONTROL-ID=0|1, not " + quote(*set)};
        changes.push_back({set->substr(0, colon), static_cast<int>(*id), *state == 1});
    }
    bool applyAtEnd = s.args.takeFlag("--apply");
    auto rest = s.args.positionals();
    if (!rest.empty()) {
        if (rest[0] == "list") {
            noMoreArguments(rest, 1);
        } else if (rest[0] == "apply") {
            noMoreArguments(rest, 1);
            applyAtEnd = true;
        } else if (rest[0] == "toggle") {
            if (rest.size() < 3) throw UsageError{"options toggle needs PAGE and CONTROL-ID"};
            noMoreArguments(rest, 3);
            auto id = parseNumber(rest[2], 0, 0xFFFF);
            if (!id) throw UsageError{"CONTROL-ID " + quote(rest[2]) + " is not a number"};
            changes.push_back({rest[1], static_cast<int>(*id), std::nullopt});
            applyAtEnd = true;
        } else {
            throw UsageError{"unknown options command " + quote(rest[0])};
        }
    }

    if (!s.ready()) return ExitFailure;
    OptionsDialog dialog(*s.host);
    dialog.open(s.mainWindow ? s.mainWindow->handle() : nullptr);
    for (const Change& change : changes) {
        // An unknown page or check box returns before apply() is reached, so changes already made
        // on other controls are not applied.
        int page = dialog.findPage(change.page);
        if (page < 0) {
            std::string names;
            for (size_t i = 0; i < dialog.pages().size(); ++i) {
                names += (names.empty() ? "" : ", ") + quote(dialog.pageName(i));
            }
            return s.fail("no options page named " + quote(change.page) +
                          (names.empty() ? " (there are no pages)" : " (pages: " + names + ")"));
        }
        // setCheck asks for a state and may be repeated without effect; toggle flips whatever the
        // box shows now, including a change made just before.
        bool done = change.checked ? dialog.setCheck(page, change.id, *change.checked)
                                   : dialog.toggle(page, change.id);
        if (!done) {
            return s.fail("page " + quote(dialog.pageName(page)) + " has no check box " +
                          std::to_string(change.id));
        }
    }
    int status = ExitOk;
    if (applyAtEnd) {
        auto outcome = dialog.apply();
        // A negative refusedPage means that no page refused. After a refusal the pages are still
        // listed, but the command ends in failure.
        if (outcome.refusedPage >= 0) {
            s.err << "plughost: page " << quote(dialog.pageName(outcome.refusedPage))
                  << " refused the change (result " << outcome.refusal << ")\n";
            status = ExitFailure;
        }
        // Shown as the pages now read their stored state.
        dialog.paint();
    } else if (!changes.empty()) {
        // The exit status stays 0. The listing that follows shows the boxes as changed although
        // apply() was not called.
        s.err << "plughost: changes not applied (add --apply)\n";
    }
    printOptions(s, dialog);
    return status;
}

// ---- send (plughost/send/) ----
int runSendCommand(Session& s) {
    // Obtained first, because whether the terminal can prompt is an input to parsing the
    // arguments.
    send::SendTerminal console = send::consoleTerminal();
    send::SendOptions options;
    try {
        options = send::parseSendArguments(s.args.takeAll(), console.canPrompt);
    } catch (const send::SendUsageError& e) {
        // Turned into the UsageError that runCommandLine catches, so that this command also ends
        // with the usage hint and exit status 2.
        throw UsageError{e.message};
    }
    if (!s.ready()) return ExitFailure;
    return send::runSend(options, *s.host, s.profile, console, s.out, s.err);
}

// ---- operators (operators/) ----
#if PLUGHOST_OPERATORS
int runOperatorsCommand(Session& s) {
    // ready() is not called, so no host exists and finish() passes the status through. The Needs
    // value in the table has no effect for this command.
    try {
        // They read the operator file and start browsers of their own: no settings, no
        // plug-ins.
        return operators::runOperatorsCommand(s.args.takeAll(), s.out, s.err);
    } catch (const operators::UsageError& e) {
        throw UsageError{e.message};
    }
}
#endif

// ---- The desktop (plughost/desktop) ----
int runDesktopCommand(Session& s) {
    // The desktop gets functions instead of a finished session and decides itself when to load.
    // The lambdas refer to desktop and s, which both live until the call at the end returns.
    DesktopSession desktop;
    desktop.soundsFolder = s.args.takeOption("--sounds");
    desktop.screenshotFolder = s.args.takeOption("--screenshot");
    bool check = s.args.takeFlag("--check");
    noMoreArguments(s.args.positionals(), 0);
    // Tested before --check, so a plughost without a desktop answers that question with failure as
    // well.
    if (!desktopEntry()) return s.fail("this plughost has no desktop; use a terminal command");
    // For scripts that choose between the desktop and the terminal: starts nothing.
    if (check) return displayPresent() ? ExitOk : ExitFailure;
    desktop.profile = s.profile;
    desktop.out = &s.out;
    desktop.err = &s.err;
    desktop.load = [&] {
        if (!s.ready()) return false;
        // Borrowed pointers: the session keeps ownership, and desktop.plugins is good only until
        // unload runs.
        desktop.host = s.host.get();
        desktop.plugins = s.plugins.get();
        desktop.mainWindow = s.mainWindow->handle();
        return true;
    };
    // Lets go of the plug-ins alone. Host and store stay, so finish() can still report writes that
    // failed during Unload.
    desktop.unload = [&] { s.plugins.reset(); };
    return desktopEntry()(desktop);
}

// Help lists the commands in this order. A name is one word, or two with a single blank between
// them, as findCommand splits it there. A command that only shows must also stand in
// readOnlyCommands, or its ready() creates a profile where there was none.
const Command commands[] = {
    {"desktop", "[--sounds DIR] [--check]",
     "run the desktop window (the default when there is a display)",
     "The host's main window with the plug-ins' menu items, the options dialog (the\n"
     "plug-ins' pages and a Sounds page) and the list of plug-ins. The Sounds page lists\n"
     "the sound files of DIR (default: sounds/ in the profile folder, else the sample\n"
     "sounds of the install, /usr/share/plughost/sounds). --check only tells,\n"
     "by its exit status, whether a display answers.",
     Needs::Plugins, runDesktopCommand},
    {"show", "",
     "list plug-ins, menu items and what each plug-in registered (the default without a "
     "display)",
     "Loads the plug-ins and shows each one with the services and hooks it registered,\n"
     "then the main menu.",
     Needs::Plugins, runShow},
    {"plugins", "", "list plug-ins with their information records",
     "For each plug-in: short name, version (a.b.c.d), description, author, rights, home\n"
     "page, flags and UUID when it has one.",
     Needs::Plugins, runPlugins},
    {"menu", "", "list main menu items in position order",
     "One line per item: position, text, the service it calls, and whether it has an icon.",
     Needs::Plugins, runMenu},
    {"settings list", "[MODULE]", "list stored settings",
     "All settings, or those of one module: MODULE/NAME = VALUE (TYPE).", Needs::SettingsRead,
     runSettingsList},
    {"settings get", "MODULE NAME", "print one setting's value",
     "Prints the bare value (exit status 1 when it is not set).", Needs::SettingsRead,
     runSettingsGet},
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
    {"send", send::sendSynopsis, send::sendSummary, send::sendDetails, Needs::Plugins,
     runSendCommand},
#if PLUGHOST_OPERATORS
    {"operators", operators::commandSynopsis, operators::commandSummary, operators::commandDetails,
     Needs::SettingsRead, runOperatorsCommand},
#endif
};

// The commands that only show what is there.
const char* const readOnlyCommands[] = {"show", "plugins", "menu", "settings list", "settings get"};

// For "settings get M n" the two-word row matches and *used becomes 2, so the arguments begin at
// M. Without a match the result is null and *used keeps its old value.
const Command* findCommand(const std::vector<std::string>& words, size_t* used) {
    for (const Command& c : commands) {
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
    for (const Command& c : commands) {
        // The longest name, "settings delete", has 15 characters, so a width of 17 leaves two
        // blanks before the summary.
        out << "  " << std::left << std::setw(17) << c.name << c.summary << "\n";
    }
    out << "\nExit status: 0 success, 1 failure, 2 usage error.\n";
}

void printCommandHelp(std::ostream& out, const Command& c) {
    // Makes a sentence of the summary: "delete a setting" comes out as "Delete a setting." The
    // cast to unsigned char keeps toupper defined for bytes above 0x7F.
    out << "usage: plughost [--profile DIR] [--plugins DIR] " << c.name << (*c.synopsis ? " " : "")
        << c.synopsis << "\n\n"
        << static_cast<char>(std::toupper(static_cast<unsigned char>(c.summary[0])))
        << (c.summary + 1) << ".\n"
        << c.details << "\n";
}

}  // namespace

// Turns each outcome, exceptions included, into an exit status. The session lives inside the try
// block, so when a command throws, the plug-ins are unloaded and the lock is released before the
// message is printed.
int runCommandLine(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
    try {
        // The global options may stand before or after the command, up to "--".
        std::optional<fs::path> profile, pluginFolder;
        bool help = false;
        std::vector<std::string> rest;
        bool optionsEnded = false;
        // "settings set --profile /p M n 5" leaves settings set M n 5. Words not known here are
        // kept in order for the command to judge.
        for (size_t i = 0; i < argv.size(); ++i) {
            const std::string& arg = argv[i];
            if (optionsEnded) {
                rest.push_back(arg);
            } else if (arg == "--") {
                optionsEnded = true;
                // Passed on, because Arguments needs the "--" to see where the options end.
                rest.push_back(arg);
            } else if (arg == "--help" || arg == "-h") {
                help = true;
            } else if (arg == "--version") {
                // Answers at once; words after it are not looked at, while --help is only noted
                // until the command is known.
                out << "plughost " << PLUGHOST_VERSION << "\n";
                return ExitOk;
            } else if (arg == "--profile" || arg == "--plugins") {
                // The next word is taken as the folder whatever it looks like. When the option is
                // repeated, the last folder counts.
                if (i + 1 >= argv.size()) throw UsageError{arg + " needs a folder"};
                (arg == "--profile" ? profile : pluginFolder) = argv[++i];
            } else if (arg.starts_with("--profile=")) {
                // "--profile=" has ten characters, and so has "--plugins=" below.
                profile = arg.substr(10);
            } else if (arg.starts_with("--plugins=")) {
                pluginFolder = arg.substr(10);
            } else {
                rest.push_back(arg);
            }
        }

        std::vector<std::string> words = rest;
        // A leading help works like --help: "help menu" and "menu --help" print the same text.
        if (!words.empty() && words[0] == "help") {
            help = true;
            words.erase(words.begin());
        }
        if (words.empty() || words[0] == "--") {
            if (help) {
                printGeneralHelp(out);
                return ExitOk;
            }
            // Put in front of a "--" if there is one, so words has a command name as its first
            // element from here on.
            words.insert(words.begin(), desktopByDefault() ? "desktop" : "show");
        }
        size_t used = 0;
        const Command* command = findCommand(words, &used);
        // settings alone is a group and not a command: with help it prints the text of each
        // command in the group, otherwise it is a usage error. "settings foo" is reported with
        // both words.
        if (!command) {
            std::string what =
                words[0] == "settings" && words.size() >= 2 ? "settings " + words[1] : words[0];
            if (words[0] == "settings" && words.size() < 2) {
                if (help) {
                    for (const Command& c : commands) {
                        if (std::string_view(c.name).starts_with("settings ")) {
                            printCommandHelp(out, c);
                        }
                    }
                    return ExitOk;
                }
                throw UsageError{"settings needs list, get, set or delete"};
            }
            throw UsageError{"unknown command " + quote(what)};
        }
        // Comes before the profile is worked out, so help needs neither HOME nor a session.
        if (help) {
            printCommandHelp(out, *command);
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
        // Has to be set before the command runs, since openSettings() reads it. The std::string
        // makes this a comparison of text and not of addresses.
        for (const char* name : readOnlyCommands)
            session.readOnly |= command->name == std::string(name);
        return session.finish(command->run(session));
    } catch (const UsageError& e) {
        // UsageError does not derive from std::exception, so it needs this handler of its own.
        err << "plughost: " << e.message << "\n"
            << "Try 'plughost --help' or 'plughost COMMAND --help'.\n";
        return ExitUsage;
    } catch (const std::exception& e) {
        err << "plughost: " << e.what() << "\n";
        return ExitFailure;
    }
}

}  // namespace plughost
