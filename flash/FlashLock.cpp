/*
 * Holds the machine's flash lock and a sleep inhibitor as one unit. take() asks for the sleep lock
 * only after the machine lock is ours, and release() drops both. descriptors() hands on whichever
 * of the two are held, so a flashing program can inherit them.
 */
#include "flash/FlashLock.h"

#include <QDebug>

FlashLock::FlashLock(const QString &lockPath)
    : m_lock(lockPath)
{
}

MachineLock::Result FlashLock::take()
{
    // When the lock is already held here, Taken is reported again without retaking the lock or
    // taking a second sleep lock.
    if (m_lock.isHeld())
        return {MachineLock::Result::Kind::Taken, QString()};
    const MachineLock::Result result = m_lock.take();
    switch (result.kind) {
    case MachineLock::Result::Kind::Taken:
        break;
    case MachineLock::Result::Kind::HeldElsewhere:
        qInfo() << "Flash lock held by another flash:" << m_lock.path();
        return result;
    case MachineLock::Result::Kind::Failed:
        qWarning() << "Flash lock not taken:" << result.reason;
        return result;
    }
    if (m_sleep.take(QStringLiteral("A device's firmware is being written")))
        qInfo() << "Sleep held off during the flash";
    else
        qWarning() << "Sleep not held off during the flash:" << m_sleep.problem();
    return result;
}

void FlashLock::release()
{
    // The sleep lock is released first, the reverse of the order take() acquires them.
    m_sleep.release();
    m_lock.release();
}

bool FlashLock::heldElsewhere() const
{
    return m_lock.probe().kind == MachineLock::Result::Kind::HeldElsewhere;
}

QVector<int> FlashLock::descriptors() const
{
    QVector<int> held;
    // A negative descriptor means there is nothing to pass on.
    if (m_lock.inheritableDescriptor() >= 0)
        held.append(m_lock.inheritableDescriptor());
    if (m_sleep.isHeld())
        held.append(m_sleep.descriptor());
    return held;
}
