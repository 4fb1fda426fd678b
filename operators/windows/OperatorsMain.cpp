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
#include <string>
#include <vector>

// LayerBridge.cpp: the console shows what the tools write, UTF-8, as such; a path made whole.
void useUtf8Console();
std::string fullPath(const std::string& path);

int main(int argc, char** argv) {
    useUtf8Console();
    std::vector<std::string> args(argv + 1, argv + argc);
    // Windows' profile functions look for a file named without a folder in the Windows
    // folder, not in the current one: the file is named by its full path.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--file") args[i + 1] = fullPath(args[i + 1]);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cout << "usage: parvel-operators " << operators::kCommandSynopsis << "\n"
                  << operators::kCommandDetails << "\n"
                  << "On Windows: list, show and check (learn needs the Linux tools).\n";
        return args.empty() ? operators::ToolUsage : operators::ToolOk;
    }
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
