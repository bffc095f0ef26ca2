#pragma once

#include "flash/FlashJob.h"
#include "flash/ProcessLauncher.h"

#include <QObject>
#include <QProcess>
#include <QTimer>

// Asks a flashing program for the firmware version of its device, without waiting:
// finished() comes once, from the event loop, with the version or empty (the program
// could not start, said nothing, or had not ended 30 s after it started; it is then
// killed), and only once the program has ended. Deleting the query kills the program,
// waits for it and tells nothing.
class ToolVersionQuery : public QObject
{
    Q_OBJECT

public:
    explicit ToolVersionQuery(QObject *parent = nullptr);
    ~ToolVersionQuery() override;

    void start(const FlashJob &job);
    // 30 s unless set before start().
    void setTimeout(int milliseconds) { m_timeout.setInterval(milliseconds); }

    // "version=1,05;" -> "1.05"; empty when the chunk carries no version.
    static QString versionFromChunk(const QString &chunk);

signals:
    void finished(const QString &version);
    // Through wine, whose prefix is about to be made for its first use.
    void preparingWine(const QString &prefix);

private:
    void finish();

    QProcess m_process;
    QTimer m_timeout;
    ProcessLauncher::Result m_launch;
    QString m_version;
    bool m_done = false;
};
