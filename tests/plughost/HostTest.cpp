// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/Host.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using plughost::CALLSERVICE_NOTFOUND;
using plughost::Host;

namespace {

// What the hooks below saw, in order. Reset by each test's fixture.
std::vector<std::string> calls;
// A hook gets no context argument, so the test leaves the handle here for hookUnhookingItself to
// find. It must be set before the event is raised. SetUp clears calls but not this.
HANDLE selfUnhooking = nullptr;

// The letter says which hook ran and the number which raise it belonged to, so "A2" is hookA
// during a raise with wParam 2.
int hookA(WPARAM w, LPARAM) {
    calls.push_back("A" + std::to_string(w));
    return 0;
}
int hookB(WPARAM w, LPARAM) {
    calls.push_back("B" + std::to_string(w));
    return 0;
}
// Being a plain function, it has no fixture to ask for the link and reaches the running host
// through Host::current().
int hookUnhookingItself(WPARAM, LPARAM) {
    calls.push_back("self");
    Host::current()->link()->unhookEvent(selfUnhooking);
    return 0;
}
// Turns one change event into a line of text: a byte 1 written for contact 9 reads
// "9:Skin/UseSound=1". The text is built at once, so the log holds no pointer into the writer's
// record. Numbers of any width are read through dwordValue, which works because write() zeroes the
// record first.
int recordChange(WPARAM contact, LPARAM lParam) {
    const auto* write = reinterpret_cast<const SettingWrite*>(lParam);
    std::string value = write->value.type == SettingString
                            ? std::string(write->value.stringValue)
                            : std::to_string(write->value.dwordValue);
    calls.push_back(std::to_string(contact) + ":" + write->module + "/" + write->setting + "=" +
                    value);
    return 0;
}
// Only its address matters: a page record with a null dialogProc is refused, so the valid ones
// need some procedure to point at.
INT_PTR CALLBACK pageProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

// Gives each test a fresh settings file and a host on top of it. The tests talk to the host mostly
// as a plug-in would, through the link's function table, and use the host directly to raise events
// and inspect what it recorded. Member order matters: dir is initialised from temp, so temp has to
// be declared first.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        std::string notice, error;
        store = plughost::SettingsStore::open(dir / "settings.db", &notice, &error);
        ASSERT_TRUE(store) << error;
        host = std::make_unique<Host>(store.get());
        link = host->link();
    }
    void TearDown() override {
        // The host was given a bare pointer to the store, so it has to go before the store does.
        host.reset();
        store.reset();
    }

    // Sends one write through the service as a plug-in does and returns its answer: 0 when stored,
    // 1 when refused. The word overlays the other value members, so a string is passed as its
    // pointer cast to UINT_PTR and read back as stringValue. Contact 0 is the default.
    INT_PTR write(const char* module, const char* name, BYTE type, UINT_PTR word,
                  WPARAM contact = 0) {
        SettingWrite w{};
        w.module = module;
        w.setting = name;
        w.value.type = type;
        w.value.word = word;
        return link->callService(SERVICE_WRITE_SETTING, contact, reinterpret_cast<LPARAM>(&w));
    }
    // Returns 0 and fills value when the setting exists, 1 when it does not. A string it returns
    // is a copy that the caller has to give back through freeVariant.
    INT_PTR get(const char* module, const char* name, SettingValue* value, WPARAM contact = 0) {
        SettingRequest request{module, name, value};
        return link->callService(SERVICE_GET_SETTING, contact, reinterpret_cast<LPARAM>(&request));
    }
    INT_PTR freeVariant(SettingValue* value) {
        return link->callService(SERVICE_FREE_VARIANT, 0, reinterpret_cast<LPARAM>(value));
    }

    testing_support::TempFolder temp{"plughost-host"};
    const fs::path dir = temp.path();
    std::unique_ptr<plughost::SettingsStore> store;
    std::unique_ptr<Host> host;
    // Belongs to the host and is not owned here. A test that builds a new host must fetch it
    // again.
    HostLink* link = nullptr;
};

