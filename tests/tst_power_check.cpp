// What UPower says about the machine's power, asked on a private bus with
// python3-dbusmock's upower, and what a flash makes of it.
#include "TestSystemBus.h"

#include "readiness/PowerCheck.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

using Kind = PowerState::Kind;

// The display device as UPower shows it: a battery (type 2) when present.
bool setDisplayDevice(const TestSystemBus &bus, bool present, double percent, bool charging)
{
    // Builds a call to python-dbusmock's SetupDisplayDevice on UPower's own object path; it only
    // exists on the mock, so rows without the upower template never call it.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.UPower"),
                                                       QStringLiteral("/org/freedesktop/UPower"),
                                                       QStringLiteral("org.freedesktop.DBus.Mock"),
                                                       QStringLiteral("SetupDisplayDevice"));
    // Arguments in the mock's order: device type, state, the percentage given twice, full energy
    // 100, rate and both times zero, presence, an empty icon name and warning level 1. A 50 %
    // battery that is not charging thus becomes type 2, state 2, 50.0, 50.0.
    call << uint(present ? 2 : 0) << uint(charging ? 1 : 2) << percent << percent << 100.0 << 0.0 << qlonglong(0)
         << qlonglong(0) << present << QString() << uint(1);
    // A blocking call with a 5 s limit: an error reply or a timeout both return false, which fails
    // the row through the QVERIFY that calls this.
    return bus.connection().call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

} // namespace

class TestPowerCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void query_data();
    void query();
};

// Set once, before any row builds a query, so no row can reach the machine's own UPower.
void TestPowerCheck::initTestCase()
{
    // Whatever machine runs it: the system bus leads nowhere, the rows bring their own.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kestrel-test-no-bus");
}

void TestPowerCheck::query_data()
{
    QTest::addColumn<QString>("upower");     // "battery", "none" (no battery), "absent", "hangs", "no bus"
    QTest::addColumn<bool>("onBattery");
    QTest::addColumn<double>("percent");
    QTest::addColumn<QByteArray>("minimum");  // KESTRELUP_MIN_BATTERY
    // Kind and verdict travel as int, so QTest needs no metatype for either enum.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("verdict");

    QTest::newRow("on battery at 5 %") << "battery" << true << 5.0 << QByteArray() << int(Kind::OnBattery)
                                       << int(PowerVerdict::Refuse);
    QTest::newRow("on battery at 50 %") << "battery" << true << 50.0 << QByteArray() << int(Kind::OnBattery)
                                        << int(PowerVerdict::Notice);
    // The default minimum is inclusive: exactly 10 % gets a notice, while 9.6 % is refused, so the
    // percentage is not rounded up.
    QTest::newRow("on battery at the minimum") << "battery" << true << 10.0 << QByteArray() << int(Kind::OnBattery)
                                               << int(PowerVerdict::Notice);
    QTest::newRow("at 9.6 %, below") << "battery" << true << 9.6 << QByteArray() << int(Kind::OnBattery)
                                     << int(PowerVerdict::Refuse);
    QTest::newRow("at 50 %, minimum raised to 60") << "battery" << true << 50.0 << QByteArray("60")
                                                   << int(Kind::OnBattery) << int(PowerVerdict::Refuse);
    QTest::newRow("at 5 %, minimum lowered to 0") << "battery" << true << 5.0 << QByteArray("0") << int(Kind::OnBattery)
                                                  << int(PowerVerdict::Notice);
    // An unreadable minimum does not lower the bar: 5 % is refused just as under the default.
    QTest::newRow("a minimum that is no number") << "battery" << true << 5.0 << QByteArray("low")
                                                 << int(Kind::OnBattery) << int(PowerVerdict::Refuse);
    // On AC the percentage does not matter; 5 % passes.
    QTest::newRow("on AC at 5 %") << "battery" << false << 5.0 << QByteArray() << int(Kind::OnAC) << int(PowerVerdict::Ok);
    // Every way of not knowing ends in Unknown, never in Refuse, so a machine without UPower can
    // still flash.
    QTest::newRow("no battery") << "none" << false << 0.0 << QByteArray() << int(Kind::NoBattery)
                                << int(PowerVerdict::Unknown);
    QTest::newRow("no daemon") << "absent" << false << 0.0 << QByteArray() << int(Kind::NoUPower)
                               << int(PowerVerdict::Unknown);
    QTest::newRow("a daemon that never answers") << "hangs" << false << 0.0 << QByteArray() << int(Kind::NoUPower)
                                                 << int(PowerVerdict::Unknown);
    QTest::newRow("no system bus") << "no bus" << false << 0.0 << QByteArray() << int(Kind::NoUPower)
                                   << int(PowerVerdict::Unknown);
}

