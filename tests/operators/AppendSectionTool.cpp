// SPDX-License-Identifier: GPL-2.0-or-later
// Adds one section to an operator file the way learn does after its review, and prints what
// learn prints: for the tests that run many writers at once, kill one at a chosen step, or run
// one as another user. Usage: append-section FILE SECTION [KEY=VALUE...]
#include "operators/Learn.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: append-section FILE SECTION [KEY=VALUE...]\n";
        return 2;
    }
    operators::SectionToAdd section{argv[2],
                                    {{"name", argv[2]},
                                     {"url", "http://127.0.0.1:9/form"},
                                     {"buttonName", "send"},
                                     {"buttonType", "1"}}};
    for (int i = 3; i < argc; ++i) {
        std::string pair = argv[i];
        size_t equals = pair.find('=');
        if (equals == std::string::npos) continue;
        section.keys.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    }
    std::filesystem::path written;
    return operators::addSection(argv[1], section, std::cout, std::cerr, written) ? 0 : 1;
}
