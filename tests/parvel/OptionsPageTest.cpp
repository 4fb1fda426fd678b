// SPDX-License-Identifier: GPL-2.0-or-later
// The options page: the stored flags, the page record, and the page's procedure in a host's
// options dialog (a parent window that records what the page tells it).
#include <gtest/gtest.h>

#include "parvel/OptionsPage.h"
#include "tests/parvel/PluginFixture.h"

namespace {

// Opens the plug-in's options page the way a host would and follows its flags from stored setting
// to check box and back. Raising the host's options event makes the plug-in hand over a page
// record, from which the fixture creates the page inside a dialog of its own. Messages sent to the
// page then act as the user or the host, and the results are read from the check boxes, the host's
// log and the plug-in's state. Change notices to the dialog collect in this list, which outlives a
// single test.
std::vector<std::pair<WPARAM, LPARAM>> changedMessages;

LRESULT CALLBACK optionsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == PSM_CHANGED) changedMessages.emplace_back(wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

class OptionsPageTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        // The list is global because a window procedure has no access to the fixture, so notices
        // of an earlier test must go first.
        changedMessages.clear();
    }
    void TearDown() override {
        // The page goes before its parent, and both before the base class unloads the plug-in that
        // supplies the page's procedure.
        if (page) DestroyWindow(page);
        if (dialog) DestroyWindow(dialog);
        PluginTest::TearDown();
    }

    // The page as the host's options dialog creates it from the record.
    void openPage() {
        // The plug-in must be loaded by now, since its hook answers this event with the page.
        // Opening twice in one test would leave two pages and fail the count below.
        host.raise("Opt/Initialise", 0x1234, 0);
        ASSERT_EQ(host.pages.size(), 1u);
        const OptionsPageRecord& record = host.pages[0].record;
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = optionsDialogProc;
        windowClass.lpszClassName = "ParvelTestOptions";
        RegisterClassA(&windowClass);
        dialog = CreateWindowExA(0, "ParvelTestOptions", "Options", WS_POPUP, 0, 0, 300, 200,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(dialog, nullptr);
        page = CreateDialogParamA(record.instance, record.templateId, dialog, record.dialogProc, 0);
        ASSERT_NE(page, nullptr);
        ShowWindow(dialog, SW_SHOW);
        ShowWindow(page, SW_SHOW);
    }
    bool checked(int box) const {
        // Reads the box itself, not the plug-in's state, so the two can differ until the page is
        // painted or applied.
        return SendMessageA(GetDlgItem(page, box), BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
    void paint() const { SendMessageA(page, WM_PAINT, 0, 0); }
    void applyPage() const {
        NMHDR header{};
        header.hwndFrom = dialog;
        // Property sheet codes are negative, while the header's field is unsigned.
        header.code = static_cast<UINT>(PSN_APPLY);
        SendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
    }

    HWND dialog = nullptr;
    HWND page = nullptr;
};

TEST_F(OptionsPageTest, RecordNamesThePageItsTemplateAndGroup) {
    load();
    host.raise("Opt/Initialise", 0x1234, 0);
    ASSERT_EQ(host.pages.size(), 1u);
    const FakeHost::Page& p = host.pages[0];
    EXPECT_EQ(p.wParam, 0x1234u);
    EXPECT_EQ(p.record.size, static_cast<int>(sizeof(OptionsPageRecord)));
    EXPECT_EQ(p.title, "Parvel");
    EXPECT_EQ(p.group, "Plugins");
    EXPECT_EQ(p.record.templateId, MAKEINTRESOURCEA(IDD_OPTIONS));
    EXPECT_EQ(p.record.instance, parvel::state.moduleInstance);
    EXPECT_EQ(p.record.dialogProc, &parvel::optionsPageProc);
    EXPECT_EQ(p.record.reserved1, 0);
    EXPECT_EQ(p.record.reserved2, nullptr);
    for (INT_PTR word : p.record.reserved3) EXPECT_EQ(word, 0);
}

// A stored 2 ticks the box, but a box knows only on and off, so applying writes 1 back in its
// place.
TEST_F(OptionsPageTest, StoredByteTwoCountsAsOnAndApplyStoresOneOrZero) {
    host.setByte("showIE", 2);
    load();
    EXPECT_EQ(parvel::state.showIE, 2u);
    EXPECT_EQ(parvel::state.notSend, 0u);
    EXPECT_EQ(host.unfreedValues, 0);
    openPage();
    paint();
    EXPECT_TRUE(checked(IDC_SHOW_IE));
    EXPECT_FALSE(checked(IDC_NOT_SEND));

    // Nothing changed: both settings are written all the same, as bytes.
    host.log.clear();
    // A value the page would not leave by itself, so that the check at the end proves the handler
    // set the result.
    SetWindowLongA(page, DWL_MSGRESULT, 77);
    applyPage();
    EXPECT_EQ(host.log, (std::vector<std::string>{"write Parvel/showIE=1 type 1",
                                                  "write Parvel/notSend=0 type 1"}));
    EXPECT_EQ(parvel::state.showIE, 1u);
    EXPECT_EQ(GetWindowLongA(page, DWL_MSGRESULT), PSNRET_NOERROR);
}

TEST_F(OptionsPageTest, StoredFlagsTakeTheLowByteWhateverTheType) {
    // Only the low byte counts: 0x0102 gives 2, 0x0100 gives 0 although the whole number is not
    // zero, and 0x12345601 gives 1.
    struct Row {
        BYTE type;
        DWORD stored;
        DWORD flag;
    } rows[] = {
        {SettingWord, 0x0102, 2},
        {SettingDword, 0x0100, 0},
        {SettingDword, 0x12345601, 1},
        {SettingDeleted, 0x0001, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        // Each row starts from a clean state and calls loadOptions directly, so the host link that
        // load() would otherwise supply is set by hand.
        parvel::resetModuleState();
        parvel::state.link = &host.link();
        host.settings["Parvel/showIE"].type = row.type;
        host.settings["Parvel/showIE"].number = row.stored;
        parvel::loadOptions();
        EXPECT_EQ(parvel::state.showIE, row.flag);
        EXPECT_EQ(host.unfreedValues, 0);
    }
}

TEST_F(OptionsPageTest, AClickMarksThePageChangedAndAPaintShowsTheStoredStateAgain) {
    load();
    openPage();
    paint();
    EXPECT_FALSE(checked(IDC_NOT_SEND));
    win32::userClick(GetDlgItem(page, IDC_NOT_SEND));
    EXPECT_TRUE(checked(IDC_NOT_SEND));
    ASSERT_FALSE(changedMessages.empty());
    // The dialog learns which page changed from the first parameter, the page's own handle.
    EXPECT_EQ(changedMessages.back().first, reinterpret_cast<WPARAM>(page));
    EXPECT_EQ(changedMessages.back().second, 0);

    // Not applied: the next paint puts the stored state back.
    paint();
    EXPECT_FALSE(checked(IDC_NOT_SEND));

    // The paint cleared the box, so this click turns it on again; without it the apply would store
    // 0.
    win32::userClick(GetDlgItem(page, IDC_NOT_SEND));
    applyPage();
    EXPECT_EQ(parvel::state.notSend, 1u);
    EXPECT_EQ(host.settings["Parvel/notSend"].number, 1u);
}

TEST_F(OptionsPageTest, OtherNotificationsChangeNothingAndCloseHidesThePage) {
    load();
    openPage();
    NMHDR header{};
    // A property sheet code other than PSN_APPLY, which is PSN_FIRST - 2, so nothing may be
    // written.
    header.code = static_cast<UINT>(PSN_FIRST - 1);
    host.log.clear();
    SendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
    EXPECT_TRUE(host.log.empty());
    // Shown first, so that the page being hidden afterwards is the work of the close message.
    ShowWindow(page, SW_SHOW);
    SendMessageA(page, WM_CLOSE, 0, 0);
    EXPECT_FALSE(visible(page));
}

}  // namespace
