// SPDX-License-Identifier: GPL-2.0-or-later
// Operator files written for a test: each in a folder of its own, so that no two tests (nor two
// rows of one) share a path the INI reader may have cached.
#pragma once

#include "tests/operators/GoodSection.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace optest {

class IniFolder {
public:
    // A new file with exactly these bytes.
    std::filesystem::path write(const std::string& bytes) {
        std::filesystem::path path = temp_ / ("parvel-" + std::to_string(++count_) + ".ini");
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    const std::filesystem::path& folder() const { return temp_.path(); }

private:
    testing_support::TempFolder temp_{"operators-test"};
    int count_ = 0;
};

}  // namespace optest