TEST_F(HostTest, HooksRunInHookOrderAndUnhookByHandle) {
    HANDLE a = link->hookEvent("Test/Event", hookA);
    HANDLE b = link->hookEvent("Test/Event", hookB);
    // Hooking the same function twice makes two registrations with a handle each, so hookA runs
    // twice per raise and either one can be removed alone.
    HANDLE a2 = link->hookEvent("Test/Event", hookA);
    link->hookEvent("Test/Other", hookB);
    ASSERT_TRUE(a && b && a2);
    EXPECT_TRUE(a != b && b != a2);

    // The result is the number of hooks that ran, not something the hooks returned: all three
    // return 0. The hook on Test/Other is not among them.
    EXPECT_EQ(host->raiseEvent("Test/Event", 1, 0), 3);
    EXPECT_EQ(link->unhookEvent(b), 0);
    EXPECT_NE(link->unhookEvent(b), 0);        // already gone
    EXPECT_NE(link->unhookEvent(nullptr), 0);  // never made
    host->raiseEvent("Test/Event", 2, 0);
    // The first raise gives A1, B1, A1 in hooking order. With b gone, the second gives A2 twice.
    EXPECT_EQ(calls, (std::vector<std::string>{"A1", "B1", "A1", "A2", "A2"}));
    EXPECT_EQ(host->raiseEvent("Test/Nobody", 0, 0), 0);
}

TEST_F(HostTest, HookMayUnhookItselfWhileTheEventRuns) {
    // The first raise must still reach hookA after the hook before it has removed itself, so the
    // walk over the hooks has to survive a change to the list. The second raise finds hookA alone,
    // which gives self, A1, A2.
    selfUnhooking = link->hookEvent("Test/Event", hookUnhookingItself);
    link->hookEvent("Test/Event", hookA);
    host->raiseEvent("Test/Event", 1, 0);
    host->raiseEvent("Test/Event", 2, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "A1", "A2"}));
}

TEST_F(HostTest, ServicesByName) {
    EXPECT_EQ(link->callService("No/Such/Service", 0, 0), CALLSERVICE_NOTFOUND);
    // The value is widened from unsigned, so with a 64-bit INT_PTR it is 2147483648 and not the
    // negative number a sign-extended 32-bit value would give.
    EXPECT_EQ(CALLSERVICE_NOTFOUND, static_cast<INT_PTR>(0x80000000u));

    ASSERT_TRUE(link->createService("Test/Twice", [](WPARAM w, LPARAM) { return int(w) * 2; }));
    EXPECT_EQ(link->callService("Test/Twice", 21, 0), 42);
    // A second offer of the name is refused and the first stays.
    EXPECT_EQ(link->createService("Test/Twice", [](WPARAM, LPARAM) { return -1; }), nullptr);
    EXPECT_EQ(link->callService("Test/Twice", 5, 0), 10);
    EXPECT_EQ(link->callService(nullptr, 0, 0), CALLSERVICE_NOTFOUND);
}

TEST_F(HostTest, UnusedTablePositionsAreCallableAndFail) {
    EXPECT_EQ(link->reserved0("x"), nullptr);
    EXPECT_NE(link->reserved1(nullptr), 0);
    EXPECT_NE(link->reserved2(nullptr, 0, 0), 0);
    EXPECT_EQ(link->reserved4("x", nullptr, 0), nullptr);
    EXPECT_EQ(link->reserved7("x", hookA), nullptr);
    EXPECT_NE(link->reserved8(nullptr), 0);
    // The name passed here is a service the host does have, so the 0 and the not-found answer on
    // the next line come from the table positions themselves and not from an unknown name.
    EXPECT_EQ(link->reserved10(SERVICE_GET_SETTING), 0);
    EXPECT_EQ(link->reserved11(SERVICE_GET_SETTING, 0, 0), CALLSERVICE_NOTFOUND);
}

