#pragma once

#include "device/DeviceIdentity.h"
#include "session/SessionEvents.h"

#include <QString>
#include <QVector>

// The devices: what is plugged in, what each tells, and the reboot.
class DevicePort
{
public:
    virtual ~DevicePort() = default;

    struct Scan
    {
        QVector<DeviceIdentity> devices;  // every supported device, in the table's order, twins included
        bool duplicate = false;           // two interfaces share all four numbers of a row
    };
    virtual Scan scanDevices() = 0;

    using Firmware = SessionEvents::Firmware;
    // Answered by SessionEvents::firmwareRead(ticket, ...), exactly once, maybe before
    // this returns: a device that tells its version over HID is asked at once (one
    // report exchange, bounded); one whose flashing program tells it answers when the
    // program has (up to 30 s after its start).
    // Each read holds the machine's lock while it is at the device (a program's whole
    // run); one the lock refuses is answered at once with Firmware::lockHeld.
    virtual void readFirmware(quint64 ticket, const DeviceIdentity &device) = 0;
    enum class Reboot {
        Sent,
        NotTaken,  // the device could not be opened or did not take the report
        LockHeld,  // another process flashes or reads: the device was not addressed
    };
    // What a reboot came to, with the cause of a failure.
    struct RebootResult
    {
        RebootResult(Reboot outcome = Reboot::NotTaken, int openError = 0, const QString &refusal = QString())
            : outcome(outcome), openError(openError), refusal(refusal)
        {
        }
        Reboot outcome;
        int openError;    // errno of a device that could not be opened (EACCES: no permission)
        QString refusal;  // hidapi's words for a report the device did not take
    };
    // Under the machine's lock, as a read is.
    virtual RebootResult reboot(const DeviceIdentity &device) = 0;
};
