// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/CommandLine.h"

#include <iostream>

int main(int argc, char** argv) {
    // Leaves out argv[0], the program name; runCommandLine's result becomes the exit status.
    std::vector<std::string> args(argv + 1, argv + argc);
    return plughost::runCommandLine(args, std::cout, std::cerr);
}
