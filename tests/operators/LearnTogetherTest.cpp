// SPDX-License-Identifier: GPL-2.0-or-later
// Real learns of the demo form, started together on one operator file, each in a browser and a
// profile of its own: two pairs, each pair proposing one section name. Of a pair that proposed
// the same name the second is refused by name; none says "Added" for a section that is not in
// the file.
#include "tests/e2e/RoadFixture.h"
#include "tests/operators/Together.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class LearnTogether : public e2e::SendRoad {};

TEST_F(LearnTogether, LearnsStartedTogetherLoseNoSection) {
    const fs::path ini = root / "host" / "plugins" / "parvel.ini";
    // The demo writes its definitions about when it tells its port.
    for (int i = 0; i < 500 && !has(testing_support::readFile(ini), "[Demo1251]"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string port = std::to_string(this->port);
    std::vector<optest::Started> learns;
    for (const char* host : {"127.0.0.1", "localhost", "127.0.0.1", "localhost"}) {
        const std::string profileOf =
            (root / ("profile-" + std::to_string(learns.size()))).string();
        optest::Started learn;
        learn.argv = {hostExe.string(),
                      "--profile",
                      profileOf,
                      "operators",
                      "learn",
                      std::string("http://") + host + ":" + port + "/form",
                      "--yes",
                      "--success-text",
                      "Your message has been accepted"};
        learns.push_back(std::move(learn));
    }
    fs::create_directories(root / "outputs");
    optest::runTogether(learns, env, root / "outputs");

    const std::string file = testing_support::readFile(ini);
    int added = 0, lost = 0;
    for (const optest::Started& learn : learns) {
        const std::string& url = learn.argv[5];
        const std::string base = has(url, "localhost") ? "Learned-localhost" : "Learned-127.0.0.1";
        // A learn that starts after another has written proposes the next free name.
        const size_t at = learn.out.find("Added [");
        if (at != std::string::npos) {
            const std::string section = learn.out.substr(at + 6, learn.out.find(']', at) - at - 5);
            EXPECT_EQ(section.rfind("[" + base, 0), 0u) << section;
            // Its status is the check's that follows the write: a busy machine can fail it.
            EXPECT_TRUE(learn.status == 0 || has(learn.out, "The section has problems"))
                << learn.out << learn.err;
            ++added;
            lost += !has(file, "\n" + section + "\n");
        } else {
            EXPECT_EQ(learn.status, 1) << learn.out << learn.err;
            EXPECT_TRUE(has(learn.err, "has a section [" + base + "] already")) << learn.err;
        }
    }
    std::cout << learns.size() << " learns: " << added << " added, " << learns.size() - added
              << " refused by name, " << lost << " lost\n";
    EXPECT_GE(added, 2);
    EXPECT_EQ(lost, 0) << file;
}

}  // namespace
