#pragma once

#include "flash/FlashJob.h"
#include "flash/MachineLock.h"

#include <QStringList>

// The flashing program and the machine's flash lock.
class FlashPort
{
public:
    virtual ~FlashPort() = default;

    // Starts the job's flashing program. Answered by flashStarted or flashNotStarted,
    // maybe before this returns; its words follow through the flash methods of
    // SessionEvents. Nothing ends it but itself: a failure it tells leaves it to finish.
    virtual void startFlash(const FlashJob &job) = 0;
    // The last lines the flashing program printed, shown beside a failure.
    virtual QStringList flashLastLines() const { return QStringList(); }

    // One flash per machine, whoever runs it: held from the start of a flash to its
    // outcome, and by the flashing program for as long as it runs. Anything but Taken
    // refuses the flash; HeldElsewhere by a read may be asked again a moment later.
    virtual MachineLock::Result lockFlash() = 0;
    virtual void unlockFlash() = 0;
    // Someone else holds the machine's lock (another process, or a flashing program
    // whose front end is gone): a flash, or a read, runs now.
    virtual bool flashLockedElsewhere() = 0;
    // While another process flashes: its flash log is followed (when this user can read
    // it) and told through SessionEvents::otherFlashSeen, until stopped.
    virtual void followOtherFlash() {}
    virtual void stopFollowingOtherFlash() {}
    // Of those, a read (a version query, a reboot) of another process: it lets go within
    // moments, at most its program's time-out.
    virtual bool lockHeldForRead() { return false; }
};
