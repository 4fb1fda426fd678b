// SPDX-License-Identifier: GPL-2.0-or-later
// The road learn has as a user has it: plughost in a host folder of its own, the real
// Chromium, the demo operator, and learn and send run as programs.
#pragma once

#include "tests/chromium/TestServer.h"
#include "tests/e2e/RoadFixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace learnroad {

namespace fs = std::filesystem;
using e2e::ProgramRun;

inline std::string describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.status) + "\n--- stdout\n" + run.out + "--- stderr\n" +
           run.err;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The number the send window gives the section after those of `file`: one more than it has.
inline std::string nextOperator(const std::string& file) {
    int sections = 0;
    for (size_t at = 0; (at = file.find("\n[", at)) != std::string::npos; ++at) ++sections;
    if (file.starts_with("[")) ++sections;
    return std::to_string(sections + 1);
}

class LearnRoad : public e2e::SendRoad {
protected:
    void SetUp() override {
        e2e::SendRoad::SetUp();
        // The demo writes its definitions about when it tells its port: wait for the whole file,
        // which the tests compare with what learn leaves. It ends with its last key.
        auto whole = [&] {
            std::string text = readFile(ini());
            return has(text, "[DemoSession]") && text.ends_with("\n");
        };
        for (int i = 0; i < 500 && !whole(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(whole()) << "the demo wrote no operator file";
    }
    fs::path ini() const { return root / "host" / "plugins" / "parvel.ini"; }
    std::string form(const std::string& query = "") const {
        return "http://127.0.0.1:" + std::to_string(port) + "/form" + query;
    }
    ProgramRun learn(const std::string& url, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"operators", "learn", url, "--yes"};
        args.insert(args.end(), more.begin(), more.end());
        return plughost(args);
    }
    ProgramRun learnAndRecord(const std::string& url, bool translit,
                              std::vector<std::string> more = {}) {
        std::vector<std::string> args = {
            "--record",     "--code",    "916",      "--phone",
            "1234567",      "--message", "Learning", "--picture-code-url",
            latestCodeUrl()};
        if (translit) args.push_back("--translit");
        args.insert(args.end(), more.begin(), more.end());
        return learn(url, args);
    }
    nlohmann::json outbox() { return nlohmann::json::parse(demoGet("/api/outbox")); }
};

}  // namespace learnroad
