#pragma once

#include "app/Dialogs.h"
#include "WindowHelpers.h"
#include "settings/ProgramFolder.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

// The other process of the tests that need two: a window of its own that flashes the
// firmware and runs until it is killed. Started as "--flash-until-killed FOLDER FIRMWARE";
// exits 2 when no device was listed, 3 when the flash did not start.
inline int flashUntilKilled(const QString &folderPath, const QString &firmware)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "flash-until-killed";
    char *argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ProgramFolder::setOverride(folderPath);
    Dialogs::setScripted(true);
    TestWindow window;
    // A device plugged a moment ago may still be on its way into the list.
    auto *list = window.findChild<QComboBox *>(QStringLiteral("comboBox_deviceList"));
    if (!QTest::qWaitFor([list] { return list->currentData().isValid(); }, 20000))
        return 2;
    startLocalFlash(window, firmware);
    if (!window.isUpgrading())
        return 3;
    return application.exec();
}

inline bool isFlashChild(int argc, char **argv)
{
    return argc > 3 && qstrcmp(argv[1], "--flash-until-killed") == 0;
}

inline int runFlashChild(char **argv)
{
    return flashUntilKilled(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
}