TEST_F(HostTest, GetSettingFillsEachTypeAndReportsMissing) {
    // Each number has the top bit of its type set, so a sign extension on the way would show: 0xAB
    // taken as a signed byte is -85 and would come back with all its upper bits set.
    ASSERT_EQ(write("M", "b", SettingByte, 0xAB), 0);
    ASSERT_EQ(write("M", "w", SettingWord, 0xABCD), 0);
    ASSERT_EQ(write("M", "d", SettingDword, 0xDEADBEEF), 0);
    char text[] = "1|2|Ann|5551234";
    ASSERT_EQ(write("M", "s", SettingString, reinterpret_cast<UINT_PTR>(text)), 0);

    struct Case {
        const char* name;
        BYTE type;
        UINT_PTR word;
    } cases[] = {
        {"b", SettingByte, 0xAB}, {"w", SettingWord, 0xABCD}, {"d", SettingDword, 0xDEADBEEF}};
    for (const Case& c : cases) {
        SettingValue value;
        std::memset(&value, 0xEE, sizeof value);  // stale bytes must not show through
        ASSERT_EQ(get("M", c.name, &value), 0) << c.name;
        EXPECT_EQ(value.type, c.type) << c.name;
        // Compares the full word, not just the bytes the type needs. If only the low byte were
        // filled in, the rest would still hold 0xEE and the comparison with 0xAB would fail.
        EXPECT_EQ(value.word, c.word) << c.name;
    }

    SettingValue value{};
    ASSERT_EQ(get("M", "s", &value), 0);
    ASSERT_EQ(value.type, SettingString);
    EXPECT_STREQ(value.stringValue, text);
    EXPECT_NE(value.stringValue, text);  // a copy of the host's own
    EXPECT_EQ(freeVariant(&value), 0);

    SettingValue missing{};
    EXPECT_EQ(get("M", "nothing", &missing), 1);
    EXPECT_EQ(get("M", "b", &missing, 5), 1);  // another contact's
    EXPECT_EQ(link->callService(SERVICE_GET_SETTING, 0, 0), 1);
    // M/b exists for contact 0, so the 1 can only come from having nowhere to put the value.
    SettingRequest noValue{"M", "b", nullptr};
    EXPECT_EQ(link->callService(SERVICE_GET_SETTING, 0, reinterpret_cast<LPARAM>(&noValue)), 1);
}

TEST_F(HostTest, FreeVariantFreesOnlyWhatTheHostHandedOut) {
    char text[] = "hello";
    ASSERT_EQ(write("M", "s", SettingString, reinterpret_cast<UINT_PTR>(text)), 0);
    SettingValue first{}, second{};
    ASSERT_EQ(get("M", "s", &first), 0);
    ASSERT_EQ(get("M", "s", &second), 0);
    EXPECT_NE(first.stringValue, second.stringValue);
    EXPECT_EQ(host->outstandingCopies(), 2u);

    // Both records now hold the same pointer. Freeing through first ends the host's record of that
    // copy, so kept, which still has the old address, must be refused by looking the pointer up
    // and not by trusting the record.
    SettingValue kept = first;  // a plug-in's copy of the record
    EXPECT_EQ(freeVariant(&first), 0);
    EXPECT_EQ(freeVariant(&kept), 1);   // the same string again: refused, no double free
    EXPECT_EQ(freeVariant(&first), 1);  // and through the cleared record
    SettingValue foreign{};
    foreign.type = SettingString;
    // This points at the test's own array on the stack, which the host never allocated. Releasing
    // it would corrupt memory, so an unknown pointer has to be refused.
    foreign.stringValue = text;
    EXPECT_EQ(freeVariant(&foreign), 1);
    EXPECT_EQ(freeVariant(nullptr), 1);
    SettingValue byte{};
    byte.type = SettingByte;
    // A number carries no memory, so freeing it succeeds and does nothing. The count stays at 1:
    // two copies handed out, one given back.
    EXPECT_EQ(freeVariant(&byte), 0);
    EXPECT_EQ(host->outstandingCopies(), 1u);
    // The unfreed one is freed with the host (the sanitizer build sees a leak otherwise).
}

TEST_F(HostTest, EveryWriteRaisesSettingChangedWithContactAndRecord) {
    link->hookEvent(EVENT_SETTING_CHANGED, recordChange);
    write("Skin", "UseSound", SettingByte, 0);
    write("Skin", "UseSound", SettingByte, 0);  // unchanged value: still raised
    write("Skin", "UseSound", SettingByte, 1, 9);
    char name[] = "Ann";
    write("Parvel", "contact1", SettingString, reinterpret_cast<UINT_PTR>(name));
    EXPECT_EQ(calls, (std::vector<std::string>{"0:Skin/UseSound=0", "0:Skin/UseSound=0",
                                               "9:Skin/UseSound=1", "0:Parvel/contact1=Ann"}));

    // Refused writes store nothing and raise nothing.
    calls.clear();
    // The four refused cases are a type of 3, a string with a null pointer, an empty module name
    // and no record at all.
    EXPECT_EQ(write("Skin", "UseSound", 3, 1), 1);
    EXPECT_EQ(write("Skin", "UseSound", SettingString, 0), 1);
    EXPECT_EQ(write("", "UseSound", SettingByte, 1), 1);
    EXPECT_EQ(link->callService(SERVICE_WRITE_SETTING, 0, 0), 1);
    EXPECT_TRUE(calls.empty());
    // Contact 0 still has the 0 written at the start. The 1 above went to contact 9, which is a
    // separate setting.
    EXPECT_EQ(store->get(0, "Skin", "UseSound")->number, 0u);
}

