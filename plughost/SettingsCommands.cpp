// SPDX-License-Identifier: GPL-2.0-or-later
// `plughost settings list|get|set|delete`: the settings database read and written directly, with
// no plug-in loaded.
#include "plughost/CommandLine.h"
#include "plughost/Session.h"

#include <optional>

namespace plughost {

namespace {

// Carries out the settings subcommands on the store of the Session, each run function returning an
// exit code. Arguments are read first, then the store is made ready, and one or two store calls do
// the work. List shows rows of every contact, while get, set and delete address contact 0. Wrong
// usage is thrown as UsageError; a store that cannot answer or change a row ends in s.fail. List
// and set print values through formatSetting, with strings quoted, whereas get prints them bare.
std::string formatSetting(const Setting& value) {
    if (value.type == SettingType::String) return quote(value.text);
    return std::to_string(value.number);
}

}  // namespace

int runSettingsList(Session& s) {
    auto rest = s.args.positionals();
    noMoreArguments(rest, 1);
    if (!s.ready()) return ExitFailure;
    // With no MODULE the filter is empty, which list takes as every module. A row printed without
    // the contact tag has contact 0, so get, set and delete can reach it.
    for (const StoredSetting& row : s.store->list(rest.empty() ? "" : rest[0])) {
        if (row.contact != 0) s.out << "[contact " << row.contact << "] ";
        s.out << printable(row.module) << "/" << printable(row.name) << " = "
              << formatSetting(row.value) << " (" << settingTypeName(row.value.type) << ")\n";
    }
    // Checked after the loop because list also returns the rows it read before a failure: those
    // are already printed when the command fails.
    if (!s.store->lastError().empty()) return s.fail(s.store->lastError());
    return ExitOk;
}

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
    // --type wins, then the type of the row already there, then string. With VALUE 300, a name
    // stored as a word gets the number 300, while a new name gets the text "300".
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
        int64_t max = type == SettingType::Byte   ? 0xFF
                      : type == SettingType::Word ? 0xFFFF
                                                  : 0xFFFFFFFF;
        // The range is checked here because put masks without complaint: 256 for a byte would be
        // stored as 256 & 0xFF = 0.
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
    if (!s.store->remove(0, rest[0], rest[1])) {
        // remove returns false both for a failed statement and for a row that was not there;
        // lastError tells the two apart.
        if (!s.store->lastError().empty()) {
            return s.fail("cannot delete " + rest[0] + "/" + rest[1] + ": " + s.store->lastError());
        }
        return s.fail(rest[0] + "/" + rest[1] + " is not set");
    }
    return ExitOk;
}

}  // namespace plughost
