// SPDX-License-Identifier: GPL-2.0-or-later
// Control behaviour the plug-ins rely on, and the notifications each action sends.
#include <cstring>
#include <string>

#include "Testing.h"
#include "WineDifferences.h"

using namespace win32test;

namespace {

// The ids must match controls in the dialog that the fixture supplies. The expected results also
// depend on the styles noted beside them: the sorted combo box reorders what is added, the
// drop-down list has no edit part to type in, and the number style filters typed characters.
constexpr int kName = 1012;      // CBS_DROPDOWN | CBS_SORT
constexpr int kOperator = 1016;  // CBS_DROPDOWNLIST
constexpr int kCode = 1003;      // ES_NUMBER
constexpr int kMessage = 1005;   // ES_MULTILINE
constexpr int kBox = 1017;       // BS_AUTOCHECKBOX
constexpr int kAdd = 1011;
constexpr int kSend = 1002;  // hidden

// Only the pointer travels in the LPARAM, so the string has to stay alive until SendMessage
// returns. Use this one with the A form of a message and wtext with the W form, because the
// receiver reads the characters in the width that the call implies.
LPARAM text(const char* s) {
    return reinterpret_cast<LPARAM>(s);
}
LPARAM wtext(const WCHAR* s) {
    return reinterpret_cast<LPARAM>(s);
}

// ---- Notification sequences ----

struct SequenceCase {
    const char* name;
    // Takes the dialog as an argument because the table is built during static initialisation,
    // before a dialog exists that a lambda could capture.
    std::function<void(HWND dlg)> action;
    // The complete list in order of arrival; an empty list claims that the action sends no command
    // at all.
    std::vector<Notification> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SequenceCase. Without it, a failing case would be shown as the raw bytes of the struct.
void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

class NotificationSequence : public DialogTest,
                             public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(NotificationSequence, MatchesWin32) {
    // Adding "Beta" first makes the two lists differ: the unsorted kOperator holds Beta, Alpha,
    // while the sorted kName holds Alpha, Beta. Two items also make index 1 valid for the cases
    // that select or pick it.
    for (const char* s : {"Beta", "Alpha"}) {
        SendDlgItemMessageA(dlg, kOperator, CB_ADDSTRING, 0, text(s));
        SendDlgItemMessageA(dlg, kName, CB_ADDSTRING, 0, text(s));
    }
    // Drops whatever filling the lists may have recorded, so that the comparison covers the action
    // alone.
    recorder.commands.clear();
    GetParam().action(dlg);
    // Compares whole vectors, so an extra, missing or reordered notification fails the case.
    EXPECT_EQ(recorder.commands, GetParam().expected);
}

// Each action starts from the state MatchesWin32 prepares: two items in both combo boxes and
// nothing selected by the test. The rows show a split that handlers depend on: combo boxes and
// check boxes stay silent when code changes them, whereas edit controls report a change made by
// code just as they report typing.
const SequenceCase kSequences[] = {
    {"SetCurSelSendsNothing",
     [](HWND d) { SendDlgItemMessageA(d, kOperator, CB_SETCURSEL, 1, 0); },
     {}},
    {"SetCurSelNoneOnDropDownSendsNothing",
     [](HWND d) { SendDlgItemMessageA(d, kName, CB_SETCURSEL, static_cast<WPARAM>(-1), 0); },
     {}},
    {"AddAndDeleteStringSendNothing",
     [](HWND d) {
         // "Carol" sorts last, after Alpha and Beta, so the deletion of index 0 that follows
         // removes "Alpha" and not the string just added.
         SendDlgItemMessageA(d, kName, CB_ADDSTRING, 0, text("Carol"));
         SendDlgItemMessageA(d, kName, CB_DELETESTRING, 0, 0);
     },
     {}},
    {"ComboSetTextSendsNothing", [](HWND d) { SetDlgItemTextA(d, kName, "Zed"); }, {}},
    {"UserPickSendsSelChangeThenSelEndOk",
     [](HWND d) { userPickItem(GetDlgItem(d, kOperator), 1); },
     {{kOperator, CBN_SELCHANGE}, {kOperator, CBN_SELENDOK}}},
    {"ReplaceSelSendsChange",
     [](HWND d) { SendDlgItemMessageW(d, kMessage, EM_REPLACESEL, FALSE, wtext(WIDE("hi"))); },
     {{kMessage, EN_UPDATE}, {kMessage, EN_CHANGE}}},
    {"SetTextOfEditSendsChange",
     [](HWND d) { SetDlgItemTextW(d, kCode, WIDE("123")); },
     {{kCode, EN_UPDATE}, {kCode, EN_CHANGE}}},
    {"EmptyReplaceOfEmptySelectionSendsNothing",
     [](HWND d) { SendDlgItemMessageW(d, kMessage, EM_REPLACESEL, FALSE, wtext(WIDE(""))); },
     {}},
    {"TypingSendsChangePerCharacter",
     [](HWND d) { userTypeText(GetDlgItem(d, kCode), WIDE("12")); },
     {{kCode, EN_UPDATE}, {kCode, EN_CHANGE}, {kCode, EN_UPDATE}, {kCode, EN_CHANGE}}},
    {"TypingPastTheLimitSendsMaxText",
     [](HWND d) {
         // With a limit of 1, the "1" is accepted and gives the first update and change pair; the
         // "2" is refused and gives the remaining three notifications.
         SendDlgItemMessageA(d, kCode, EM_LIMITTEXT, 1, 0);
         userTypeText(GetDlgItem(d, kCode), WIDE("12"));
     },
     // The refused keystroke is reported as a change too, after EN_MAXTEXT.
     {{kCode, EN_UPDATE},
      {kCode, EN_CHANGE},
      {kCode, EN_MAXTEXT},
      {kCode, EN_UPDATE},
      {kCode, EN_CHANGE}}},
    {"TypingIntoComboEditSendsEditNotifications",
     [](HWND d) { userSetText(GetDlgItem(d, kName), WIDE("Bob")); },
     {{kName, CBN_EDITUPDATE}, {kName, CBN_EDITCHANGE}}},
    {"CheckBoxClickSendsClicked",
     [](HWND d) { userClick(GetDlgItem(d, kBox)); },
     {{kBox, BN_CLICKED}}},
    {"SetCheckSendsNothing",
     [](HWND d) { SendDlgItemMessageA(d, kBox, BM_SETCHECK, BST_CHECKED, 0); },
     {}},
    {"HiddenButtonCannotBeClicked", [](HWND d) { userClick(GetDlgItem(d, kSend)); }, {}},
};

// The case name becomes part of the test name, so it must be unique in the table and contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Controls, NotificationSequence, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// GoogleTest builds a new fixture object for each test, so a handler that one test puts in its
// recorder is not carried over to the next.
class Controls : public DialogTest {};

TEST_F(Controls, CommandCarriesIdCodeAndControlHandle) {
    userClick(item(kAdd));
    // Has to be an ASSERT: with no command recorded, going on would index empty vectors.
    ASSERT_EQ(recorder.commands.size(), 1u);
    EXPECT_EQ(recorder.commands[0], (Notification{kAdd, BN_CLICKED}));
    // Entry n of senders belongs to entry n of commands, which is why both are read at index 0.
    EXPECT_EQ(recorder.senders[0], item(kAdd));
}

// ---- Combo boxes ----

TEST_F(Controls, SortedComboPlacesItemsIgnoringCaseAndKeepsTheSelectedItem) {
    HWND c = item(kName);
    EXPECT_EQ(SendMessageA(c, CB_ADDSTRING, 0, text("bob")), 0);
    EXPECT_EQ(SendMessageA(c, CB_ADDSTRING, 0, text("Carol")), 1);
    SendMessageA(c, CB_SETCURSEL, 1, 0);  // Carol
    EXPECT_EQ(SendMessageA(c, CB_ADDSTRING, 0, text("alice")), 0);
    EXPECT_EQ(SendMessageA(c, CB_ADDSTRING, 0, text("Bob")), 1);  // before the equal "bob"
    // Two insertions ahead of Carol have moved the selection from 1 to 3, the list now being
    // alice, Bob, bob, Carol. The selection follows the item, so an index kept from before an
    // insertion may point at another item.
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(itemText(c, 3), WIDE("Carol"));
    EXPECT_EQ(SendMessageA(c, CB_GETCOUNT, 0, 0), 4);
}

TEST_F(Controls, DropDownListAppendsInOrderAndShowsTheSelectedItemAsText) {
    HWND c = item(kOperator);
    EXPECT_EQ(SendMessageW(c, CB_ADDSTRING, 0, wtext(WIDE("Zeta"))), 0);
    EXPECT_EQ(SendMessageW(c, CB_ADDSTRING, 0, wtext(WIDE("Alpha"))), 1);
    // Adding items selects none of them, so a drop-down list has no text until something is
    // selected.
    EXPECT_EQ(windowText(c), WIDE(""));
    SendMessageA(c, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(windowText(c), WIDE("Alpha"));
    // Its text is its selection: WM_SETTEXT answers CB_ERR, a combo box without an edit.
    EXPECT_EQ(SendMessageA(c, WM_SETTEXT, 0, text("Other")), CB_ERR);
    EXPECT_EQ(windowText(c), WIDE("Alpha"));
}

TEST_F(Controls, SetCurSelOutOfRangeOrNoneClearsSelectionAndEditText) {
    HWND c = item(kName);
    SendMessageA(c, CB_ADDSTRING, 0, text("Ann"));
    EXPECT_EQ(SendMessageA(c, CB_SETCURSEL, 0, 0), 0);
    EXPECT_EQ(windowText(c), WIDE("Ann"));
    EXPECT_EQ(SendMessageA(c, CB_SETCURSEL, 5, 0), CB_ERR);
    // The two expected values are the two possible outcomes of index 5 in a one-item list: the
    // selection is cleared, or item 0 stays selected with "Ann" still in the edit part, as checked
    // below.
    EXPECT_DOCUMENTED("SetCurSelOutOfRangeClearsTheSelection", SendMessageA(c, CB_GETCURSEL, 0, 0),
                      CB_ERR, 0);
    EXPECT_DOCUMENTED("SetCurSelOutOfRangeClearsTheSelection", windowText(c), WString(),
                      WString(WIDE("Ann")));
    // Selects item 0 again, so that clearing with -1 starts from a real selection whichever
    // outcome the out-of-range call had.
    SendMessageA(c, CB_SETCURSEL, 0, 0);
    // CB_ERR is also the answer when -1 clears the selection as asked, so this return value alone
    // does not mean failure.
    EXPECT_EQ(SendMessageA(c, CB_SETCURSEL, static_cast<WPARAM>(-1), 0), CB_ERR);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(windowText(c), WIDE(""));
}

TEST_F(Controls, FindStringIsACaseInsensitivePrefixSearchThatWraps) {
    HWND c = item(kOperator);
    for (const char* s : {"Telecom North", "Tel", "Beeline", "tele2"})
        SendMessageA(c, CB_ADDSTRING, 0, text(s));
    // The search starts at the item after start, wraps round, and tries the start item last. For
    // {1, "TEL"} the prefix search skips "Beeline" and stops at item 3, "tele2"; the exact search
    // goes on through 3 and 0 and comes back to item 1, "Tel". An item shorter than the search
    // text does not match, so "Telecom North and more" finds nothing.
    struct {
        int start;
        const char* text;
        LRESULT found;
        LRESULT exact;
    } cases[] = {
        {-1, "tel", 0, 1},  // from the top: the first that begins with it
        {0, "tel", 1, 1},   // after item 0
        {1, "TEL", 3, 1},   // after item 1
        {3, "tel", 0, 1},   // wraps round to the top
        {-1, "beeline", 2, 2},
        {-1, "mts", CB_ERR, CB_ERR},
        {-1, "Telecom North and more", CB_ERR, CB_ERR},
        {7, "bee", 2, CB_ERR},  // a start past the end searches from the top
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(SendMessageA(c, CB_FINDSTRING, static_cast<WPARAM>(k.start), text(k.text)),
                  k.found);
        EXPECT_EQ(SendMessageA(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(k.start), text(k.text)),
                  k.exact);
    }
    EXPECT_EQ(SendMessageA(c, CB_FINDSTRING, static_cast<WPARAM>(-1), text("")), CB_ERR);
}

TEST_F(Controls, DeleteStringAdjustsOrDropsTheSelection) {
    HWND c = item(kName);
    for (const char* s : {"a", "b", "c"}) SendMessageA(c, CB_ADDSTRING, 0, text(s));
    SendMessageA(c, CB_SETCURSEL, 2, 0);
    // CB_DELETESTRING answers with the number of items left, here 2 of 3, and not with an index.
    EXPECT_EQ(SendMessageA(c, CB_DELETESTRING, 0, 0), 2);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 1);  // still "c"
    // After the first deletion "c" is at index 1 and is still selected, so this call removes the
    // selected item itself. The selection is then dropped instead of moving to a neighbour.
    EXPECT_EQ(SendMessageA(c, CB_DELETESTRING, 1, 0), 1);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(windowText(c), WIDE("c"));  // the edit part keeps its text
    // One item is left, so index 1 is out of range; the call fails and "b" stays for the next
    // deletion.
    EXPECT_EQ(SendMessageA(c, CB_DELETESTRING, 1, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(c, CB_DELETESTRING, 0, 0), 0);
    EXPECT_EQ(SendMessageA(c, CB_SETCURSEL, 0, 0), CB_ERR);  // an empty list selects nothing
    // The list is filled and selected again so that the reset has both an item and a selection to
    // remove.
    SendMessageA(c, CB_ADDSTRING, 0, text("x"));
    SendMessageA(c, CB_SETCURSEL, 0, 0);
    EXPECT_DOCUMENTED("ResetContentReturnsOkay", SendMessageA(c, CB_RESETCONTENT, 0, 0), CB_OKAY,
                      1);
    EXPECT_EQ(SendMessageA(c, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR);
}

TEST_F(Controls, ComboLimitBindsTypingButNotCode) {
    HWND c = item(kName);
    SendMessageA(c, CB_LIMITTEXT, 3, 0);
    // Input that is cut still counts as success: the call returns true although only "Ale" of
    // "Alexander" went in.
    EXPECT_TRUE(userSetText(c, WIDE("Alexander")));
    EXPECT_EQ(windowText(c), WIDE("Ale"));
    SetWindowTextA(c, "Alexander");
    EXPECT_EQ(windowText(c), WIDE("Alexander"));
    EXPECT_EQ(SendMessageA(item(kOperator), CB_LIMITTEXT, 3, 0), TRUE);  // always TRUE
}

TEST_F(Controls, TypingIntoTheEditPartLeavesNoSelection) {
    HWND c = item(kName);
    SendMessageA(c, CB_ADDSTRING, 0, text("Ann"));
    SendMessageA(c, CB_SETCURSEL, 0, 0);
    // "Annie" begins with the selected "Ann", yet the selection is dropped. After typing, a
    // handler has to read the window text, because CB_GETCURSEL no longer names an item.
    userSetText(c, WIDE("Annie"));
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(windowText(c), WIDE("Annie"));
}

TEST_F(Controls, UserPickSelectsBeforeTheHandlerRuns) {
    HWND c = item(kName);
    SendMessageA(c, CB_ADDSTRING, 0, text("Ann"));
    SendMessageA(c, CB_ADDSTRING, 0, text("Bob"));
    // -2 is neither an index nor CB_ERR, so the check below fails if the handler never runs.
    LRESULT seen = -2;
    WString seenText;
    // The handler captures locals by reference, so it is valid only while this test body runs.
    recorder.onCommand = [&](HWND d, int id, int code) {
        // Waits for the later of the two notifications that a pick sends, and reads both index and
        // text from inside it, as a real handler would.
        if (id == kName && code == CBN_SELENDOK) {
            seen = SendDlgItemMessageA(d, kName, CB_GETCURSEL, 0, 0);
            seenText = windowText(GetDlgItem(d, kName));
        }
    };
    EXPECT_TRUE(userPickItem(c, 1));
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(seenText, WIDE("Bob"));
    // The list has items 0 and 1, so picking 2 is refused and the earlier pick stays.
    EXPECT_FALSE(userPickItem(c, 2));
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 1);
}

// ---- Edit controls ----

TEST_F(Controls, NumberEditTakesOnlyTypedDigitsUpToItsLimit) {
    HWND e = item(kCode);
    SendMessageA(e, EM_LIMITTEXT, 3, 0);
    // The letter, the minus and the space are dropped by the digits-only style, leaving 9, 5 and
    // 1. The 7 is a digit, but it would be the fourth with a limit of 3.
    userTypeText(e, WIDE("9a5-1 7"));
    EXPECT_EQ(windowText(e), WIDE("951"));
    // Code is not bound by the limit or the digits-only style.
    SetWindowTextW(e, WIDE("12345abc"));
    EXPECT_EQ(windowText(e), WIDE("12345abc"));
    EXPECT_EQ(SendMessageA(e, EM_GETLIMITTEXT, 0, 0), 3);
    SendMessageA(e, EM_LIMITTEXT, 0, 0);  // 0: as good as no limit
    EXPECT_GE(SendMessageA(e, EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE);
}

TEST_F(Controls, SetSelAndReplaceSelCutTheEndAndTheHandlerSeesItAtOnce) {
    // The message counter's rule: on every change, cut what is past the limit; the cut is
    // itself a change, so the handler runs again, nested, before the first call returns.
    constexpr int kMax = 5;
    std::vector<size_t> lengthsSeen;
    recorder.onCommand = [&](HWND d, int id, int code) {
        // Each change also sends EN_UPDATE; without this filter every length would be recorded
        // twice and the cut would start from the wrong notification.
        if (id != kMessage || code != EN_CHANGE) return;
        WCHAR buffer[500];
        UINT length = GetDlgItemTextW(d, kMessage, buffer, 500);
        // Recorded before the cut, so the length seen by the outer call comes ahead of the one
        // seen by the nested call.
        lengthsSeen.push_back(length);
        if (length > kMax) {
            // Pasting XYZ at position 2 gives "abXYZcd", length 7. Selecting from 7 to 5 covers
            // the last two characters, and replacing them with nothing leaves 5. The nested call
            // then finds 5, which is not above kMax, and this ends the recursion.
            SendDlgItemMessageW(d, kMessage, EM_SETSEL, length, kMax);
            SendDlgItemMessageW(d, kMessage, EM_REPLACESEL, FALSE, wtext(WIDE("")));
        }
    };
    HWND e = item(kMessage);
    SetWindowTextW(e, WIDE("abcd"));
    SendMessageW(e, EM_SETSEL, 2, 2);
    userSetText(e, WIDE("abcd"));
    // Puts the caret back at 2, so that the paste lands in the middle wherever the previous step
    // left it.
    SendMessageW(e, EM_SETSEL, 2, 2);
    SendMessageW(e, EM_REPLACESEL, FALSE, wtext(WIDE("XYZ")));  // pasted in the middle
    EXPECT_EQ(windowText(e), WIDE("abXYZ"));                    // the end is cut, not the paste
    // The paste of the same text changed nothing, so it told nothing.
    EXPECT_EQ(lengthsSeen, (std::vector<size_t>{4, 7, 5}));
}

TEST_F(Controls, SelectionRangesFollowWin32) {
    HWND e = item(kMessage);
    SetWindowTextW(e, WIDE("hello"));
    DWORD start = 99, end = 99;
    // The rows run in order on one control, and {-1, 0} depends on the row before it having left
    // the caret at 5. For the other rows, each end is read as unsigned, clipped to the length 5,
    // and then the two are put in order: in {-5, 2} the first end is 4294967291, which clips to 5,
    // giving 2 to 5.
    struct {
        int from;
        int to;
        DWORD start;
        DWORD end;
    } cases[] = {
        {1, 3, 1, 3},
        {4, 2, 2, 4},   // start after end: the lower value starts the selection
        {0, -1, 0, 5},  // everything
        {2, 99, 2, 5},  // past the end: to the end
        {99, 99, 5, 5},
        {-1, 0, 5, 5},  // -1 deselects, the caret stays at the previous end
        // Both ends are unsigned: any other negative value is past the end.
        {3, -5, 3, 5},
        {-5, 2, 2, 5},
        {5, -5, 5, 5},  // the cut with a negative limit: from the end, nothing
        {-2, -3, 5, 5},
        {static_cast<int>(0x80000000u), 1, 1, 5},
    };
    for (const auto& k : cases) {
        SendMessageW(e, EM_SETSEL, static_cast<WPARAM>(k.from), static_cast<LPARAM>(k.to));
        // EM_GETSEL reports the range twice, through the pointers and packed into the low and high
        // words of the result. The packed form holds 16 bits for each end, which is enough for
        // this short text.
        LRESULT packed = SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                                      reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, k.start) << k.from << "," << k.to;
        EXPECT_EQ(end, k.end) << k.from << "," << k.to;
        EXPECT_EQ(packed, MAKELONG(k.start, k.end));
    }
}

TEST_F(Controls, ReplaceSelPastTheEndAppendsAndNegativeLimitsBindNothing) {
    HWND e = item(kMessage);
    SetWindowTextW(e, WIDE("hello"));
    // Both ends clip to the length 5, leaving an empty selection at the end, so the replacement is
    // appended.
    SendMessageW(e, EM_SETSEL, 99, 99);
    SendMessageW(e, EM_REPLACESEL, FALSE, wtext(WIDE("X")));
    EXPECT_EQ(windowText(e), WIDE("helloX"));
    // The operator file may give a negative limit: as an unsigned count it limits nothing.
    for (int limit : {-1, -5}) {
        SCOPED_TRACE(limit);
        SendMessageW(e, EM_LIMITTEXT, static_cast<WPARAM>(limit), 0);
        // Compared as 32-bit values, because a negative int is sign-extended in a 64-bit WPARAM
        // whereas the expected limit is a DWORD: -5 reads back as 0xFFFFFFFB.
        EXPECT_EQ(static_cast<DWORD>(SendMessageW(e, EM_GETLIMITTEXT, 0, 0)),
                  static_cast<DWORD>(limit));
        SetWindowTextW(e, WIDE("ab"));
        SendMessageW(e, EM_SETSEL, 2, 2);
        userTypeText(e, WIDE("cd"));
        EXPECT_EQ(windowText(e), WIDE("abcd"));
        // The message counter's cut at a negative limit: from the end to the end, nothing.
        SendMessageW(e, EM_SETSEL, 4, static_cast<LPARAM>(limit));
        SendMessageW(e, EM_REPLACESEL, FALSE, wtext(WIDE("")));
        EXPECT_EQ(windowText(e), WIDE("abcd"));
    }
}

TEST_F(Controls, TextLimitsAreUnsignedAndZeroMeansTheLargest) {
    // The multi-line kMessage keeps the count as given, with 0 turned into the largest DWORD. The
    // single-line kCode has a ceiling of 0x7FFFFFFE, so -5, read as 0xFFFFFFFB, is stored as that
    // ceiling, and so is 0.
    struct {
        int control;
        int limit;
        DWORD stored;
    } cases[] = {
        {kMessage, 0, 0xFFFFFFFFu},
        {kMessage, -5, 0xFFFFFFFBu},
        {kMessage, 3, 3},
        {kMessage, 0x7FFFFFFF, 0x7FFFFFFFu},
        {kCode, 0, 0x7FFFFFFEu},
        {kCode, -5, 0x7FFFFFFEu},
        {kCode, 0x7FFFFFFF, 0x7FFFFFFEu},
        {kCode, 3, 3},
    };
    for (const auto& k : cases) {
        HWND e = item(k.control);
        SendMessageW(e, EM_LIMITTEXT, static_cast<WPARAM>(k.limit), 0);
        EXPECT_EQ(static_cast<DWORD>(SendMessageW(e, EM_GETLIMITTEXT, 0, 0)), k.stored)
            << k.control << " " << k.limit;
    }
    // A negative limit binds nothing; a text already past a limit loses the replaced selection
    // and takes nothing in its place.
    HWND e = item(kMessage);
    SendMessageW(e, EM_LIMITTEXT, static_cast<WPARAM>(-5), 0);
    SetWindowTextW(e, WIDE("abcdef"));
    SendMessageW(e, EM_SETSEL, 6, 6);
    SendMessageW(e, EM_REPLACESEL, FALSE, wtext(WIDE("XY")));
    EXPECT_EQ(windowText(e), WIDE("abcdefXY"));
    // Lowering the limit does not shorten the text already there: all eight characters of
    // "abcdefXY" stay.
    SendMessageW(e, EM_LIMITTEXT, 3, 0);
    SendMessageW(e, EM_SETSEL, 0, 2);
    // Removing the selected "ab" leaves six characters, still more than the limit of 3, so there
    // is no room for any of "XYZW".
    SendMessageW(e, EM_REPLACESEL, FALSE, wtext(WIDE("XYZW")));
    EXPECT_EQ(windowText(e), WIDE("cdefXY"));
    // The message counter's cut with a negative limit selects nothing, so it changes nothing
    // and raises no change that would run it again.
    recorder.commands.clear();
    // The text is six characters long and -5 read as unsigned lies past its end, so both ends
    // become 6.
    SendMessageW(e, EM_SETSEL, 6, static_cast<LPARAM>(-5));
    SendMessageW(e, EM_REPLACESEL, FALSE, wtext(WIDE("")));
    EXPECT_EQ(windowText(e), WIDE("cdefXY"));
    EXPECT_TRUE(recorder.commands.empty());
}

TEST_F(Controls, MultiLineTypingMakesCrLfAndSingleLineDropsLineBreaks) {
    HWND m = item(kMessage);
    userTypeText(m, WIDE("a\nb"));
    EXPECT_EQ(windowText(m), WIDE("a\r\nb"));
    // The first backspace removes "b" and the second removes the line break.
    userTypeText(m, WIDE("\b\b"));
    EXPECT_EQ(windowText(m), WIDE("a"));  // a backspace takes the CR LF pair as one
    HWND code = item(kCode);
    // The text ends at the first line break; what follows it is lost and not joined on, so the
    // result is "12" and not "1234".
    userSetText(code, WIDE("12\r\n34"));
    EXPECT_EQ(windowText(code), WIDE("12"));
}

TEST_F(Controls, GetDlgItemTextCutsToOneLessThanTheBuffer) {
    SetDlgItemTextW(dlg, kMessage, WIDE("Привет"));
    WCHAR wide[4];
    // Four WCHARs hold three characters and the terminator, and the returned count leaves the
    // terminator out.
    EXPECT_EQ(GetDlgItemTextW(dlg, kMessage, wide, 4), 3u);
    EXPECT_EQ(WString(wide), WIDE("При"));
    // No control has this id. The call returns 0 and also empties the buffer, so the text from the
    // call above does not remain in it.
    EXPECT_EQ(GetDlgItemTextW(dlg, 4242, wide, 4), 0u);
    EXPECT_EQ(wide[0], 0);
}

TEST_F(Controls, GetDlgItemIntReadsOnlyWholeDecimalNumbers) {
    // A value of 0 may be a real zero or a failure, and only translated tells them apart. The
    // range follows isSigned: 4294967295 fits an unsigned reading and one more fails, while a
    // signed reading takes -2147483648 but not 2147483648.
    struct {
        const char* text;
        BOOL isSigned;
        UINT value;
        BOOL translated;
    } cases[] = {
        // Digits up to the first other character; an unsigned reading wraps a minus sign.
        {"", FALSE, 0, FALSE},
        {"95", FALSE, 95, TRUE},
        {"  0095 ", FALSE, 95, TRUE},
        {"12abc", FALSE, 12, TRUE},
        {"abc", FALSE, 0, FALSE},
        {"-5", FALSE, static_cast<UINT>(-5), TRUE},
        {"-5", TRUE, static_cast<UINT>(-5), TRUE},
        {"-2147483648", TRUE, 0x80000000u, TRUE},
        {"+7", FALSE, 7, TRUE},
        {"4294967295", FALSE, 4294967295u, TRUE},
        {"4294967296", FALSE, 0, FALSE},
        {"2147483648", TRUE, 0, FALSE},
        {"-", TRUE, 0, FALSE},
    };
    for (const auto& k : cases) {
        SetDlgItemTextA(dlg, kCode, k.text);
        // 42 is neither TRUE nor FALSE, so the check proves that the call writes the flag on
        // failure as well as on success.
        BOOL translated = 42;
        EXPECT_EQ(GetDlgItemInt(dlg, kCode, &translated, k.isSigned), k.value) << k.text;
        EXPECT_EQ(translated, k.translated) << k.text;
    }
    // The flag pointer may be null, but then this failed conversion looks the same as a text of
    // "0".
    EXPECT_EQ(GetDlgItemInt(dlg, kCode, nullptr, FALSE), 0u);  // the last text, "-"
}

// ---- Buttons ----

TEST_F(Controls, AutoCheckBoxTogglesBeforeTheParentHears) {
    HWND box = item(kBox);
    // -1 is not a check state, so the test fails if the handler never runs.
    LRESULT stateSeen = -1;
    recorder.onCommand = [&](HWND d, int id, int) {
        // Reads the state while the click is still being reported, which shows that a handler gets
        // the new state and must not toggle it itself.
        if (id == kBox) stateSeen = SendDlgItemMessageA(d, kBox, BM_GETCHECK, 0, 0);
    };
    EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    userClick(box);
    EXPECT_EQ(stateSeen, BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg, kBox), static_cast<UINT>(BST_CHECKED));
    userClick(box);
    EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    CheckDlgButton(dlg, kBox, BST_CHECKED);
    EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), BST_CHECKED);
    // A push button has no check state.
    SendMessageA(item(kAdd), BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageA(item(kAdd), BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST_F(Controls, DisabledButtonCannotBeClickedByTheUser) {
    EnableWindow(item(kAdd), FALSE);
    EXPECT_FALSE(userClick(item(kAdd)));
    EXPECT_TRUE(recorder.commands.empty());
    // The same click succeeds once the button is enabled again, so the refusal above came from the
    // disabled state and not from the button or the helper.
    EnableWindow(item(kAdd), TRUE);
    EXPECT_TRUE(userClick(item(kAdd)));
}

}  // namespace
