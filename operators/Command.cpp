// SPDX-License-Identifier: GPL-2.0-or-later
#include "operators/Command.h"

#include "operators/Check.h"
#include "operators/Learn.h"
#include "operators/OperatorFile.h"
#include "operators/OperatorFilePlace.h"
#include "operators/Tool.h"
#include "parvel/Operators.h"

#include <win32layer.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <span>

namespace operators {

const char* const kCommandSynopsis = "list | show N | check [N...] | learn URL [--file INI]";
const char* const kCommandSummary = "list, show, check and learn the SMS operators";
const char* const kCommandDetails =
    "The operators of the SMS plug-in, read from its operator file as the plug-in reads it\n"
    "(plugins/parvel.ini beside plughost; --file INI reads another). Operators are\n"
    "numbered from 1, as 'list' shows them; docs/operators.md explains every key.\n"
    "'plughost operators VERB --help' tells more of each:";

// These entries only describe the verbs. runOperatorsCommand compares the names itself, so a new
// verb needs an entry here and a branch there.
const terminal::SubCommand kSubCommands[] = {
    {"list", "[--file INI]",
     "The operators in the order the send window shows them, with the file read and its\n"
     "encoding. Exit status 1 when the file cannot be read."},
    {"show", "N [--file INI]",
     "Every key of operator N as the plug-in holds it: a key not set shows its default, a\n"
     "value the plug-in reads differently shows what was written. Exit status 1 when the\n"
     "file cannot be read."},
    {"check", "[N...] [--offline] [--jobs N] [--file INI]",
     "Opens each operator's form as the send window does and reports, line by line, what\n"
     "a send would do wrong (all operators when no N is given); it never fills a field nor\n"
     "presses the button. --offline checks the file alone; --jobs N checks N operators at\n"
     "once (at most 16). Exit status 0 when every operator passes, 1 otherwise."},
    {"learn",
     "URL [--yes] [--success-text TEXT | --record [--watch] [--code CODE] [--phone NUMBER] "
     "[--message TEXT] [--translit] [--picture-code CODE | --picture-code-url URL]] "
     "[--file INI]",
     "Lists the page's forms and proposes a section, asks key by key on a terminal (--yes\n"
     "takes the proposal), appends it to the file (a backup beside it first) and checks it.\n"
     "A section is written only with its success text: --success-text gives it, a terminal\n"
     "asks for it, or --record learns it from a post the operator refuses and one message\n"
     "sent by hand: --code, --phone, --message, --translit, --picture-code or\n"
     "--picture-code-url give what is typed (a real message is sent); with a display, or\n"
     "--watch, you fill the form in the browser yourself, once.\n"
     "Exit status 0 when the section was appended and passes its check, 1 otherwise."},
};
const std::span<const terminal::SubCommand> kCommandVerbs = kSubCommands;

std::filesystem::path defaultOperatorFile() {
    // The file the user edits: the user's own when the host reads it, the system's file
    // rather than the install's link to it.
    return operators::arrangeOperatorFile().edited();
}

namespace {

// The command line after parse, before any number in it is checked: jobs stays text until runCheck
// converts it, and an empty file means that the default operator file is used.
struct Parsed {
    std::string verb;
    std::vector<std::string> rest;  // the words after the verb, options taken out
    std::optional<std::filesystem::path> file;
    bool offline = false;
    std::optional<std::string> jobs;
};

Parsed parse(terminal::Arguments& args) {
    Parsed parsed;
    // Taken from the whole line before the verb is looked for, so --file may stand on either side
    // of it: "--file my.ini list" and "list --file my.ini" mean the same. What is left must begin
    // with the verb.
    parsed.file = args.takeOption("--file", "a path");
    std::vector<std::string> words = args.rest();
    if (words.empty()) throw UsageError{"operators needs list, show, check or learn"};
    parsed.verb = words[0];
    terminal::Arguments after({words.begin() + 1, words.end()});
    if (parsed.verb != "learn") {  // learn reads its own options
        parsed.jobs = after.takeOption("--jobs", "a number");
        parsed.offline = after.takeFlag("--offline");
    }
    parsed.rest = after.rest();
    return parsed;
}

// Accepts one to six decimal digits and nothing else: "007" gives 7, while "", "0", "+3" and
// "1000000" throw a UsageError. The parameter what names the argument in that message.
int positiveNumber(const std::string& text, const char* what) {
    int value = 0;
    bool digits = !text.empty() && text.size() <= 6;
    for (char c : text) {
        if (c < '0' || c > '9')
            digits = false;
        else
            value = value * 10 + (c - '0');
    }
    if (!digits || value < 1)
        throw UsageError{std::string(what) + " " + quoted(std::string_view(text)) +
                         " is not a number from 1"};
    return value;
}

// Operator numbers as `list` shows them (from 1) into record indices.
std::vector<int> recordsOf(const std::vector<std::string>& numbers, const OperatorFile& file) {
    // The order and any repeats are kept: "3 1 3" gives 2, 0, 2. No numbers give an empty list,
    // which checkOperators takes to mean all records.
    std::vector<int> records;
    for (const std::string& text : numbers) {
        int number = positiveNumber(text, "operator");
        // Bounds every index by the list's count, which lets runShow use the record without a test
        // of its own. The count itself is a valid number, as numbering starts at 1.
        if (number > file.list.count) {
            throw UsageError{"no operator " + text + ": " + file.path.string() + " has " +
                             std::to_string(file.list.count) + " that the plug-in reads"};
        }
        records.push_back(number - 1);
    }
    return records;
}

// The surplus is tested first, so a stray option beyond the allowed words is reported as an
// unexpected argument; only one within them is called an unknown option. A lone "-" counts as a
// plain word.
void noMore(const std::vector<std::string>& rest, size_t allowed) {
    if (rest.size() > allowed)
        throw UsageError{"unexpected argument " + quoted(std::string_view(rest[allowed]))};
    for (const std::string& word : rest)
        if (word.size() > 1 && word[0] == '-') throw UsageError{"unknown option " + word};
}

std::string fileLine(const OperatorFile& file) {
    if (!file.readable())
        return file.path.string() + " (cannot be read: the plug-in shows no operators)";
    return file.path.string() + " (" + file.encoding + ")";
}

std::string padded(std::string text, size_t width) {
    // Width in characters, not bytes, for names outside ASCII.
    size_t shown = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. "Жук" is 6 bytes but 3
    // characters, so a width of 5 adds two spaces. Text longer than the width is returned whole,
    // never cut.
    for (unsigned char c : text) shown += (c & 0xC0) != 0x80;
    if (shown < width) text.append(width - shown, ' ');
    return text;
}

int runList(const Parsed& parsed, const OperatorFile& file, std::ostream& out) {
    noMore(parsed.rest, 0);
    out << "Operator file: " << fileLine(file) << "\n";
    // The note tells which default file was chosen and why it is in use, which has no meaning for
    // a path given with --file.
    if (!parsed.file) {
        std::string note = operators::operatorFileNote(operators::currentOperatorFilePlace());
        if (!note.empty()) out << "  in use: " << note << "\n";
    }
    if (!file.readable()) return ToolFailure;
    if (file.list.count == 0) out << "No operators: the file has no sections.\n";
    // A first pass over the sections finds the column widths, since the rows can be lined up only
    // when the longest name is known. It skips the same sections as the printing pass below.
    size_t nameWidth = 0, sectionWidth = 0;
    for (const FileSection& section : file.sections) {
        if (section.record < 0 || !file.list.at(section.record)) continue;
        nameWidth = std::max(
            nameWidth,
            padded(quoted(std::u16string_view(file.list.at(section.record)->name)), 0).size());
        // The 2 is for the square brackets put round the name when it is printed.
        sectionWidth = std::max(sectionWidth, utf8(section.name).size() + 2);
    }
    for (const FileSection& section : file.sections) {
        if (section.record < 0 || !file.list.at(section.record)) continue;
        const parvel::SmsOperator& op = *file.list.at(section.record);
        std::string number = std::to_string(section.record + 1);
        // Numbers are right-aligned in four columns. The size is compared first because the
        // unsigned subtraction would wrap for a longer number. The caps of 40 and 24 below limit
        // the padding only: a longer name is printed in full and pushes the rest of its row to the
        // right.
        out << std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') << number << "  "
            << padded(quoted(std::u16string_view(op.name)), std::min<size_t>(nameWidth, 40)) << "  "
            << padded("[" + utf8(section.name) + "]", std::min<size_t>(sectionWidth, 24)) << "  "
            << utf8(op.url) << "\n";
    }
    int notRead = 0;
    // A negative record marks a section that the plug-in does not read. Such sections are only
    // mentioned here and leave the exit status at success, whereas checkFile makes them a fault.
    for (const FileSection& section : file.sections) notRead += section.record < 0;
    if (notRead > 0)
        out << notRead << " more section" << (notRead == 1 ? " is" : "s are")
            << " not read by the plug-in (it reads the first 100); 'check' says more.\n";
    return ToolOk;
}

int runShow(const Parsed& parsed, const OperatorFile& file, std::ostream& out) {
    if (parsed.rest.empty()) throw UsageError{"operators show needs an operator number"};
    // With the empty case refused above, exactly one word is left, so the [0] on the result of
    // recordsOf below always has an element.
    noMore(parsed.rest, 1);
    // Must come before recordsOf: with no operators read, any number would be refused as a usage
    // error and the real cause would stay hidden.
    if (!file.readable()) {
        out << "Operator file: " << fileLine(file) << "\n";
        return ToolFailure;
    }
    int record = recordsOf(parsed.rest, file)[0];
    const parvel::SmsOperator& op = *file.list.at(record);
    const FileSection* section = file.sectionOf(record);
    out << "Operator " << (record + 1) << " of " << file.list.count << ": section ["
        << utf8(section->name) << "] of " << fileLine(file) << "\n";
    for (const KeyInfo& key : kOperatorKeys) {
        std::string value = keyValue(op, key);
        const RawKey* raw = file.rawKey(record, key.name);
        // Says why the value shown may differ from the file: the key is missing, a value that is
        // not text was read as something else, or a text was longer than the 499 characters kept.
        // A text of 600 is marked "cut from 600 characters". The remark stays empty when the value
        // was taken as written.
        std::string remark;
        if (!raw) {
            remark = "not set: the default";
        } else if (key.kind != KeyKind::Text && utf8(raw->value) != value) {
            remark = "read from " + quoted(std::u16string_view(raw->value));
        } else if (key.kind == KeyKind::Text && raw->value.size() > 499) {
            remark = "cut from " + std::to_string(raw->value.size()) + " characters";
        }
        // The value is padded only when a remark follows, so plain lines end without trailing
        // spaces.
        out << "  " << padded(key.name, 18) << " = " << (remark.empty() ? value : padded(value, 12))
            << (remark.empty() ? "" : "  (" + remark + ")") << "\n";
    }
    // A section that repeats an earlier name has its values looked up under that name, so the
    // unknown keys listed must be the earlier section's too. A negative sameNameAs means that the
    // name is not a repeat.
    const FileSection& keysOf = section->sameNameAs >= 0
                                    ? file.sections[static_cast<size_t>(section->sameNameAs)]
                                    : *section;
    for (const RawKey& raw : keysOf.keys) {
        if (findKey(raw.name)) continue;
        out << "  " << padded(utf8(raw.name), 18) << " = " << quoted(std::u16string_view(raw.value))
            << "  (not a key the plug-in reads: ignored)\n";
    }
    if (section->sameNameAs >= 0)
        out << "  (the section's name repeats an earlier one: these are that section's keys)\n";
    return ToolOk;
}

int runCheck(const Parsed& parsed, const OperatorFile& file, std::ostream& out) {
    CheckOptions options;
    options.offline = parsed.offline;
    // A number above 16 is lowered, not refused: "--jobs 40" runs 16 at once, while "--jobs 0" is
    // a usage error.
    if (parsed.jobs) options.jobs = std::min(positiveNumber(*parsed.jobs, "--jobs"), 16);
    // Any count of operator numbers is allowed here, so only the option test of noMore applies.
    for (const std::string& word : parsed.rest)
        if (word.size() > 1 && word[0] == '-') throw UsageError{"unknown option " + word};
    // For an unreadable file the numbers are not looked up, so that the report gives the read
    // failure instead of "no operator N".
    std::vector<int> records = file.readable() ? recordsOf(parsed.rest, file) : std::vector<int>{};
    OperatorCheck fileCheck = checkFile(file);
    // Flushed, as is each operator's report below, so that the user sees progress while the
    // browser checks are still running.
    out << "Operator file:\n" << formatCheck(fileCheck) << std::flush;
    if (!file.readable()) return ToolFailure;
    int failed = 0, total = 0;
    // checkOperators calls this on the present thread, one result at a time and in order, so the
    // stream and the two counters need no lock. The returned vector is dropped because everything
    // has been printed by then.
    checkOperators(file, records, options, [&](const OperatorCheck& check) {
        out << "\n" << formatCheck(check) << std::flush;
        ++total;
        failed += check.failed();
    });
    out << "\n"
        << (total - failed) << " of " << total
        << (total == 1 ? " operator passes" : " operators pass")
        << (options.offline ? " (offline: the forms were not opened)" : "") << ".\n";
    // A fault of the file as a whole fails the command even when every operator passes, for
    // example when some sections are never read. Warnings do not.
    return failed > 0 || fileCheck.failed() ? ToolFailure : ToolOk;
}

// A user who may not change the system's operator file learns into a file of their own,
// started as a copy of it, which the host reads from then on.
bool startOwnFileFor(std::filesystem::path& file, std::ostream& out, std::ostream& err) {
    // On success with an own file, the caller's path is changed to it; when none is wanted, the
    // path stays and the result is still true. False means that the own file could not be started
    // and the reason is already on err.
    operators::OperatorFilePlace place = operators::currentOperatorFilePlace();
    if (!operators::wantsOwnOperatorFile(place)) return true;
    std::string problem;
    if (!operators::startOwnOperatorFile(place, &problem)) {
        err << "plughost: " << file.string() << " is read-only, and " << problem << "\n";
        return false;
    }
    out << file.string() << " is the system's and read-only for you: your own operator file "
        << place.own.string() << " starts as a copy of it, and plughost reads yours from now "
        << "on.\n";
    // Assigned after the message, which still has to name the system's file.
    file = place.own;
    return true;
}

}  // namespace

int runOperatorsCommand(const std::vector<std::string>& args, std::ostream& out,
                        std::ostream& err) {
    terminal::Arguments parsed(args);
    return runOperatorsCommand(parsed, out, err);
}

// Usage errors are thrown as UsageError, not returned as a status, so a caller of either overload
// must catch them.
int runOperatorsCommand(terminal::Arguments& args, std::ostream& out, std::ostream& err) {
    Parsed parsed = parse(args);
    std::filesystem::path file = parsed.file ? *parsed.file : defaultOperatorFile();
    if (parsed.verb == "learn") {
        // Only the default file may be swapped for the user's own; a path given with --file is
        // passed on as it is. The swap comes before runLearn because that appends to the file it
        // is given.
        if (!parsed.file && !startOwnFileFor(file, out, err)) return ToolFailure;
        return runLearn(parsed.rest, file, out, err);
    }
    if (parsed.verb != "list" && parsed.verb != "show" && parsed.verb != "check")
        throw UsageError{"unknown operators command " + quoted(std::string_view(parsed.verb))};
    // An unreadable file still gives an object here. Each of the three commands asks readable()
    // itself, reports the path and returns the failure status.
    std::unique_ptr<OperatorFile> operators = readOperators(file);
    if (parsed.verb == "list") return runList(parsed, *operators, out);
    if (parsed.verb == "show") return runShow(parsed, *operators, out);
    return runCheck(parsed, *operators, out);
}

}  // namespace operators
