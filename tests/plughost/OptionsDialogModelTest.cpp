// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/OptionsDialogModel.h"
#include "plughost/PluginSet.h"
#include "tests/plughost/FixturePlugins.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using plughost::OptionsDialogModel;

namespace {

// Adds an options dialog to the host with the fixture plug-ins loaded. The tests click boxes
// through the model, then look at the stored bytes and at the probe log to see which pages were
// told to apply.
class OptionsDialogModelTest : public FixturePluginsTest {
protected:
    void SetUp() override {
        // The base has to run first: the dialog is built on the host it creates. TearDown goes the
        // other way round for the same reason.
        FixturePluginsTest::SetUp();
        dialog = std::make_unique<OptionsDialogModel>(*host);
    }
    void TearDown() override {
        dialog.reset();
        FixturePluginsTest::TearDown();
    }

    void storeByte(const char* module, const char* name, uint32_t value) {
        ASSERT_TRUE(store->put(0, module, name, {plughost::SettingType::Byte, value, {}}));
    }
    // 99 stands for a setting that is absent, which keeps "never written" apart from a stored 0.
    uint32_t storedByte(const char* module, const char* name) {
        auto value = store->get(0, module, name);
        return value ? value->number : 99;
    }
    // The log runs on from SetUp, so this gives every apply so far in the test and not just the
    // latest.
    std::vector<std::string> applies() {
        std::vector<std::string> lines;
        for (const std::string& line : logLines())
            if (line.starts_with("apply")) lines.push_back(line);
        return lines;
    }
    // "x-" style summary of a page's boxes.
    std::string boxes(size_t page) {
        std::string text;
        for (const auto& box : dialog->checkBoxes(page)) {
            text += std::to_string(box.id) + (box.checked ? "x " : "- ");
        }
        return text;
    }

    std::unique_ptr<OptionsDialogModel> dialog;
};

TEST_F(OptionsDialogModelTest, PagesAreSortedByGroupAndTitleAndShowStoredStateOnOpen) {
    // Stored before open(), since the pages take their state from the settings when they open.
    storeByte("Alpha", "second", 2);  // any non-zero byte reads as on
    dialog->open();
    ASSERT_EQ(dialog->pages().size(), 2u);
    // Alpha is loaded first, but Events sorts before Plugins. From here on page 0 is Beta and page
    // 1 is Alpha.
    EXPECT_EQ(dialog->pageName(0), "Events/Beta");
    EXPECT_EQ(dialog->pageName(1), "Plugins/Alpha");
    // A page is found by its title alone or by group and title. Case counts, and no match gives
    // -1.
    EXPECT_EQ(dialog->findPage("Alpha"), 1);
    EXPECT_EQ(dialog->findPage("Plugins/Alpha"), 1);
    EXPECT_EQ(dialog->findPage("alpha"), -1);
    // The label beside the boxes is not a check box.
    EXPECT_EQ(boxes(0), "301- 302- ");
    EXPECT_EQ(boxes(1), "301- 302x ");
    auto names = dialog->checkBoxes(1);
    EXPECT_EQ(names[0].text, "First");
    for (const auto& page : dialog->pages()) EXPECT_EQ(GetParent(page.window), dialog->window());
}

TEST_F(OptionsDialogModelTest, ApplyReachesOnlyPagesThatReportedAChange) {
    dialog->open();
    EXPECT_EQ(dialog->apply().applied, 0);  // nothing changed: no page is told
    EXPECT_TRUE(applies().empty());

    ASSERT_TRUE(dialog->setCheck(1, 301, true));
    EXPECT_TRUE(dialog->pages()[1].changed);
    EXPECT_FALSE(dialog->pages()[0].changed);
    // Asking for the state a box already has still succeeds.
    ASSERT_TRUE(dialog->setCheck(1, 302, false));  // already off: no click

    auto outcome = dialog->apply();
    EXPECT_EQ(outcome.applied, 1);
    EXPECT_EQ(outcome.refusedPage, -1);
    EXPECT_EQ(applies(), (std::vector<std::string>{"apply Alpha"}));
    EXPECT_EQ(storedByte("Alpha", "first"), 1u);
    // 0 and not 99: Alpha's apply stores both of its boxes, including the one that was not
    // clicked. Beta was never told to apply, so its setting stays absent.
    EXPECT_EQ(storedByte("Alpha", "second"), 0u);
    EXPECT_EQ(storedByte("Beta", "first"), 99u);

    EXPECT_FALSE(dialog->pages()[1].changed);
    dialog->apply();
    EXPECT_EQ(applies().size(), 1u);
}

TEST_F(OptionsDialogModelTest, UnappliedChangeIsUndoneByTheNextPaint) {
    dialog->open();
    ASSERT_TRUE(dialog->toggle(0, 302));
    EXPECT_EQ(boxes(0), "301- 302x ");
    // The click changed the box but stored nothing, so painting brings back the stored state,
    // which is off.
    dialog->paint();
    EXPECT_EQ(boxes(0), "301- 302- ");
}

TEST_F(OptionsDialogModelTest, RefusingPageStopsTheApplyAndStaysChanged) {
    storeByte("Beta", "refuse", 1);
    dialog->open();
    dialog->toggle(0, 301);
    dialog->toggle(1, 301);
    auto outcome = dialog->apply();
    // Beta is page 0 and is asked first. Its refusal ends the round before Alpha is reached, so
    // the log has no "apply Alpha" and both pages keep their change for another try.
    EXPECT_EQ(outcome.refusedPage, 0);
    EXPECT_EQ(outcome.refusal, PSNRET_INVALID);
    EXPECT_EQ(outcome.applied, 0);
    EXPECT_EQ(applies(), (std::vector<std::string>{"apply Beta"}));
    EXPECT_TRUE(dialog->pages()[0].changed);
    EXPECT_TRUE(dialog->pages()[1].changed);
    EXPECT_EQ(storedByte("Beta", "first"), 99u);
}

TEST_F(OptionsDialogModelTest, OkClosesOnlyWhenNoPageRefuses) {
    storeByte("Beta", "refuse", 1);
    dialog->open();
    dialog->toggle(0, 301);
    EXPECT_EQ(dialog->ok().refusedPage, 0);
    EXPECT_TRUE(dialog->isOpen());
    storeByte("Beta", "refuse", 0);
    // The refused change was still pending, so the second ok() applies it without a new click.
    EXPECT_EQ(dialog->ok().applied, 1);
    EXPECT_FALSE(dialog->isOpen());
    EXPECT_EQ(storedByte("Beta", "first"), 1u);
}

TEST_F(OptionsDialogModelTest, OnlyCheckBoxesCanBeSet) {
    dialog->open();
    EXPECT_FALSE(dialog->setCheck(0, 303, true));  // the label
    EXPECT_FALSE(dialog->toggle(0, 999));
    EXPECT_FALSE(dialog->pages()[0].changed);
}

TEST_F(OptionsDialogModelTest, ReopeningCollectsThePagesAfresh) {
    dialog->open();
    HWND first = dialog->pages()[0].window;
    dialog->open();
    ASSERT_EQ(dialog->pages().size(), 2u);
    // Opening again destroys the earlier windows, so a handle kept from before is dead. The count
    // stays at 2 and does not grow to 4.
    EXPECT_FALSE(IsWindow(first));
    dialog->close();
    EXPECT_TRUE(dialog->pages().empty());
}

}  // namespace