void TestPowerCheck::query()
{
    QFETCH(QString, upower);
    QFETCH(bool, onBattery);
    QFETCH(double, percent);
    QFETCH(QByteArray, minimum);
    QFETCH(int, kind);
    QFETCH(int, verdict);

    // Declared in this order so that the query is destroyed first, before the helper process and
    // the bus it talks to.
    TestSystemBus bus;
    QProcess hanging;
    std::unique_ptr<PowerQuery> query;
    if (upower == QLatin1String("no bus")) {
        // The test's system bus address leads nowhere.
        query.reset(new PowerQuery);
    } else {
        // Only "battery" and "none" load dbusmock's upower template; "absent" and "hangs" start a
        // bus where nothing, or only the helper, owns UPower's name.
        const bool withMock = upower == QLatin1String("battery") || upower == QLatin1String("none");
        const QString parameters = onBattery ? QStringLiteral("{\"OnBattery\": true}") : QString();
        // Skips rather than fails when the private bus cannot be started, giving the bus's reason.
        if (!bus.start(withMock ? QStringLiteral("upower") : QString(), parameters))
            QSKIP(qPrintable(bus.why()));
        if (withMock)
            QVERIFY(setDisplayDevice(bus, upower == QLatin1String("battery"), percent, !onBattery));
        if (upower == QLatin1String("hangs")) {
            // Owns UPower's name and never reads a message.
            hanging.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            hanging.start(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"), QStringLiteral("import dbus, sys, time\n"
                                                                "b = dbus.bus.BusConnection(sys.argv[1])\n"
                                                                "b.request_name('org.freedesktop.UPower')\n"
                                                                "print('owned', flush=True)\n"
                                                                "time.sleep(60)\n"),
                           bus.address()});
            // Waits for "owned", so the name is held before the query starts; otherwise the row
            // could see no owner instead of a silent one.
            QVERIFY(hanging.waitForReadyRead(20000));
        }
        query.reset(new PowerQuery(bus.connection()));
    }

    QSignalSpy finished(query.get(), &PowerQuery::finished);
    query->start(300);
    QVERIFY(query->isRunning());
    query->start(300);  // ignored while the first runs
    QCOMPARE(finished.count(), 0);  // never from inside start()
    QVERIFY(finished.wait(10000));
    // Lets any queued second emission arrive before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!query->isRunning());

    // The signal's first argument carries the PowerState.
    const PowerState state = finished.at(0).at(0).value<PowerState>();
    QCOMPARE(int(state.kind), kind);
    if (kind == int(Kind::OnBattery) || kind == int(Kind::OnAC))
        QCOMPARE(state.percent, percent);
    if (kind == int(Kind::NoUPower))
        QVERIFY(!state.why.isEmpty());

    // Set only after the query, so only judging reads it. An empty value, as in most rows, acts as
    // the default minimum.
    qputenv("KESTRELUP_MIN_BATTERY", minimum);
    QCOMPARE(int(judgePower(state, minimumBatteryPercent())), verdict);
    qunsetenv("KESTRELUP_MIN_BATTERY");

    // The helper would otherwise sleep for 60 s holding UPower's name.
    if (hanging.state() != QProcess::NotRunning) {
        hanging.kill();
        hanging.waitForFinished(5000);
    }
}

// A QCoreApplication event loop is enough for the signal spy and the D-Bus replies.
QTEST_GUILESS_MAIN(TestPowerCheck)
#include "tst_power_check.moc"
