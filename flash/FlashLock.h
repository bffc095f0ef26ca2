#pragma once

#include "flash/MachineLock.h"
#include "flash/SleepInhibitor.h"

#include <QVector>

// What a flash holds from its start to its outcome: the machine's flash lock and, when
// the system offers one, logind's lock against sleep. The flashing program inherits
// both (descriptors()), so they outlive a front end that dies mid-flash.
class FlashLock
{
public:
    explicit FlashLock(const QString &lockPath = MachineLock::defaultPath());

    // The machine's lock first; sleep held off only once it is ours. A sleep lock that
    // cannot be had does not stop the flash: the log says so.
    MachineLock::Result take();
    void release();
    bool isHeld() const { return m_lock.isHeld(); }
    // Another process, or a flashing program (this process's too), holds the lock.
    bool heldElsewhere() const;
    QVector<int> descriptors() const;
    QString path() const { return m_lock.path(); }

private:
    MachineLock m_lock;
    SleepInhibitor m_sleep;
};
