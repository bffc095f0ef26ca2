/*
 * Judges the machine's power supply from UPower over the system D-Bus. PowerQuery issues two
 * asynchronous calls: the manager's OnBattery property, and every property of the display device.
 * The replies may come back in any order; a counter waits for both, then folds them into one
 * PowerState and emits finished. judgePower turns that state into a verdict against a minimum
 * charge, and minimumBatteryPercent supplies that minimum, letting an environment variable
 * override the configured value.
 */
#include "readiness/PowerCheck.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>
#include <QVariantMap>

#include <cmath>

namespace {

const QString Service = QStringLiteral("org.freedesktop.UPower");
const QString ManagerPath = QStringLiteral("/org/freedesktop/UPower");
// UPower's summary of every battery; its path is fixed by UPower itself.
const QString DisplayDevicePath = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");
const QString DeviceInterface = QStringLiteral("org.freedesktop.UPower.Device");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// UPower's device types that carry a charge the machine runs on.
constexpr uint TypeBattery = 2;
constexpr uint TypeUps = 3;

} // namespace

// An environment value that is an integer from 0 to 100 wins. Otherwise the configured value is
// used, clamped: "150" falls back to it, and a configured 120 becomes 100.
int minimumBatteryPercent(int configured)
{
    bool ok = false;
    const int chosen = qEnvironmentVariable("KESTRELUP_MIN_BATTERY").trimmed().toInt(&ok);
    if (ok && chosen >= 0 && chosen <= 100)
        return chosen;
    return qBound(0, configured, 100);
}

// On battery with a minimum of 30, a charge of 25 is refused and a charge of 30 only gives a
// notice. A machine without UPower or without a battery gives Unknown.
PowerVerdict judgePower(const PowerState &state, int minimumPercent)
{
    switch (state.kind) {
    case PowerState::Kind::NoUPower:
    case PowerState::Kind::NoBattery:
        return PowerVerdict::Unknown;
    case PowerState::Kind::OnAC:
        return PowerVerdict::Ok;
    case PowerState::Kind::OnBattery:
        return state.percent < minimumPercent ? PowerVerdict::Refuse : PowerVerdict::Notice;
    }
    // A value outside the listed kinds also gives Unknown.
    return PowerVerdict::Unknown;
}

PowerQuery::PowerQuery(QObject *parent)
    : PowerQuery(QDBusConnection::systemBus(), parent)
{
}

PowerQuery::PowerQuery(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Registering PowerState lets finished carry it across queued connections.
    qRegisterMetaType<PowerState>();
}

void PowerQuery::start(int timeoutMs)
{
    // A start call made while waiting is ignored; the pending query's single finished signal
    // serves it.
    if (m_running)
        return;
    // Every field from the previous query is reset, so a reused query carries nothing over.
    m_running = true;
    m_upowerAnswered = false;
    m_onBattery = false;
    m_why.clear();
    m_displayKnown = false;
    m_displayPresent = false;
    m_displayType = 0;
    m_displayPercent = -1;

    if (!m_bus.isConnected()) {
        m_why = QStringLiteral("no system bus: %1").arg(m_bus.lastError().message());
        // With no bus, the count is one, so the deferred call reaches zero and reports NoUPower
        // with this reason. The event loop defers it, so finished always comes after start
        // returns.
        m_pending = 1;
        QTimer::singleShot(0, this, [this] { answerWhenBothArrived(); });
        return;
    }

    QDBusMessage onBattery = QDBusMessage::createMethodCall(Service, ManagerPath, PropertiesInterface, QStringLiteral("Get"));
    onBattery << Service << QStringLiteral("OnBattery");
    QDBusMessage display = QDBusMessage::createMethodCall(Service, DisplayDevicePath, PropertiesInterface, QStringLiteral("GetAll"));
    display << DeviceInterface;

    // Each reply handler decrements this count, so the two replies can arrive in either order.
    m_pending = 2;
    // The watchers are children of this object, and each handler schedules its own watcher for
    // deletion.
    auto *first = new QDBusPendingCallWatcher(m_bus.asyncCall(onBattery, timeoutMs), this);
    connect(first, &QDBusPendingCallWatcher::finished, this, &PowerQuery::onBatteryAnswered);
    auto *second = new QDBusPendingCallWatcher(m_bus.asyncCall(display, timeoutMs), this);
    connect(second, &QDBusPendingCallWatcher::finished, this, &PowerQuery::displayDeviceAnswered);
}

void PowerQuery::onBatteryAnswered(QDBusPendingCallWatcher *watcher)
{
    const QDBusPendingReply<QDBusVariant> reply = *watcher;
    watcher->deleteLater();
    if (reply.isError()) {
        // Without an OnBattery answer the result is NoUPower, carrying the error's name and
        // message.
        m_why = reply.error().name() + QStringLiteral(": ") + reply.error().message();
    } else {
        m_upowerAnswered = true;
        m_onBattery = reply.value().variant().toBool();
    }
    answerWhenBothArrived();
}

void PowerQuery::displayDeviceAnswered(QDBusPendingCallWatcher *watcher)
{
    const QDBusPendingReply<QVariantMap> reply = *watcher;
    watcher->deleteLater();
    // A failed display query leaves m_displayKnown false, so an answered OnBattery still gives
    // NoBattery.
    if (!reply.isError()) {
        const QVariantMap properties = reply.value();
        m_displayKnown = true;
        m_displayPresent = properties.value(QStringLiteral("IsPresent")).toBool();
        m_displayType = properties.value(QStringLiteral("Type")).toUInt();
        bool ok = false;
        const double percent = properties.value(QStringLiteral("Percentage")).toDouble(&ok);
        // A percentage that is missing, not a number, or outside 0 to 100 becomes -1, which is
        // then treated as no battery.
        m_displayPercent = ok && std::isfinite(percent) && percent >= 0 && percent <= 100 ? percent : -1;
    }
    answerWhenBothArrived();
}

void PowerQuery::answerWhenBothArrived()
{
    // Returns until the last expected reply has arrived.
    if (--m_pending > 0)
        return;
    PowerState state;
    if (!m_upowerAnswered) {
        state.kind = PowerState::Kind::NoUPower;
        state.why = m_why;
    } else if (!m_displayKnown || !m_displayPresent || (m_displayType != TypeBattery && m_displayType != TypeUps)
               || m_displayPercent < 0) {
        // A desktop: UPower runs, the display device stands for nothing.
        state.kind = PowerState::Kind::NoBattery;
    } else {
        state.kind = m_onBattery ? PowerState::Kind::OnBattery : PowerState::Kind::OnAC;
        state.percent = m_displayPercent;
    }
    // The running flag is cleared before the emit, so a slot connected to finished may start a new
    // query.
    m_running = false;
    emit finished(state);
}
