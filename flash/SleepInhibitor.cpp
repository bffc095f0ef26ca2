/*
 * Asks logind over the system bus for its sleep and shutdown inhibitor and keeps the descriptor it
 * returns; release() closes it. take() fails softly, recording a reason in m_problem, when there
 * is no bus, when the bus passes no descriptors, when logind answers without one, or on Windows.
 */
#include "flash/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

SleepInhibitor::~SleepInhibitor()
{
    release();
}

bool SleepInhibitor::take(const QString &why)
{
    // A second take while held asks logind for nothing more.
    if (isHeld())
        return true;
#ifdef _WIN32
    Q_UNUSED(why)
    m_problem = QStringLiteral("no logind on this system");
    return false;
#else
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        m_problem = QStringLiteral("no system bus: %1").arg(bus.lastError().message());
        return false;
    }
    if (!(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        m_problem = QStringLiteral("the system bus passes no descriptors");
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    // The arguments are what is inhibited, who inhibits, why, and the mode. In block mode, sleep
    // and shutdown are held off for as long as the descriptor stays open.
    call << QStringLiteral("sleep:shutdown") << QStringLiteral("kestrelup") << why << QStringLiteral("block");
    // logind answers at once; a bus that hangs must not hold up the flash for long.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
        || !reply.arguments().constFirst().canConvert<QDBusUnixFileDescriptor>()) {
        // A D-Bus error, including a timeout, is reported by its name and message. Any other reply
        // without a descriptor gets a general reason.
        m_problem = reply.type() == QDBusMessage::ErrorMessage ? reply.errorName() + QStringLiteral(": ") + reply.errorMessage()
                                                               : QStringLiteral("logind gave no inhibitor");
        return false;
    }
    const QDBusUnixFileDescriptor received = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    // The message's copy closes with it; ours lives until release (and in the flashing program).
    m_fd = received.isValid() ? ::fcntl(received.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    if (m_fd < 0) {
        m_problem = QStringLiteral("logind's inhibitor could not be kept");
        return false;
    }
    // Any reason left from an earlier failed take is cleared once the lock is held.
    m_problem.clear();
    return true;
#endif
}

void SleepInhibitor::release()
{
#ifndef _WIN32
    // With nothing held this only resets m_fd, so the destructor may call it after a failed take.
    if (m_fd >= 0)
        ::close(m_fd);
#endif
    m_fd = -1;
}
