#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A private message bus standing in for the system bus, with python-dbusmock's logind
// on it. Point DBUS_SYSTEM_BUS_ADDRESS at address() in the processes that should use it.
class TestSystemBus
{
public:
    TestSystemBus() = default;
    ~TestSystemBus();

    // False (with why()) when dbus-daemon or python3-dbusmock is missing or fails.
    bool start();
    QString address() const { return m_address; }
    QString why() const { return m_why; }

    // logind's inhibitors as "what|who|mode" texts; empty when none (or no answer).
    QStringList inhibitors() const;

private:
    QProcess m_daemon;
    QProcess m_logind;
    QString m_address;
    QString m_why;
};
