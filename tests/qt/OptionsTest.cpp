// SPDX-License-Identifier: GPL-2.0-or-later
// The host's desktop window: its main menu from the plug-ins' items, and the options dialog
// with the plug-in's page embedded and the host's own Sounds page.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <fstream>

#include "host/HostLink.h"
#include "parvel/Plugin.h"
#include "plughost/desktop/OptionsWindow.h"
#include "plughost/desktop/SoundsPage.h"
#include "tests/qt/DesktopFixture.h"

namespace {

// Fixture that drives the options dialog as a user would and then looks for the outcome in up to
// three places: the check box on the page, the setting in the store, and the plug-in's live
// `parvel::state`. A test loads the plug-in first, then opens the dialog and selects a page,
// because `box` searches just the page that is current.
class DesktopOptions : public DesktopTest {
protected:
    // A page that can't be selected is an EXPECT, since gtest's ASSERT macros return without a
    // value and can't stand in a function that returns a pointer. The test therefore runs on with
    // whatever page is current.
    plughost::OptionsWindow* openParvelPage() {
        plughost::OptionsWindow* options = desktop->openOptions();
        EXPECT_TRUE(options->selectPage("Plugins/Parvel"));
        return options;
    }
    // The text must match exactly. The result is null when the current page has no such box.
    QCheckBox* box(plughost::OptionsWindow* options, const QString& text) {
        for (QCheckBox* b : options->currentPage()->findChildren<QCheckBox*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // An empty optional means the setting was never written, which is not the same as a stored 0;
    // the Cancel and Escape tests rest on that difference.
    std::optional<uint32_t> stored(const char* module, const char* name) {
        auto value = store->get(0, module, name);
        if (!value) return std::nullopt;
        return value->number;
    }
};

TEST_F(DesktopOptions, TheMainMenuCarriesThePluginsItemWithItsIcon) {
    loadPlugin(operatorIni(10));
    EXPECT_EQ(FindWindowA(HOST_WINDOW_CLASS, HOST_WINDOW_TITLE), mainWindow->handle());
    QList<QAction*> actions = desktop->mainMenu()->actions();
    ASSERT_GE(actions.size(), 1);
    // The access key is kept; the icon is the module's 16 by 16 icon.
    EXPECT_EQ(actions[0]->text(), "Send &Parvel");
    // QIcon may give a smaller pixmap than asked for but doesn't enlarge one, so the size check
    // below also catches an icon that is too small.
    QPixmap icon = actions[0]->icon().pixmap(16, 16);
    ASSERT_FALSE(icon.isNull());
    QImage image = icon.toImage();
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);  // a transparent corner
    EXPECT_NE(menuAction("&Options..."), nullptr);
}

TEST_F(DesktopOptions, OkStoresBothFlagsAndTheReopenedPageShowsThem) {
    loadPlugin(operatorIni(10));
    auto* options = openParvelPage();
    QCheckBox* showIe = box(options, "Show IE window");
    QCheckBox* notSend = box(options, "Don't send message");
    ASSERT_TRUE(showIe && notSend);
    EXPECT_FALSE(showIe->isChecked());
    EXPECT_FALSE(notSend->isChecked());
    // `click()` also emits `clicked`, as a real press does; `setChecked()` would emit just
    // `toggled`.
    showIe->click();
    notSend->click();
    options->accept();

    EXPECT_EQ(stored("Parvel", "showIE"), 1u);
    EXPECT_EQ(stored("Parvel", "notSend"), 1u);
    EXPECT_EQ(parvel::state.showIE, 1u);
    EXPECT_EQ(parvel::state.notSend, 1u);

    // The boxes are looked up again after reopening rather than reused from the dialog that was
    // accepted.
    options = openParvelPage();
    EXPECT_TRUE(box(options, "Show IE window")->isChecked());
    EXPECT_TRUE(box(options, "Don't send message")->isChecked());
}

TEST_F(DesktopOptions, CancelKeepsWhatWasStored) {
    loadPlugin(operatorIni(10));
    auto* options = openParvelPage();
    box(options, "Show IE window")->click();
    options->reject();
    // Nothing at all may be written: a stored 0 would fail here too.
    EXPECT_EQ(stored("Parvel", "showIE"), std::nullopt);
    EXPECT_EQ(parvel::state.showIE, 0u);
    // The next dialog shows the stored state, not the abandoned click.
    EXPECT_FALSE(box(openParvelPage(), "Show IE window")->isChecked());
}

struct SoundEvent {
    WPARAM wParam;
    std::string path;
};
// Global because the hook is a plain function pointer and can carry no context; the test clears it
// before hooking.
std::vector<SoundEvent> soundEvents;

int recordSound(WPARAM wParam, LPARAM lParam) {
    // The path is copied into a string, so the record doesn't depend on the sender's buffer after
    // the call. `lParam` must point to a terminated narrow string.
    soundEvents.push_back({wParam, reinterpret_cast<const char*>(lParam)});
    return 0;
}

TEST_F(DesktopOptions, TheSoundsPageSwitchesTheHostsSoundAndPlaysItsFiles) {
    // The files are made before the dialog opens, and b before a, so that creation order can't
    // pass for name order. A few bytes are enough, since the hook records the path and decodes
    // nothing.
    std::ofstream(folder / "sounds" / "b-ring.wav") << "RIFF";
    std::ofstream(folder / "sounds" / "a-beep.ogg") << "OggS";
    std::filesystem::create_directories(folder / "sounds" / "not-a-sound");
    loadPlugin(operatorIni(10));
    soundEvents.clear();
    HANDLE hook = host->hookEvent(EVENT_SOUND_PLAYING, &recordSound);

    auto* options = desktop->openOptions();
    ASSERT_TRUE(options->selectPage("Sounds"));
    plughost::SoundsPage* sounds = options->soundsPage();
    // A switch never set is on.
    EXPECT_TRUE(sounds->soundSwitch()->isChecked());
    ASSERT_EQ(sounds->files()->count(), 2);  // files only, in name order
    EXPECT_EQ(sounds->files()->item(0)->text(), "a-beep.ogg");

    // Row 1 is b-ring.wav, because a-beep.ogg sorts first into row 0; the path expected below
    // follows from this.
    sounds->files()->setCurrentRow(1);
    EXPECT_TRUE(sounds->play(plughost::SoundsPage::PlayAs::Preview));
    EXPECT_TRUE(sounds->play(plughost::SoundsPage::PlayAs::Sound));
    ASSERT_EQ(soundEvents.size(), 2u);
    EXPECT_EQ(soundEvents[0].wParam, 1u);  // a preview plays whatever the switch says
    EXPECT_EQ(soundEvents[1].wParam, 0u);
    EXPECT_EQ(soundEvents[0].path, (folder / "sounds" / "b-ring.wav").string());

    // The switch started on, so one click turns it off and `apply()` must store an explicit 0.
    sounds->soundSwitch()->click();
    options->apply();
    EXPECT_EQ(stored(HOST_SOUND_MODULE, HOST_SOUND_SETTING), 0u);
    host->unhookEvent(hook);
}

// What a media binding reports, as the test's own "plug-in" exports it.
int unheardSounds = 0;
int reportNotPlaying() {
    return 0;
}
int reportNoFailures() {
    return 0;
}
// The reason is written whatever the count is, cut to `size` with its terminator. The count grows
// by one with each call of `soundIntoNothing`.
int reportUnheard(char* reason, int size) {
    std::snprintf(reason, static_cast<std::size_t>(size), "%s", "Connection refused");
    return unheardSounds;
}
// Takes the sound event but plays nothing, so the page finds a hook and has to learn of the
// failure from the count.
int soundIntoNothing(WPARAM, LPARAM) {
    ++unheardSounds;
    return 0;
}

TEST_F(DesktopOptions, TheSoundsPageSaysWhenASoundWasNotHeard) {
    std::ofstream(folder / "sounds" / "ring.wav") << "RIFF";
    loadPlugin(operatorIni(10));
    auto* options = desktop->openOptions();
    ASSERT_TRUE(options->selectPage("Sounds"));
    plughost::SoundsPage* sounds = options->soundsPage();

    // Nothing hooks the sound event: the page says so at once.
    EXPECT_TRUE(sounds->play(plughost::SoundsPage::PlayAs::Preview));
    // `play` returned true although nobody listened: its result doesn't tell whether a sound was
    // heard, the problem text does.
    EXPECT_EQ(sounds->lastSoundProblem(), "No plug-in plays sounds.");

    // The casts to `void*` drop the signatures, so each function must have exactly the one its
    // caller casts back to. An unknown name gives an empty list.
    host->setSymbolFinder([](const char* symbol) -> std::vector<void*> {
        const std::string name = symbol;
        if (name == "mediaBindingBusy") return {reinterpret_cast<void*>(&reportNotPlaying)};
        if (name == "mediaBindingFailures") return {reinterpret_cast<void*>(&reportNoFailures)};
        if (name == "mediaBindingUnheard") return {reinterpret_cast<void*>(&reportUnheard)};
        return {};
    });
    HANDLE hook = host->hookEvent(EVENT_SOUND_PLAYING, &soundIntoNothing);
    EXPECT_TRUE(sounds->play(plughost::SoundsPage::PlayAs::Preview));
    // The report comes later, so events are processed for up to five seconds. Any non-empty text
    // ends the wait, so the second `play` must have cleared the earlier message, or the comparison
    // below would see the old one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sounds->lastSoundProblem().isEmpty(); }, 5000));
    EXPECT_EQ(sounds->lastSoundProblem(),
              "ring.wav was not heard: no sound output could be opened (Connection refused); "
              "start a sound server, or choose an output in the string setting "
              "Wrenfall/audioSink");
    host->unhookEvent(hook);
    host->setSymbolFinder({});
}

}  // namespace

namespace {

TEST_F(DesktopOptions, EnterInAPageIsOkAndEscapeIsCancel) {
    loadPlugin(operatorIni(10));
    auto* options = openParvelPage();
    QCheckBox* showIe = box(options, "Show IE window");
    ASSERT_NE(showIe, nullptr);
    showIe->click();
    // The key goes to the check box, not the dialog, so it has to travel up out of the embedded
    // page to count as Cancel.
    QTest::keyClick(showIe, Qt::Key_Escape);
    EXPECT_FALSE(options->isVisible());
    EXPECT_EQ(stored("Parvel", "showIE"), std::nullopt);

    options = openParvelPage();
    showIe = box(options, "Show IE window");
    // One click gives 1 only if the box starts unchecked. Had Escape kept the first click, this
    // one would turn the flag off again and Enter would not store 1.
    showIe->click();
    QTest::keyClick(showIe, Qt::Key_Return);
    EXPECT_EQ(stored("Parvel", "showIE"), 1u);
}

TEST_F(DesktopOptions, TheMainWindowsColumnsStretchAndItsStatusLineStays) {
    loadPlugin(operatorIni(10));
    desktop->setPlugins({plughost::PluginRow{}});
    QTreeWidget* list = desktop->pluginList();
    desktop->resize(500, 300);
    // The layout must run before the header is measured, here and after the second resize.
    QApplication::processEvents();
    int narrow = list->header()->sectionSize(0);
    desktop->resize(900, 300);
    QApplication::processEvents();
    // The window grew by 400 pixels; the first column must take more than 300 of them.
    EXPECT_GT(list->header()->sectionSize(0), narrow + 300);
    // A menu's empty hint, as hovering an item without one gives, leaves the line as it was.
    QStatusTipEvent hint(QString{});
    // `sendEvent` delivers at once and doesn't take ownership, so the event may live on the stack
    // and the status line can be read straight after.
    QApplication::sendEvent(desktop.get(), &hint);
    EXPECT_EQ(desktop->statusText(), "1 plug-in(s) loaded");
}

}  // namespace
