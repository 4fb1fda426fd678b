// SPDX-License-Identifier: GPL-2.0-or-later
// parvel-operators.exe: the operator tools on Windows (list, show N, check with the plug-in's
// own driver and IE binding, check --offline), from the same operators/ sources as `plughost
// operators`, with the same output and exit status. It reads plugins\parvel.ini beside
// itself, as the plug-in reads it beside the host.
#include "operators/Command.h"
#include "operators/Tool.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

// LayerBridge.cpp: the console shows what the tools write, UTF-8, as such; a path made whole.
void useUtf8Console();
std::string fullPath(const std::string& path);

namespace {

// The help of this program: the verbs Windows has, and this program's own names for the file
// and the guide (the shared texts speak of plughost and the Linux tree).
void printHelp(std::ostream& out) {
    out << "usage: parvel-operators list | show N | check [N...] [--offline] [--jobs N] "
           "[--file INI]\n"
           "The operators of the SMS plug-in, read from its operator file as the plug-in reads "
           "it\n(plugins\\parvel.ini beside this program; --file INI reads another). "
           "Operators are\nnumbered from 1, as 'list' shows them; operators-guide.txt explains "
           "every key.\n'parvel-operators VERB --help' tells more of each. learn needs the "
           "Linux tools.\n";
    for (const terminal::SubCommand& verb : operators::kCommandVerbs)
        if (std::string(verb.name) != "learn") out << "  " << verb.name << "\n";
}

// `VERB --help`: that verb's own text; false for anything else.
bool printVerbHelp(const std::vector<std::string>& args, std::ostream& out) {
    if (args.size() != 2 || (args[1] != "--help" && args[1] != "-h")) return false;
    for (const terminal::SubCommand& verb : operators::kCommandVerbs) {
        if (args[0] != verb.name || args[0] == "learn") continue;
        out << "usage: parvel-operators " << verb.name << " " << verb.synopsis << "\n"
            << verb.details << "\n";
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    useUtf8Console();
    std::vector<std::string> args(argv + 1, argv + argc);
    // Windows' profile functions look for a file named without a folder in the Windows
    // folder, not in the current one: the file is named by its full path.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--file") args[i + 1] = fullPath(args[i + 1]);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        printHelp(std::cout);
        return args.empty() ? operators::ToolUsage : operators::ToolOk;
    }
    if (printVerbHelp(args, std::cout)) return operators::ToolOk;
    try {
        return operators::runOperatorsCommand(args, std::cout, std::cerr);
    } catch (const operators::UsageError& e) {
        std::cerr << "parvel-operators: " << e.message << "\n"
                  << "Try 'parvel-operators --help'.\n";
        return operators::ToolUsage;
    } catch (const std::exception& e) {
        std::cerr << "parvel-operators: " << e.what() << "\n";
        return operators::ToolFailure;
    }
}
