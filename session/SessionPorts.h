#pragma once

#include "device/DeviceIdentity.h"
#include "flash/FlashJob.h"
#include "flash/FlashOutput.h"
#include "flash/FlashRecord.h"
#include "flash/MachineLock.h"
#include "flash/ProcessLauncher.h"
#include "history/FlashHistory.h"
#include "release/LookupResult.h"
#include "release/downloadThread.h"
#include "release/NetworkUpgrade.h"

#include <QString>
#include <QUrl>
#include <QVector>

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
    // wine's prefix is about to be made for its first use (for a flash or a version
    // query); the start follows once it is ready.
    virtual void flashPreparingWine(const QString &prefix) = 0;
};

// What the upgrade session needs from the world: devices, the release server, the
// download worker, the flashing program, and the files that outlive a run. Each answer
// that takes time comes back later through SessionEvents. The program uses
// HardwarePorts; the session's tests use fakes.
class SessionPorts
{
public:
    virtual ~SessionPorts() = default;

    // The session registers itself as it is made and leaves as it goes; answers that
    // come while no one listens are dropped.
    void setListener(SessionEvents *events) { m_events = events; }

    struct Scan
    {
        QVector<DeviceIdentity> devices;  // at most one, the first supported device found
        bool duplicate = false;           // two interfaces of the maker share their numbers
    };
    virtual Scan scanDevices() = 0;

    using Firmware = SessionEvents::Firmware;
    // Answered by SessionEvents::firmwareRead(ticket, ...), exactly once, maybe before
    // this returns: a device that tells its version over HID is asked at once (one
    // report exchange, bounded); one whose flashing program tells it answers when the
    // program has (up to 30 s after its start).
    virtual void readFirmware(quint64 ticket, const DeviceIdentity &device) = 0;
    // False when the device could not be opened or did not take the report.
    virtual bool reboot(const DeviceIdentity &device) = 0;

    // Answered by SessionEvents::lookupEnded(ticket, ...).
    virtual void startLookup(quint64 ticket, const QString &productName, const QString &version,
                             const QString &defaultVersion) = 0;
    // Where the release's package goes for this device, and whether the copy on disk
    // (if any) matches the release's digest and may be flashed as it is.
    virtual NetworkUpgrade::Plan planDownload(const ReleaseInfo &release, const QString &deviceName) = 0;
    // Answered by downloadProgress / downloadEnded with the ticket. The worker checks
    // the digest while the bytes arrive; a damaged or broken transfer leaves no file.
    virtual void startDownload(quint64 ticket, const QUrl &url, const QString &path, const QString &md5) = 0;
    // Stops every network job and waits for it; their late words are dropped.
    virtual void stopNetworkJobs() = 0;

    // Starts the job's flashing program. Answered by flashStarted or flashNotStarted,
    // maybe before this returns; its words follow through the flash methods of
    // SessionEvents.
    virtual void startFlash(const FlashJob &job) = 0;
    // Ends the program after it told its outcome; reads no more of it.
    virtual void endFlash() = 0;
    // The last lines the flashing program printed, shown beside a failure.
    virtual QStringList flashLastLines() const { return QStringList(); }

    // One flash per machine, whoever runs it: held from the start of a flash to its
    // outcome, and by the flashing program for as long as it runs. Anything but Taken
    // refuses the flash.
    virtual MachineLock::Result lockFlash() = 0;
    virtual void unlockFlash() = 0;
    // Someone else holds the machine's lock (another process, or a flashing program
    // whose front end is gone): a flash runs now.
    virtual bool flashLockedElsewhere() = 0;

    // A flash whose record cannot be written is not started.
    virtual bool writeFlashRecord(const FlashRecord &record) = 0;
    virtual bool readFlashRecord(FlashRecord &record) = 0;
    virtual void removeFlashRecord() = 0;
    // A local package in one read: its size and digests, which the record, the history
    // row and the flow's end then take (size -1 when it cannot be read whole).
    virtual VerifiedPackage readPackage(const QString &path) = 0;
    // The package of an interrupted flash is still on disk and unchanged.
    virtual bool packageMatches(const FlashRecord &record) = 0;

    // The flash history (setting/history.db). Nothing here may fail a flash: a history
    // that cannot be written is only logged.
    // A `running` row, written before the flashing program starts, with the package's
    // size and digests as the entry carries them; 0 when it was not written.
    virtual qint64 beginHistory(const FlashHistory::Entry &entry) = 0;
    virtual void finishHistory(qint64 id, FlashOutcome outcome, const QString &versionAfter,
                               const QString &reason) = 0;
    // Rows still `running` are flashes that were cut off; asked only while this process
    // holds the lock with no flash of its own.
    virtual void markHistoryInterrupted() = 0;
    // Settles the newest `unconfirmed` row of this device with the version it reports
    // now; the row as settled, or nullopt when there was none.
    virtual std::optional<FlashHistory::Entry> settleHistory(const DeviceIdentity &device, const QString &versionNow) = 0;

protected:
    SessionEvents *m_events = nullptr;
};
