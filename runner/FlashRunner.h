#pragma once

#include "flash/FlashLog.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

// One flashing program under the runner: every read of its output goes to the flash
// log as it comes (QProcess reads into memory, so the program never waits on us), and
// its end is written last. The program is never ended for what it printed; only a
// silence longer than the limit ends it.
class FlashRunner : public QObject
{
    Q_OBJECT

public:
    // What the front end started it with, and the silence it tolerates.
    struct Options : FlashLog::RunnerArguments
    {
        int silenceMs = 10 * 60 * 1000;
    };

    // Reads FlashLog::RunnerArguments; false when the log or the program is missing.
    static bool parseArguments(const QStringList &arguments, Options &options, QString &error);
    // KESTRELUP_FLASH_SILENCE_S, else ten minutes.
    static int silenceLimitMs();

    explicit FlashRunner(const Options &options, QObject *parent = nullptr);

    // False when the log cannot be written: then nothing is started.
    bool start();

signals:
    void finished(int runnerExitCode);

private:
    void take(FlashLog::Record::Kind kind, const QByteArray &bytes);
    void drain();
    void end(const FlashLog::End &end);

    Options m_options;
    QProcess m_program;
    FlashLog::Writer m_log;
    QTimer m_silence;
    bool m_silenced = false;
    bool m_ended = false;
};
