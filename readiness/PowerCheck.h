#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

// What UPower says about the machine's power. The percentage is that of the display
// device, UPower's summary of all batteries (or of a UPS).
struct PowerState
{
    enum class Kind {
        NoUPower,   // no system bus, no UPower on it, or no answer in time
        NoBattery,  // UPower runs, but knows no battery to report on
        OnAC,
        OnBattery,
    };
    Kind kind = Kind::NoUPower;
    double percent = -1;  // the display device's charge; -1 when unknown
    QString why;          // for the log when kind is NoUPower: the bus's error

    bool operator==(const PowerState &other) const { return kind == other.kind && percent == other.percent; }
};

// Whether a flash may start on this power.
enum class PowerVerdict {
    Ok,       // on mains power
    Notice,   // on battery at or above the minimum: go on, but say so
    Refuse,   // on battery below the minimum
    Unknown,  // no UPower or no battery: nothing to check
};

// The lowest charge (percent) at which a flash on battery goes ahead:
// KESTRELUP_MIN_BATTERY when it holds a whole number from 0 to 100, else `configured`.
constexpr int DefaultMinimumBattery = 10;
int minimumBatteryPercent(int configured = DefaultMinimumBattery);

PowerVerdict judgePower(const PowerState &state, int minimumPercent);

// Asks UPower once, without blocking: start() sends both questions at once and
// finished() comes from the event loop, after at most timeoutMs (never from inside
// start()). A bus that hangs counts as no UPower, so a flash never waits on it long.
class PowerQuery : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 1000;

    explicit PowerQuery(QObject *parent = nullptr);
    // Another bus than the system bus (tests use a private one).
    PowerQuery(const QDBusConnection &bus, QObject *parent = nullptr);
    Q_DISABLE_COPY(PowerQuery)

    // A second start() while a query runs is ignored; it answers once.
    void start(int timeoutMs = DefaultTimeoutMs);
    bool isRunning() const { return m_running; }

signals:
    void finished(const PowerState &state);

private:
    void onBatteryAnswered(QDBusPendingCallWatcher *watcher);
    void displayDeviceAnswered(QDBusPendingCallWatcher *watcher);
    void answerWhenBothArrived();

    QDBusConnection m_bus;
    bool m_running = false;
    int m_pending = 0;
    bool m_upowerAnswered = false;
    bool m_onBattery = false;
    QString m_why;
    bool m_displayKnown = false;
    bool m_displayPresent = false;
    uint m_displayType = 0;
    double m_displayPercent = -1;
};

Q_DECLARE_METATYPE(PowerState)
