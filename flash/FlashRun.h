#pragma once

#include "flash/FlashOutput.h"
#include "flash/ProcessLauncher.h"

#include <QObject>
#include <QProcess>

// One flashing program at a time: starts it, reads what it prints and tells what it
// means. Once a run has told its outcome (or its owner stopped it), later output of
// that run is not read.
class FlashRun : public QObject
{
    Q_OBJECT

public:
    explicit FlashRun(QObject *parent = nullptr);
    ~FlashRun() override;

    // Starts the command line and waits up to 30 s for the program to run. A running
    // program is killed first, always when replaceRunning is set.
    bool start(const QString &commandLine, bool replaceRunning);
    // Ends the run: kills the program, reads no more of it.
    void stop();
    // How the last start went: why it was refused (Windows files or wine missing),
    // or whether it ran through wine.
    const ProcessLauncher::Result &launch() const { return m_launch; }
    bool hasEnded() const { return m_ended; }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Waits up to the time given for the program to end by itself.
    bool waitForEnd(int milliseconds) { return m_process.waitForFinished(milliseconds); }
    // Descriptors the next program keeps open (the flash lock, the sleep inhibitor); it
    // runs shielded from the front end's terminal and signals either way.
    void setInheritedDescriptors(const QVector<int> &descriptors) { m_process.setInheritedDescriptors(descriptors); }

signals:
    // wine's prefix is being made for its first use (start() blocks meanwhile).
    void preparingWine(const QString &prefix);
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
    void onOutput();
    void onError();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void apply(const QVector<FlashOutput::Event> &events);

    ShieldedProcess m_process;
    FlashOutput m_output;
    ProcessLauncher::Result m_launch;
    bool m_ended = false;
    bool m_finishesAlone = false;
};
