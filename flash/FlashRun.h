#pragma once

#include <QStringList>

#include "flash/FlashJob.h"
#include "flash/FlashLog.h"
#include "flash/FlashOutput.h"
#include "flash/ProcessLauncher.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <optional>

// One flashing program at a time: starts it under the runner (kestrelup-flash), follows
// what it prints through the flash log and tells what it means. This process never
// holds the program's pipes: stopped, slow or gone, it cannot stall the flash. Once a
// run has told its outcome (a failure too), later output of that run is not read; the
// program still ends by itself. Nothing here waits: the start, wine's preparation and
// the end of a program are all told by signals.
class FlashRun : public QObject
{
    Q_OBJECT

public:
    explicit FlashRun(QObject *parent = nullptr);
    ~FlashRun() override;

    // Starts the job's program; started() or notStarted() follows. A program of an
    // earlier run still tidying up (or being stopped) is never killed for it: the start
    // waits until it has ended.
    void start(const FlashJob &job);
    // Follows a flash that another process started, from the first record of its log:
    // following() with the log's header, then the same signals as for a start of ours.
    // Ends as the program ends, or once the runner is gone without writing its end.
    void follow(const QString &logPath);
    bool isFollowingElsewhere() const { return m_elsewhere && m_following; }
    // Ends the run: kills the runner and the program, reads no more of it. A start still
    // waiting (for wine, or for the program before) is dropped. No outcome calls this.
    void stop();
    // How the last start went: why it was refused (Windows files or wine missing),
    // or whether it ran through wine.
    const ProcessLauncher::Result &launch() const { return m_launch; }
    bool hasEnded() const { return m_ended && !m_starting; }
    // The runner runs, or its program's end is not read yet.
    bool isRunning() const { return m_runner->state() != QProcess::NotRunning || m_following; }
    // A start was asked for and has not been told yet.
    bool isStarting() const { return m_starting || m_awaitingStart; }
    // The running program was handed the descriptors given (it holds the flash lock).
    bool programHoldsDescriptors() const { return isRunning() && m_handedDescriptors; }
    // Descriptors the next program keeps open (the flash lock, the sleep inhibitor); it
    // runs shielded from the front end's terminal and signals either way.
    void setInheritedDescriptors(const QVector<int> &descriptors) { m_descriptors = descriptors; }
    // The last lines the program of the last start printed (both channels, oldest
    // first): what it said before it failed, in its own words.
    QStringList lastLines() const { return m_lastLines; }
    static constexpr int LastLineCount = 5;
    // The log the next start's runner writes; defaultLogPath() unless set.
    void setLogPath(const QString &path) { m_logPath = path; }
    QString logPath() const { return m_logPath; }
    // setting/flashing.log, beside the flash record.
    static QString defaultLogPath();
    // KESTRELUP_FLASH_RUNNER when set, else kestrelup-flash beside this program.
    static QString runnerPath();

signals:
    // wine's prefix is about to be made for its first use; the start follows once it is.
    void preparingWine(const QString &prefix);
    void started();
    // follow(): the log of the flash followed, as its runner began it.
    void following(const FlashLog::Header &header);
    // The program could not be started: launch() tells why.
    void notStarted();
    // The program has ended, whatever it told (for whoever waits for it to tidy up).
    void programEnded();
    // The runner has ended, and with it its hold of the descriptors it was handed; it
    // outlives the program by its last write.
    void runnerEnded();
    void progress(quint64 percent);
    void succeeded();
    // The device completes the update alone; the program may end without a word.
    void deviceFinishesAlone();
    void failed();
    // A report on standard error, as one chunk.
    void errorReport(FlashOutput::ErrorKind kind, QString chunk);
    // The program ended (gave up, died, or exited 0 in silence) before telling an outcome.
    void endedWithoutOutcome(int exitCode);
    // The program ended after saying that the device finishes the update alone.
    void endedWhileDeviceFinishes();

private:
    void readLog();
    void take(const FlashLog::Record &record);
    void onOutput(const QByteArray &bytes);
    void onError(const QByteArray &bytes);
    void onFinished(int exitCode, bool crashed);
    void onRunnerFinished();
    void endFollowing();
    bool runnerAlive() const;
    void apply(const QVector<FlashOutput::Event> &events);
    void launch(const FlashJob &job, quint64 generation);
    void refuse(quint64 generation);
    void noteStarted();
    void keepLines(const QString &text);

    // Not deleted while it runs: QProcess would kill it, and the runner owns the flash.
    ShieldedProcess *m_runner;
    FlashOutput m_output;
    QString m_logPath;  // empty: defaultLogPath() at the start
    FlashLog::Reader m_log;
    QTimer m_logPoll;
    QFileSystemWatcher m_logWatch;
    // The log of this start's runner is read (its header names the runner's pid).
    bool m_following = false;
    bool m_headerSeen = false;
    qint64 m_runnerPid = 0;
    // follow(): the runner is another process's child.
    bool m_elsewhere = false;
    QStringList m_lastLines;
    ProcessLauncher::Result m_launch;
    bool m_ended = false;
    bool m_finishesAlone = false;
    // Waiting for wine or for the program before; then for QProcess to tell the start.
    bool m_starting = false;
    bool m_awaitingStart = false;
    bool m_handedDescriptors = false;
    QVector<int> m_descriptors;
    // Each start and stop moves it on: a preparation that ends late starts nothing.
    quint64 m_generation = 0;
    // The start that waits for the program before to end.
    std::optional<FlashJob> m_queued;
};
