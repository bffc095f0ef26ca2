#pragma once

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "session/HardwarePorts.h"
#include "session/SessionView.h"
#include "session/UpgradeSession.h"

#include <QObject>
#include <QTranslator>

// The hardware ports, with what the console program needs to tell its exit status: the
// firmware read at selection, a refused flash lock, the reboot's answer.
class ConsolePorts : public HardwarePorts
{
public:
    using HardwarePorts::HardwarePorts;

    Firmware readFirmware(const DeviceIdentity &device) override;
    void reboot(const DeviceIdentity &device) override;
    bool startFlash(const QString &commandLine) override;
    MachineLock::Result lockFlash() override;

    Firmware lastFirmware;
    bool lockRefused = false;
    bool rebootFailed = false;
};

// Presents the upgrade session on a terminal and turns its outcome into an exit status.
class ConsoleFrontEnd : public QObject, private SessionView
{
    Q_OBJECT

public:
    enum Exit {
        Success = 0,
        Failed = 1,
        Usage = 2,
        NoDevice = 3,
        Duplicate = 4,
        NothingOffered = 5,
        FlashRunning = 6,
        ModelRefused = 7,
        Interrupted = 130,
    };

    explicit ConsoleFrontEnd(const CommandLine &line, QObject *parent = nullptr);
    ~ConsoleFrontEnd() override;

    // Runs the command inside the event loop; the loop exits with the status.
    void start();

private:
    void run();
    void finish(int status);
    void lookupDone();
    void upgradeOffered();
    void settle();
    void onInterrupt();
    bool confirm(const QString &question);
    void printDevices();
    void printVersion();
    void printCheck();
    void say(const QString &text, bool error);

    // SessionView
    void showDevices(const QVector<DeviceIdentity> &devices, bool duplicate) override;
    void showEntry(const QString &text, bool red) override;
    void showBox(Box kind, const QString &text) override;
    bool askYesNo(const QString &text) override;
    bool askQuestion(const QString &text) override;
    void setBusy(bool busy) override;
    void showProgress(int percent) override;
    void showPackagePath(const QString &path) override;
    void showPeqLink(bool visible) override;
    QString chooseFirmwareFile() override;
    void firmwareConfirmed(const QString &path) override;
    void packageReady(const QString &path) override;

    CommandLine m_line;
    Console m_console;
    QTranslator m_translator;
    ConsolePorts m_ports;
    UpgradeSession m_session;

    bool m_finished = false;
    bool m_lookupAnswered = false;
    bool m_waitingForLookup = false;
    // Texts the flow shows go out once: the window shows many as entry and box.
    bool m_echo = false;
    QString m_lastText;
    bool m_declined = false;
    bool m_modelRefused = false;
    bool m_interrupted = false;
    bool m_downloadFailed = false;
    int m_flashOutcome = -1;
    int m_downloadPercent = -1;
    qint64 m_downloadSize = -1;
};
