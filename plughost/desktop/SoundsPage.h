// SPDX-License-Identifier: GPL-2.0-or-later
// The host's own options page for sounds: its sound switch ("UseSound" of module "Skin") and
// the sound files of a folder, each of which can be played as the host's sound system plays
// it (Play follows the switch, Preview plays whatever it says).
#pragma once

#include <QWidget>

#include <filesystem>
#include <string>

#include "plughost/SoundReport.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QTimer;

namespace plughost {

class Host;

class SoundsPage : public QWidget {
    Q_OBJECT
public:
    SoundsPage(Host& host, std::filesystem::path folder, QWidget* parent = nullptr);

    // Shows the stored switch again, as the page was when opened.
    void reset();
    // Writes the switch through the host's settings service, so plug-ins hear of it.
    void apply();
    bool changed() const { return changed_; }

    QCheckBox* soundSwitch() const { return useSound_; }
    QListWidget* files() const { return files_; }
    // Raises "Skin/Sounds/Playing" for the selected file; first parameter 1 for a preview.
    bool play(bool preview);
    // Why the last sound was not heard, once known (empty while it plays or when heard).
    QString lastSoundProblem() const;

private:
    Host& host_;
    std::filesystem::path folder_;
    QCheckBox* useSound_;
    QListWidget* files_;
    QLabel* status_;
    QTimer* watch_;
    bool changed_ = false;

    // The last sound is watched until it ends, fails, or goes to no output.
    static constexpr int kWatchIntervalMs = 100;
    static constexpr int kWatchLimitMs = 10000;
    void checkLastSound();
    SoundReport before_;
    std::string lastFile_;
    int watched_ = 0;
};

}  // namespace plughost
