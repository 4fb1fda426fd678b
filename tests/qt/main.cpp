// SPDX-License-Identifier: GPL-2.0-or-later
// The tests share one QApplication, as a desktop program has one. They never need a display:
// without a platform named, the offscreen one is used (test discovery runs without the test's
// environment).
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
