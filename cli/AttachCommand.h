#pragma once

#include "flash/FlashLog.h"
#include "flash/FlashRun.h"
#include "session/FlowEnd.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <optional>

class Console;

// kestrelup-cli attach: follows the flash that runs on this machine from its flash log,
// from its first record (device, file, progress, outcome), and finishes as that flash
// ends, with the status its own front end gives for the program's outcome. 5 when no
// flash runs; 6 when one runs whose log this user cannot read (another user's).
class AttachCommand : public QObject
{
    Q_OBJECT

public:
    AttachCommand(bool json, Console &console, const QString &logPath, const QString &lockPath,
                  QObject *parent = nullptr);

    void start();

    static QString noFlashText();
    static QString otherUserText(const QString &user);
    static QString followingText(const FlashLog::Header &header);

signals:
    void finished(int status);

private:
    void outcome(FlowEnd::Kind kind, const QString &text);
    void awaitLockRelease();
    void finish();
    void takeVerdict();
    void refuse(int status, const char *reason, const QString &text);
    bool lockHeld() const;

    bool m_json;
    Console &m_console;
    QString m_logPath;
    QString m_lockPath;
    FlashRun m_run;
    QJsonObject m_facts;
    std::optional<FlowEnd::Kind> m_kind;
    QString m_text;
    bool m_finished = false;
    // After the program's outcome its front end waits for the device: so do we.
    QTimer m_lockPoll;
    QElapsedTimer m_lockWait;
};