TEST_F(HostTest, DeleteSetting) {
    write("M", "b", SettingByte, 1);
    SettingRequest request{"M", "b", nullptr};
    EXPECT_EQ(link->callService(SERVICE_DELETE_SETTING, 0, reinterpret_cast<LPARAM>(&request)), 0);
    EXPECT_EQ(link->callService(SERVICE_DELETE_SETTING, 0, reinterpret_cast<LPARAM>(&request)), 1);
    SettingValue value{};
    EXPECT_EQ(get("M", "b", &value), 1);
}

// Writes the store refused, and a batch's writes when it did not commit, are kept for the
// user to hear of, by contact, module and name. Deleting nothing is no failure.
TEST_F(HostTest, WritesTheStoreDidNotKeepAreListedByModuleAndName) {
    // The store is opened again on the same file with a clock of the test's own. Its wait function
    // only moves now forward, so waiting for a lock takes no real time and can be measured
    // exactly.
    host.reset();
    store.reset();
    int64_t now = 0;
    std::string notice, error;
    store = plughost::SettingsStore::open(dir / "settings.db", &notice, &error,
                                          {[&now] { return now; }, [&now](int ms) { now += ms; }});
    ASSERT_TRUE(store) << error;
    host = std::make_unique<Host>(store.get());
    // The earlier link belonged to the host just destroyed.
    link = host->link();

    host->beginSettingsBatch(1000);
    EXPECT_EQ(write("Parvel", "notSend", SettingByte, 1), 0);
    host->endSettingsBatch();
    SettingRequest nothing{"Parvel", "absent", nullptr};
    EXPECT_EQ(link->callService(SERVICE_DELETE_SETTING, 0, reinterpret_cast<LPARAM>(&nothing)), 1);
    EXPECT_TRUE(host->failedWrites().empty());

    sqlite3* foreign = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "settings.db").c_str(), &foreign), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once on a second connection. While it is held,
    // the store's own writes can only wait and then give up.
    ASSERT_EQ(sqlite3_exec(foreign, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Back to zero, so the check after the batch measures only the waiting done in this one.
    now = 0;
    host->beginSettingsBatch(1000);
    EXPECT_EQ(write("Parvel", "showIE", SettingByte, 1, 7), 1);
    SettingRequest request{"Parvel", "notSend", nullptr};
    // The answer is 1 both for a delete that found nothing and for one the store could not carry
    // out. Only failedWrites() tells them apart.
    EXPECT_EQ(link->callService(SERVICE_DELETE_SETTING, 0, reinterpret_cast<LPARAM>(&request)), 1);
    host->endSettingsBatch();
    // Two operations fail here. Had each waited its own 1000, now would be about 2000.
    EXPECT_LT(now, 1010);  // one deadline for the batch
    // Closing the connection rolls back its open transaction and lets go of the lock.
    sqlite3_close(foreign);

    const auto& failed = host->failedWrites();
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].contact, 7);
    EXPECT_EQ(failed[0].module + "/" + failed[0].name, "Parvel/showIE");
    EXPECT_EQ(failed[1].module + "/" + failed[1].name, "Parvel/notSend");
    EXPECT_NE(failed[0].reason.find("locked"), std::string::npos) << failed[0].reason;
    SettingValue value{};
    EXPECT_EQ(get("Parvel", "notSend", &value), 0);  // still there
}

TEST_F(HostTest, MenuItemsAreCopiedCheckedAndOrderedByPosition) {
    std::string text = "Send &Parvel", service = "Parvel/SendSMS";
    MenuItemRecord item{};
    item.size = 40;
    item.menuText = text.c_str();
    // As a signed int this is -2147483647, so the item sorts ahead of position 10. Compared as
    // unsigned it would be 2147483649 and come last.
    item.position = static_cast<int>(0x80000001u);
    item.icon = reinterpret_cast<HICON>(0x1234);
    item.service = service.c_str();
    // This service answers non-zero for success and 0 for refusal, the reverse of the settings
    // services.
    EXPECT_NE(link->callService(SERVICE_ADD_MAIN_MENU_ITEM, 0, reinterpret_cast<LPARAM>(&item)), 0);
    MenuItemRecord later{};
    later.size = 40;
    later.menuText = "Later";
    later.position = 10;
    link->callService(SERVICE_ADD_MAIN_MENU_ITEM, 0, reinterpret_cast<LPARAM>(&later));
    MenuItemRecord wrongSize = later;
    // Only the size differs from an accepted record, so the size alone causes the refusal.
    wrongSize.size = 36;
    EXPECT_EQ(
        link->callService(SERVICE_ADD_MAIN_MENU_ITEM, 0, reinterpret_cast<LPARAM>(&wrongSize)), 0);
    EXPECT_EQ(link->callService(SERVICE_ADD_MAIN_MENU_ITEM, 0, 0), 0);

    text = "changed after";  // the host kept its own copy
    service.clear();
    auto items = host->menuItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, "Send &Parvel");
    EXPECT_EQ(items[0].service, "Parvel/SendSMS");
    EXPECT_EQ(items[0].position, -2147483647);
    EXPECT_EQ(items[0].icon, reinterpret_cast<HICON>(0x1234));
    EXPECT_EQ(items[1].text, "Later");
    // The second record left its service pointer null, and that is kept as an empty string.
    EXPECT_EQ(items[1].service, "");
}

