#pragma once

// What the window tests do to the window and read from it, the same way in each.
#include "TestProgramFolder.h"
#include "TestWindow.h"

#include "app/Dialogs.h"

#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

// The window's log entries, newest first (see logEntries).
inline QStringList entries(const MainWindow &window)
{
    return logEntries(window.findChild<QTextEdit *>(QStringLiteral("textEdit_info")));
}

// Whether the entry that starts with this text is written in red (the errors).
inline bool isRed(const MainWindow &window, const QString &entryStart)
{
    auto *view = window.findChild<QTextEdit *>(QStringLiteral("textEdit_info"));
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().mid(10).startsWith(entryStart))
            return block.begin().fragment().charFormat().foreground().color() == QColor(Qt::red);
    }
    return false;
}

// The entries without those of a selection's lookup (the version alone, a lookup that
// failed), which come whenever the device is seen again, a flash's return included.
inline QStringList flowEntries(const MainWindow &window)
{
    QStringList kept;
    for (const QString &entry : entries(window)) {
        const bool version = entry.startsWith(QStringLiteral("[当前固件版本:")) && !entry.contains(QLatin1Char('\n'));
        if (!version && !entry.startsWith(QStringLiteral("无法询问升级服务器 ")))
            kept << entry;
    }
    return kept;
}

inline QPushButton *button(const MainWindow &window, const char *name)
{
    return window.findChild<QPushButton *>(QLatin1String(name));
}

// A VELD device tells its version through its flashing program, a moment after it is
// selected; a flow that addresses the device is refused until then.
inline void waitForDeviceRead(const MainWindow &window)
{
    QTRY_VERIFY_WITH_TIMEOUT(!window.session().isReadingFirmware(), 60000);
}

inline void clickLocalUpdate(const MainWindow &window)
{
    waitForDeviceRead(window);
    QTest::mouseClick(button(window, "pushButton_localUpdate"), Qt::LeftButton);
}

inline void clickNetworkUpgrade(const MainWindow &window)
{
    QTest::mouseClick(button(window, "btn_download"), Qt::LeftButton);
}

// A local upgrade of the selected device, its file and confirmation answered in advance.
inline void startLocalFlash(const MainWindow &window, const QString &firmware)
{
    Dialogs::queueFileName(firmware);
    Dialogs::queueAnswer(QMessageBox::Yes);
    clickLocalUpdate(window);
}
