#pragma once

#include "device/DeviceIdentity.h"
#include "readiness/DiskRoom.h"
#include "readiness/PlaybackCheck.h"

#include <QString>

// Whether the machine and the device can take a flash now: power, playback, disk room.
class ReadinessPort
{
public:
    virtual ~ReadinessPort() = default;

    // Answered by SessionEvents::powerChecked, exactly once, maybe before this returns;
    // within a second or so (a bus that does not answer counts as no UPower).
    virtual void checkPower() = 0;
    // Whether the device's own sound card plays or records now (a few small file reads).
    virtual PlaybackState devicePlayback(const DeviceIdentity &device) = 0;
    // Whether a package of this size (-1 when unknown) fits into the download folder.
    virtual DiskRoom downloadRoom(const QString &folder, qint64 packageSize) = 0;
};
