#pragma once

#include "flash/FlashOutput.h"
#include "flash/ProcessLauncher.h"
#include "readiness/PowerCheck.h"
#include "release/DownloadResult.h"
#include "release/LookupResult.h"

#include <QString>

// The answers that take time, as the session takes them: firmware reads, lookups and
// downloads tagged with the ticket the session gave when it asked, and the flashing
// program's start and words.
class SessionEvents
{
public:
    virtual ~SessionEvents() = default;

    struct Firmware
    {
        QString name;  // what the device calls itself, else its listed name
        QString version;
        int openError = 0;  // errno of a device that could not be opened (EACCES: no permission)
        // Not asked: another process flashes or reads the devices (it holds the machine's lock).
        bool lockHeld = false;
    };
    // The device's name and version, empty where it told none.
    virtual void firmwareRead(quint64 ticket, const Firmware &firmware) = 0;

    // The server's answer; when every attempt failed, no answer text and the failure's
    // cause and address.
    virtual void lookupEnded(quint64 ticket, const LookupResult &result) = 0;
    virtual void downloadProgress(quint64 ticket, int percent) = 0;
    virtual void downloadEnded(quint64 ticket, const DownloadResult &result) = 0;
    // The flashing program runs; its words follow.
    virtual void flashStarted() = 0;
    // It could not be started: launch.kind tells when the Windows files or wine are missing.
    virtual void flashNotStarted(const ProcessLauncher::Result &launch) = 0;
    virtual void flashProgress(quint64 percent) = 0;
    virtual void flashSucceeded() = 0;
    virtual void flashFailed() = 0;
    virtual void flashDeviceFinishesAlone() = 0;
    virtual void flashErrorReport(FlashOutput::ErrorKind kind, const QString &chunk) = 0;
    virtual void flashEndedWithoutOutcome() = 0;
    virtual void flashEndedWhileDeviceFinishes() = 0;
    // A flash that another process runs, as its flash log tells it while this session
    // waits for the machine's lock (FlashPort::followOtherFlash).
    struct OtherFlash
    {
        enum class Kind { Followed, Progress, Succeeded, Failed, FinishesAlone };
        Kind kind = Kind::Followed;
        QString device;   // Followed: what the log's header names
        QString package;
        QString user;
        int percent = 0;  // Progress
    };
    virtual void otherFlashSeen(const OtherFlash &flash) = 0;
    // wine's prefix is about to be made for its first use (for a flash or a version
    // query); the start follows once it is ready.
    virtual void flashPreparingWine(const QString &prefix) = 0;
    // The machine's power, as asked by ReadinessPort::checkPower().
    virtual void powerChecked(const PowerState &state) = 0;
};
