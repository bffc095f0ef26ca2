/*
 * Starts a private dbus-daemon with the session configuration, connects to it under one fixed
 * connection name and, unless the template is empty, runs python3-dbusmock against it as though it
 * were the system bus. start() records a reason in why() at each failure and succeeds only once
 * the template's well-known name is registered. connection() and inhibitors() then reuse the named
 * connection. The destructor drops that connection and kills both child processes.
 */
#include "TestSystemBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

namespace {

// One fixed name, so connection() finds the connection that start() opened.
const char *kConnection = "kestrel-test-system-bus";

// Debian's python3-dbusmock lives beside the system's interpreter, whatever python3
// comes first on the search path.
QString systemPython()
{
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// The name each template we use takes on the bus.
QString busNameOf(const QString &mockTemplate)
{
    // Only these two templates are known; for any other, start() polls for an empty name until its
    // deadline or the mock's exit.
    if (mockTemplate == QLatin1String("logind"))
        return QStringLiteral("org.freedesktop.login1");
    if (mockTemplate == QLatin1String("upower"))
        return QStringLiteral("org.freedesktop.UPower");
    return QString();
}

} // namespace

TestSystemBus::~TestSystemBus()
{
    // The named connection is dropped before the mock and the daemon are killed and reaped, each
    // within five seconds.
    QDBusConnection::disconnectFromBus(QLatin1String(kConnection));
    for (QProcess *process : {&m_mock, &m_daemon}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

bool TestSystemBus::start(const QString &mockTemplate, const QString &parameters)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_why = QStringLiteral("dbus-daemon not installed");
        return false;
    }
    // The session configuration: any local client may connect and own names.
    m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // With --print-address=1 the daemon writes its address on stdout; the first output is awaited
    // for up to ten seconds.
    if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(10000)) {
        m_why = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    // Only the first line is taken as the address.
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();

    QDBusConnection bus = QDBusConnection::connectToBus(m_address, QLatin1String(kConnection));
    if (!bus.isConnected()) {
        m_why = QStringLiteral("the private bus took no connection: %1").arg(bus.lastError().message());
        return false;
    }
    // An empty template stops here, leaving a bare bus with this fixture's connection on it.
    if (mockTemplate.isEmpty())
        return true;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // dbusmock's --system mode connects to the address in DBUS_SYSTEM_BUS_ADDRESS, so the mock
    // registers on this private bus instead of the machine's system bus.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    m_mock.setProcessEnvironment(env);
    m_mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                          QStringLiteral("--template"), mockTemplate};
    if (!parameters.isEmpty())
        arguments << QStringLiteral("--parameters") << parameters;
    m_mock.start(systemPython(), arguments);
    if (!m_mock.waitForStarted(5000)) {
        m_why = QStringLiteral("python3 did not start");
        return false;
    }
    // Polls every 100 ms for up to 20 seconds and stops early once python3 exits, e.g. when the
    // dbusmock module cannot be found.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_mock.state() == QProcess::Running) {
        if (bus.interface()->isServiceRegistered(busNameOf(mockTemplate)))
            return true;
        QThread::msleep(100);
    }
    m_why = QStringLiteral("python3-dbusmock's %1 did not come up (is python3-dbusmock installed?)").arg(mockTemplate);
    return false;
}

QDBusConnection TestSystemBus::connection() const
{
    return QDBusConnection(QLatin1String(kConnection));
}

QStringList TestSystemBus::inhibitors() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("ListInhibitors"));
    // Blocks for up to five seconds; an error reply or a timeout gives an empty list.
    const QDBusMessage reply = connection().call(call, QDBus::Block, 5000);
    QStringList found;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return found;
    // The first argument is an array of structures of four strings and two unsigned ints. Every
    // field is read so the stream stays aligned, but uid and pid are dropped.
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        // e.g. what "shutdown:sleep", who "tool" and mode "block" give
        // "shutdown:sleep|tool|block".
        found << what + QLatin1Char('|') + who + QLatin1Char('|') + mode;
    }
    list.endArray();
    return found;
}
