#include "operators/Command.h"

#include "operators/Learn.h"
#include "operators/Tool.h"
#include "parvel/Operators.h"

#include <win32layer.h>

#include <optional>
#include <ostream>

namespace operators {

const char* const commandSynopsis =
    "list | show N | check [N...] [--offline] [--jobs N] | learn URL [...]  [--file INI]";
const char* const commandSummary = "list, show, check and learn the SMS operators";
const char* const commandDetails =
    "The operators of the SMS plug-in, read from its operator file as the plug-in reads it\n"
    "(plugins/parvel.ini beside plughost; --file INI reads another).\n"
    "  list           the operators in the order the send window shows them, with the\n"
    "                 file read and its encoding\n"
    "  show N         every key of operator N as the plug-in holds it\n"
    "  check [N...]   opens each operator's form as the send window does and reports,\n"
    "                 line by line, what a send would do wrong (all operators when no N is\n"
    "                 given); it never fills a field nor presses the button. --offline\n"
    "                 checks the file alone. Exit status 0 when every operator passes.\n"
    "  learn URL      proposes a section for the form at URL and appends it to the file\n"
    "                 (see 'plughost operators learn --help').\n"
    "Operators are numbered from 1, as 'list' shows them. docs/operators.md explains\n"
    "every key.";

std::filesystem::path defaultOperatorFile() {
    WCHAR path[parvel::operatorPathSize];
    parvel::operatorFilePath(path);
    std::string text = win32::narrow(std::u16string(path));
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

namespace {

struct Parsed {
    std::string verb;
    std::vector<std::string> rest;  // the words after the verb, options taken out
    std::optional<std::filesystem::path> file;
};

Parsed parse(const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError{"operators needs list, show, check or learn"};
    Parsed parsed;
    parsed.verb = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--file") {
            if (i + 1 >= args.size()) throw UsageError{"--file needs a path"};
            parsed.file = args[++i];
        } else if (arg.starts_with("--file=")) {
            parsed.file = arg.substr(7);
        } else {
            parsed.rest.push_back(arg);
        }
    }
    return parsed;
}

}  // namespace

int runOperatorsCommand(const std::vector<std::string>& args, std::ostream& out,
                        std::ostream& err) {
    Parsed parsed = parse(args);
    std::filesystem::path file = parsed.file ? *parsed.file : defaultOperatorFile();
    if (parsed.verb == "learn") return runLearn(parsed.rest, file, out, err);
    if (parsed.verb == "list" || parsed.verb == "show" || parsed.verb == "check") {
        err << "plughost: operators " << parsed.verb << " is not available yet\n";
        return ToolFailure;
    }
    throw UsageError{"unknown operators command \"" + parsed.verb + "\""};
}

}  // namespace operators
