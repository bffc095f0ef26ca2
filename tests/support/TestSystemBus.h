#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

// A private message bus standing in for the system bus, with one of python-dbusmock's
// templates on it (logind unless told otherwise). Point DBUS_SYSTEM_BUS_ADDRESS at
// address() in the processes that should use it, or connect to it by connection().
class TestSystemBus
{
public:
    TestSystemBus() = default;
    ~TestSystemBus();

    // False (with why()) when dbus-daemon or python3-dbusmock is missing or fails.
    // parameters: the template's, as a JSON object; an empty template leaves the bus bare.
    bool start(const QString &mockTemplate = QStringLiteral("logind"), const QString &parameters = QString());
    QString address() const { return m_address; }
    QString why() const { return m_why; }
    // This fixture's own connection to the bus, e.g. for the mock's control methods.
    QDBusConnection connection() const;

    // logind's inhibitors as "what|who|mode" texts; empty when none (or no answer).
    QStringList inhibitors() const;

private:
    QProcess m_daemon;
    QProcess m_mock;
    QString m_address;
    QString m_why;
};
