#pragma once

#include "flash/FlashRecord.h"
#include "flash/MachineLock.h"
#include "release/NetworkUpgrade.h"
#include "session/DeviceIdentity.h"

#include <QString>
#include <QUrl>
#include <QVector>

// What the upgrade session needs from the world: devices, the release server, the
// download worker, the flashing program, and the files that outlive a run. Each answer
// that takes time comes back later through the session's own event methods, tagged
// with the ticket the session gave when it asked. The program uses HardwarePorts; the
// session's model test uses a fake.
class SessionPorts
{
public:
    virtual ~SessionPorts() = default;

    struct Scan
    {
        QVector<DeviceIdentity> devices;  // at most one, the first supported device found
        bool duplicate = false;           // two interfaces of the maker share their numbers
    };
    virtual Scan scanDevices() = 0;

    struct Firmware
    {
        QString name;  // what the device calls itself, else its listed name
        QString version;
    };
    // Blocks for one exchange with the device (or the flashing program's query).
    virtual Firmware readFirmware(const DeviceIdentity &device) = 0;
    virtual void reboot(const DeviceIdentity &device) = 0;

    // Answered by UpgradeSession::lookupEnded(ticket, ...).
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

    // Starts the flashing program (waits up to 30 s for it to run); its output comes
    // back through the session's flash event methods.
    virtual bool startFlash(const QString &commandLine) = 0;
    // Ends the program after it told its outcome; reads no more of it.
    virtual void endFlash() = 0;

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
    // The record of a package about to be flashed (its digest read from disk).
    virtual FlashRecord recordFor(const DeviceIdentity &device, const QString &packagePath) = 0;
    virtual bool packageMatches(const FlashRecord &record) = 0;
    // 0 for an empty file; -1 when there is none.
    virtual qint64 packageSize(const QString &path) = 0;
};
