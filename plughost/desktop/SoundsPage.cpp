// SPDX-License-Identifier: GPL-2.0-or-later
#include "plughost/desktop/SoundsPage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "plughost/Host.h"

namespace plughost {

namespace fs = std::filesystem;

// The folder is read once, here; files added later do not show until a new page is made. Qt's
// parent ownership frees the widgets, so the raw pointers need no delete.
SoundsPage::SoundsPage(Host& host, fs::path folder, QWidget* parent)
    : QWidget(parent), host_(host), folder_(std::move(folder)) {
    auto* layout = new QVBoxLayout(this);
    useSound_ = new QCheckBox(tr("&Enable sounds"), this);
    layout->addWidget(useSound_);
    layout->addWidget(
        new QLabel(tr("Sound files in %1:").arg(QString::fromStdString(folder_.string())), this));
    files_ = new QListWidget(this);
    layout->addWidget(files_, 1);
    auto* buttons = new QHBoxLayout;
    auto* preview = new QPushButton(tr("Pre&view"), this);
    auto* playButton = new QPushButton(tr("&Play"), this);
    buttons->addStretch(1);
    buttons->addWidget(preview);
    buttons->addWidget(playButton);
    layout->addLayout(buttons);
    // What became of the last sound played from here, when it was not heard.
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    watch_ = new QTimer(this);
    watch_->setInterval(kWatchIntervalMs);
    connect(watch_, &QTimer::timeout, this, &SoundsPage::checkLastSound);

    std::vector<fs::path> found;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing: the loop ends
    // and the list keeps what was found so far.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // Only regular files: a pipe or a device would hang the player.
        if (it->is_regular_file(typeError)) found.push_back(it->path());
    }
    // Directory iteration has no defined order, so the paths are sorted for a stable list.
    std::sort(found.begin(), found.end());
    for (const fs::path& file : found) {
        auto* item = new QListWidgetItem(QString::fromStdString(file.filename().string()), files_);
        // The row shows the bare file name; play() takes the full path from this role.
        item->setData(Qt::UserRole, QString::fromStdString(file.string()));
    }
    if (found.empty()) {
        auto* item = new QListWidgetItem(tr("(no sound files)"), files_);
        // Without flags the row is not enabled, which is what play() checks before it uses a path.
        item->setFlags(Qt::NoItemFlags);
    } else {
        files_->setCurrentRow(0);
    }

    reset();
    // clicked comes from the user only, not from setChecked(), so reset() does not mark the page
    // as changed.
    connect(useSound_, &QCheckBox::clicked, this, [this] { changed_ = true; });
    connect(preview, &QPushButton::clicked, this, [this] { play(true); });
    connect(playButton, &QPushButton::clicked, this, [this] { play(false); });
    connect(files_, &QListWidget::itemDoubleClicked, this, [this] { play(false); });
}

void SoundsPage::reset() {
    // A switch never set is on, as the host's sound system treats it.
    useSound_->setChecked(soundSwitchOn(host_.settings()));
    changed_ = false;
}

void SoundsPage::apply() {
    SettingWrite write{};
    write.module = HOST_SOUND_MODULE;
    write.setting = HOST_SOUND_SETTING;
    write.value.type = SettingByte;
    write.value.word = useSound_->isChecked() ? 1 : 0;
    host_.callService(SERVICE_WRITE_SETTING, 0, reinterpret_cast<LPARAM>(&write));
    changed_ = false;
}

// False means that no playable row was selected. True means only that the event was raised;
// whether the sound was heard shows later in status_.
bool SoundsPage::play(bool preview) {
    QListWidgetItem* item = files_->currentItem();
    if (!item || !(item->flags() & Qt::ItemIsEnabled)) return false;
    std::string path = item->data(Qt::UserRole).toString().toStdString();
    status_->clear();
    // Read before the event is raised, so that checkLastSound() can tell this sound's problem from
    // an older one.
    before_ = SoundReport::read(host_);
    lastFile_ = item->text().toStdString();
    const int called = host_.raiseEvent(EVENT_SOUND_PLAYING, preview ? 1 : 0,
                                        reinterpret_cast<LPARAM>(path.c_str()));
    if (called == 0 || !host_.hooked(EVENT_SOUND_PLAYING)) {
        status_->setText(tr("No plug-in plays sounds."));
        return true;
    }
    if (!preview && !soundSwitchOn(host_.settings()))
        status_->setText(tr("Sounds are switched off; Preview plays anyway."));
    // A new sound takes over the watch: the count begins again and start() restarts a timer that
    // is still running.
    watched_ = 0;
    watch_->start();
    return true;
}

QString SoundsPage::lastSoundProblem() const {
    return status_->text();
}

void SoundsPage::checkLastSound() {
    const SoundReport now = SoundReport::read(host_);
    const std::string problem = now.problemSince(before_, lastFile_);
    if (!problem.empty()) status_->setText(QString::fromStdString(problem));
    // The count goes up only while the sound plays without a problem. At 100 ms a tick, the 100th
    // tick gives 100 * 100 = 10000 and ends the watch.
    if (!problem.empty() || !now.playing || ++watched_ * kWatchIntervalMs >= kWatchLimitMs)
        watch_->stop();
}

}  // namespace plughost
