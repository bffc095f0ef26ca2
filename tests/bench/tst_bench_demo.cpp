// The demo's bench: how the next flash ends is picked while the tool runs, and a device
// flashed successfully restarts with the version of its package.
#include "BenchController.h"
#include "BenchTest.h"
#include "ScopedEnvironment.h"
#include "TestProgramFolder.h"

#include "app/Dialogs.h"
#include "WindowHelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

// Declaring both enums as metatypes lets the data table carry them as columns and lets QFETCH read
// them back.
Q_DECLARE_METATYPE(BenchController::Device)
Q_DECLARE_METATYPE(BenchController::Outcome)

class TestBenchDemo : public QObject
{
    Q_OBJECT

private slots:
    void versionFromPackage_data();
    void versionFromPackage();
    void flashOutcome_data();
    void flashOutcome();
};

void TestBenchDemo::versionFromPackage_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("version");

    // Going by these rows, the expected version is the part after the last underscore and before
    // ".bin", with an upper-case V in front. "v1.06" becomes "V1.06" and "2.10" becomes "V2.10". A
    // name with no such part gives an empty string.
    QTest::newRow("tool's download") << "/d/download/DAC/DAC_v1.06.bin" << "V1.06";
    QTest::newRow("space in the name") << "Velmora V2_2.10.bin" << "V2.10";
    QTest::newRow("no version") << "firmware.bin" << "";
}

void TestBenchDemo::versionFromPackage()
{
    QFETCH(QString, fileName);
    QFETCH(QString, version);
    QCOMPARE(BenchController::versionFromPackage(fileName), version);
}

void TestBenchDemo::flashOutcome_data()
{
    QTest::addColumn<BenchController::Device>("device");
    QTest::addColumn<BenchController::Outcome>("outcome");
    QTest::addColumn<QString>("package");
    QTest::addColumn<bool>("restarts");
    QTest::addColumn<QString>("versionAfter");

    // The device reads "1.05" before every flash. So versionAfter is the package's number when the
    // flash ends by a restart, and stays "1.05" when it fails.
    QTest::newRow("DAC, success") << BenchController::Dac << BenchController::Success << "DAC_v1.06.bin" << true
                                  << "1.06";
    QTest::newRow("DAC, failure") << BenchController::Dac << BenchController::Failure << "DAC_v1.06.bin" << false
                                  << "1.05";
    QTest::newRow("VELD device finishing by itself")
        << BenchController::VeldDevice << BenchController::DeviceFinishes << "Velmora V2_1.07.bin" << true << "1.07";
}

void TestBenchDemo::flashOutcome()
{
    QFETCH(BenchController::Device, device);
    QFETCH(BenchController::Outcome, outcome);
    QFETCH(QString, package);
    QFETCH(bool, restarts);
    QFETCH(QString, versionAfter);

    TestProgramFolder folder;
    BenchController controller(folder.filePath(QStringLiteral("bench")));
    KESTREL_REQUIRE_BENCH(controller.bench());
    ScopedEnvironment env;
    // Every entry but LD_PRELOAD is split at its first '='. section(…, 1) keeps any later '=' in
    // the value, so "A=b=c" sets A to "b=c".
    for (const QString &entry : controller.processEnvironment())
        if (!entry.startsWith(QLatin1String("LD_PRELOAD=")))
            env.set(entry.section(QLatin1Char('='), 0, 0).toLocal8Bit(), entry.section(QLatin1Char('='), 1).toLocal8Bit());
    QVERIFY(controller.setPlugged(device, true));
    // This writes 3 * 4096 = 12288 bytes of 'f' under download/ with the package's own file name,
    // since the version after the flash comes from that name.
    const QString firmware = folder.writeFile(QStringLiteral("download/") + package, QByteArray(3 * 4096, 'f'));

    Dialogs::setScripted(true);
    Dialogs::takeShown();
    TestWindow window;
    waitForDeviceRead(window);
    // This baseline is read before any outcome is picked, so it is the same for every row.
    QCOMPARE(window.session().firmware().version, QStringLiteral("1.05"));
    // Picked after the tool started: the flashing program reads it when it runs.
    controller.setOutcome(outcome);
    // The spy is created only now, so it counts only plug changes caused by this flash and none
    // from setting up the bench.
    QSignalSpy plugged(&controller, &BenchController::pluggedChanged);

    startLocalFlash(window, firmware);
    QVERIFY(window.isUpgrading());
    if (restarts) {
        QTRY_COMPARE_WITH_TIMEOUT(plugged.count(), 2, 20000);  // off the bus, back again
        QVERIFY(controller.isPlugged(device));
    } else {
        // On failure the test waits for the upgrade to end, then 2.5 s more. This catches a late
        // drop off the bus, which would raise the count above zero.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isUpgrading(), 20000);
        QTest::qWait(2500);
        QCOMPARE(plugged.count(), 0);
    }
    // The version is read again only after any pending refresh has finished, so it reflects the
    // device after the flash.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isRefreshPending(), 5000);
    waitForDeviceRead(window);
    QCOMPARE(window.session().firmware().version, versionAfter);
}

KESTREL_BENCH_MAIN(TestBenchDemo, QApplication)
#include "tst_bench_demo.moc"
