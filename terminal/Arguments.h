// SPDX-License-Identifier: GPL-2.0-or-later
// The command line as every command of plughost reads it: its arguments, its usage errors and
// the texts it prints. One parser serves every command, so they all take options alike.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

// A usage error: the command line itself is wrong. Nothing has been loaded yet.
struct UsageError {
    std::string message;
};

// A verb of a command that reads its own words (operators list, operators learn ...): what its
// own --help prints.
struct SubCommand {
    const char* name;
    const char* synopsis;
    const char* details;
};

// The arguments of a command after its name. Options are taken out by name first; what is left
// are the positional arguments. "--" ends the options.
class Arguments {
public:
    explicit Arguments(std::vector<std::string> args) : args_(std::move(args)) {}

    bool takeFlag(const std::string& flag) {
        for (size_t i = 0; i < optionEnd(); ++i) {
            if (args_[i] == flag) {
                args_.erase(args_.begin() + static_cast<long>(i));
                return true;
            }
        }
        return false;
    }
    // The value of an option, as "--name VALUE" or "--name=VALUE"; `needs` says what a
    // missing value should have been.
    std::optional<std::string> takeOption(const std::string& option,
                                          const std::string& needs = "a value") {
        for (size_t i = 0; i < optionEnd(); ++i) {
            if (args_[i] == option) {
                if (i + 1 >= optionEnd())
                    throw UsageError{std::string(option).append(" needs ").append(needs)};
                std::string value = args_[i + 1];
                args_.erase(args_.begin() + static_cast<long>(i),
                            args_.begin() + static_cast<long>(i) + 2);
                return value;
            }
            if (args_[i].starts_with(option + "=")) {
                std::string value = args_[i].substr(option.size() + 1);
                args_.erase(args_.begin() + static_cast<long>(i));
                return value;
            }
        }
        return std::nullopt;
    }
    // An option that may be given once at most.
    std::optional<std::string> takeOnce(const std::string& option) {
        std::optional<std::string> value = takeOption(option);
        if (value && takeOption(option)) throw UsageError{option + " given twice"};
        return value;
    }
    // The words not taken yet, options and all, for sub-commands that take theirs from the
    // words after their own name (operators/).
    std::vector<std::string> rest() {
        std::vector<std::string> words;
        words.swap(args_);
        return words;
    }
    // The positional arguments; any option still there was not understood.
    std::vector<std::string> positionals() const {
        std::vector<std::string> rest;
        size_t end = optionEnd();
        for (size_t i = 0; i < args_.size(); ++i) {
            if (i == end) continue;  // the "--" itself
            if (i < end && args_[i].size() > 1 && args_[i][0] == '-' && !isNumberLike(args_[i])) {
                throw UsageError{"unknown option " + args_[i]};
            }
            rest.push_back(args_[i]);
        }
        return rest;
    }

private:
    size_t optionEnd() const {
        auto it = std::find(args_.begin(), args_.end(), "--");
        return static_cast<size_t>(it - args_.begin());
    }
    static bool isNumberLike(const std::string& arg) {
        return arg.size() > 1 && arg[0] == '-' && std::isdigit(static_cast<unsigned char>(arg[1]));
    }

    std::vector<std::string> args_;
};

// Refuses positional arguments beyond the first `allowed`.
void noMoreArguments(const std::vector<std::string>& rest, size_t allowed);

// Decimal or 0x-hexadecimal, within [min, max].
std::optional<int64_t> parseNumber(const std::string& text, int64_t min, int64_t max);

// A text shown on the terminal: quoted, with control characters escaped.
std::string quote(std::string_view text);

// Texts from a plug-in, the operator file, the settings or a server, made safe for one terminal
// line: control characters, which could otherwise drive the terminal, become "?".
std::string printable(std::string_view text);

}  // namespace terminal
