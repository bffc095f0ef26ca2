#pragma once

#include "app/Dialogs.h"
#include "flash/FlashLog.h"
#include "WindowHelpers.h"
#include "settings/ProgramFolder.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QVector>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A killed child's flashing program runs on in a session of its own, holding the flash
// lock. Call before starting the child: its orphans are then adopted by this process.
inline bool adoptOrphans()
{
    return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
}

// The processes of that command name whose parent is `parent`.
inline QVector<pid_t> childrenNamed(const QByteArray &name, pid_t parent)
{
    QVector<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": comm may itself hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open || line.mid(open + 1, close - open - 1) != name
            || line.mid(close + 2).split(' ').value(1).toInt() != parent)
            continue;
        found << entry.toInt();
    }
    return found;
}

// Ends the adopted programs of that command name, as a power cut would; how many.
// A runner leads its own process group: its flashing program goes with it.
inline int killOrphans(const QByteArray &name)
{
    int killed = 0;
    for (const pid_t pid : childrenNamed(name, getpid()))
        if ((::kill(-pid, SIGKILL) == 0 || ::kill(pid, SIGKILL) == 0) && ::waitpid(pid, nullptr, 0) == pid)
            ++killed;
    return killed;
}

// The flashing programs of that name that a runner of the front end runs.
inline QVector<pid_t> flashingPrograms(const QByteArray &name, pid_t frontEnd)
{
    QVector<pid_t> found;
    for (const pid_t runner : childrenNamed(FlashLog::RunnerName, frontEnd))
        found += childrenNamed(name, runner);
    return found;
}