TEST_F(HostTest, OptionsPagesAreTakenOnlyFromTheOpenDialog) {
    OptionsPageRecord page{};
    page.size = 60;
    page.title = "Parvel";
    page.group = "Plugins";
    // MAKEINTRESOURCEA packs the number 105 into a pointer. It is not the address of a string, so
    // the host must not copy it as text.
    page.templateId = MAKEINTRESOURCEA(105);
    page.instance = reinterpret_cast<HINSTANCE>(0x77);
    page.dialogProc = pageProc;
    auto add = [&](WPARAM handle, const OptionsPageRecord& record) {
        return link->callService(SERVICE_ADD_OPTIONS_PAGE, handle,
                                 reinterpret_cast<LPARAM>(&record));
    };
    EXPECT_EQ(add(0, page), 1);  // no dialog open

    std::vector<plughost::OptionsPage> pages;
    WPARAM handle = host->beginOptionsSession(&pages);
    EXPECT_EQ(add(handle + 1, page), 1);
    OptionsPageRecord bad = page;
    bad.size = 56;
    EXPECT_EQ(add(handle, bad), 1);
    // Starts again from the good record so that each refusal has one cause.
    bad = page;
    bad.dialogProc = nullptr;
    EXPECT_EQ(add(handle, bad), 1);
    EXPECT_EQ(add(handle, page), 0);
    OptionsPageRecord named = page;
    named.templateId = "PAGE";
    named.group = nullptr;
    EXPECT_EQ(add(handle, named), 0);
    host->endOptionsSession();
    EXPECT_EQ(add(handle, page), 1);  // a handle kept from a closed dialog

    // Seven adds were tried and two accepted. The refused ones must leave no trace in the list.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].title, "Parvel");
    EXPECT_EQ(pages[0].group, "Plugins");
    // Compared as a pointer, because reading it as a string would go to address 105. The page
    // named "PAGE" is compared by its text instead.
    EXPECT_EQ(pages[0].templateName(), MAKEINTRESOURCEA(105));
    EXPECT_EQ(pages[0].instance, reinterpret_cast<HINSTANCE>(0x77));
    EXPECT_STREQ(pages[1].templateName(), "PAGE");
    EXPECT_EQ(pages[1].group, "");
}

TEST_F(HostTest, RegistrationsAreCountedToTheirOwnerAndRemovedWithIt) {
    {
        Host::OwnerScope scope(*host, 3);
        link->hookEvent("Test/Event", hookA);
        link->createService("Owned/Service", [](WPARAM, LPARAM) { return 7; });
        // A service that registers while it runs does so for its own plug-in.
        link->createService("Owned/Registrar", [](WPARAM, LPARAM) {
            Host::current()->link()->hookEvent("Test/Late", hookB);
            return 0;
        });
    }
    // Called after the scope has ended, so the hook on Test/Late is counted to plug-in 3 only
    // because the host switches to the service's owner while it runs.
    link->callService("Owned/Registrar", 0, 0);
    EXPECT_EQ(host->servicesOf(3), (std::vector<std::string>{"Owned/Service", "Owned/Registrar"}));
    EXPECT_EQ(host->hooksOf(3), (std::vector<std::string>{"Test/Event", "Test/Late"}));
    EXPECT_TRUE(host->hooksOf(plughost::kHostOwner).empty());

    host->removeOwnedBy(3);
    EXPECT_EQ(link->callService("Owned/Service", 0, 0), CALLSERVICE_NOTFOUND);
    EXPECT_EQ(host->raiseEvent("Test/Event", 0, 0), 0);
    // The host's own services have another owner and must survive the removal.
    EXPECT_TRUE(host->hasService(SERVICE_GET_SETTING));
}

}  // namespace
