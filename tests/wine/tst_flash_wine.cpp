// A flash through wine, as on a Linux machine that has only the Windows flashing files:
// tovrek.exe (our own Windows build) with the vendor-library stand-in as btapi.dll under
// the user's vendor/ folder, and the VELD stand-in built as VELD.exe. The prefix is
// made by the first flash, in a folder of the test's own.
#include "flash/FlashJob.h"
#include "flash/FlashRun.h"
#include "flash/MachineLock.h"
#include "flash/ProcessLauncher.h"
#include "device/SupportedDevice.h"
#include "flash/ToolVersionQuery.h"
#include "settings/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>


namespace {

SupportedDevice rowOf(const QString &tool)
{
    for (const SupportedDevice &row : supportedDeviceTable()) {
        if (row.toolPath.startsWith(tool))
            return row;
    }
    return SupportedDevice();
}

bool copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to);
}

// Whether anybody holds the machine's flash lock at that path.
bool lockIsHeld(const QString &path)
{
    return MachineLock(path).probe().kind == MachineLock::Result::Kind::HeldElsewhere;
}

} // namespace

class TestFlashWine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void outcomes_data();
    void outcomes();
    void versionQuery();
    void lingeringWineHoldsNoLock();

private:
    FlashJob flashJob(const QString &tool);

    QTemporaryDir m_dir;
    QString m_firmware;
    bool m_prefixTold = false;
};

void TestFlashWine::initTestCase()
{
    // The program folder as the package lays it out, the vendor's library in the
    // user's vendor folder (the program folder is writable here, so it is the data
    // folder too).
    QVERIFY(copyFile(QStringLiteral(MINGW_TOVREK), m_dir.filePath(QStringLiteral("tovrek/tovrek.exe"))));
    QVERIFY(copyFile(QStringLiteral(MINGW_BTAPI), m_dir.filePath(QStringLiteral("vendor/tovrek/btapi.dll"))));
    QVERIFY(copyFile(QStringLiteral(MINGW_VELD), m_dir.filePath(QStringLiteral("VELD/VELD.exe"))));
    ProgramFolder::setOverride(m_dir.path());
    ProgramFolder::setWritability(ProgramFolder::Writability::Writable);
    qunsetenv("KESTRELUP_WINEPREFIX");
    m_firmware = m_dir.filePath(QStringLiteral("fw/DAC_v2.bin"));
    QDir().mkpath(QFileInfo(m_firmware).absolutePath());
    QFile firmware(m_firmware);
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    firmware.write(QByteArray(3 * 4096 + 10, 'x'));  // four pages
}

void TestFlashWine::cleanupTestCase()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), m_dir.filePath(QStringLiteral("wine")));
    QProcess killer;
    killer.setProcessEnvironment(env);
    killer.start(QStringLiteral("wineserver"), {QStringLiteral("-k")});
    killer.waitForFinished(10000);
    ProgramFolder::setOverride(QString());
}

FlashJob TestFlashWine::flashJob(const QString &tool)
{
    return FlashJob::flash(rowOf(tool), 0, m_firmware);
}

void TestFlashWine::outcomes_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("setting");   // NAME=value for the stand-in
    QTest::addColumn<QStringList>("events");

    const QStringList pages{QStringLiteral("progress 25"), QStringLiteral("progress 50"), QStringLiteral("progress 75"),
                            QStringLiteral("progress 100")};
    QTest::newRow("tovrek success") << QStringLiteral("tovrek") << QString() << pages + QStringList{QStringLiteral("succeeded")};
    QTest::newRow("tovrek write fails") << QStringLiteral("tovrek") << QStringLiteral("BTAPI_SIM_FAIL=update")
                                        << QStringList{QStringLiteral("progress 25"), QStringLiteral("failed")};
    // Told only by "链接USB错误", which tovrek.exe writes in GBK whatever wine's code page.
    QTest::newRow("tovrek cannot connect") << QStringLiteral("tovrek") << QStringLiteral("BTAPI_SIM_FAIL=connect")
                                           << QStringList{QStringLiteral("failed")};
    QTest::newRow("VELD success") << QStringLiteral("VELD") << QString() << pages + QStringList{QStringLiteral("succeeded")};
    QTest::newRow("VELD: the device is gone") << QStringLiteral("VELD") << QStringLiteral("VELD_SIM_OUTCOME=unable-to-read")
                                              << pages + QStringList{QStringLiteral("error")};
    QTest::newRow("VELD dies mid-flash") << QStringLiteral("VELD") << QStringLiteral("VELD_SIM_OUTCOME=killed")
                                         << QStringList{QStringLiteral("progress 25"), QStringLiteral("progress 50"),
                                                        QStringLiteral("ended")};
}

void TestFlashWine::outcomes()
{
    QFETCH(QString, tool);
    QFETCH(QString, setting);
    QFETCH(QStringList, events);

    const QByteArray name = setting.section(QLatin1Char('='), 0, 0).toLatin1();
    if (!name.isEmpty())
        qputenv(name.constData(), setting.section(QLatin1Char('='), 1).toLatin1());
    FlashRun run;
    QStringList seen;
    connect(&run, &FlashRun::progress, [&seen](quint64 percent) { seen << QStringLiteral("progress %1").arg(percent); });
    connect(&run, &FlashRun::succeeded, [&seen] { seen << QStringLiteral("succeeded"); });
    connect(&run, &FlashRun::failed, [&seen, &run] {
        seen << QStringLiteral("failed");
        run.stop();
    });
    connect(&run, &FlashRun::errorReport, [&seen, &run](FlashOutput::ErrorKind kind, const QString &) {
        if (kind == FlashOutput::ErrorKind::UnableToRead) {
            seen << QStringLiteral("error");
            run.stop();
        }
    });
    connect(&run, &FlashRun::endedWithoutOutcome, [&seen](int) { seen << QStringLiteral("ended"); });
    QSignalSpy told(&run, &FlashRun::preparingWine);

    QSignalSpy started(&run, &FlashRun::started);
    run.start(flashJob(tool));
    if (!name.isEmpty())
        qunsetenv(name.constData());
    QVERIFY(run.launch().underWine);
    // The first flash makes the prefix, and says so first, before it is made.
    QCOMPARE(told.count(), m_prefixTold ? 0 : 1);
    m_prefixTold = true;
    QTRY_VERIFY_WITH_TIMEOUT(started.count() == 1, 240000);
    QTRY_VERIFY_WITH_TIMEOUT(run.hasEnded(), 30000);
    QCOMPARE(seen, events);
    QTRY_VERIFY_WITH_TIMEOUT(!run.isRunning(), 10000);
}

void TestFlashWine::versionQuery()
{
    qputenv("VELD_SIM_VERSION", "1,07");
    ToolVersionQuery query;
    QSignalSpy finished(&query, &ToolVersionQuery::finished);
    query.start(FlashJob::versionQuery(rowOf(QStringLiteral("VELD")), 1));
    qunsetenv("VELD_SIM_VERSION");
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 240000);
    QCOMPARE(finished.first().first().toString(), QStringLiteral("1.07"));
}

// The flash lock reaches the program that writes and ends with it: wine's server and
// services, which outlive the flash, never had it.
void TestFlashWine::lingeringWineHoldsNoLock()
{
    // A cold start: no server, no services yet, as after a minute of rest.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), m_dir.filePath(QStringLiteral("wine")));
    QProcess killer;
    killer.setProcessEnvironment(env);
    killer.start(QStringLiteral("wineserver"), {QStringLiteral("-k")});
    QVERIFY(killer.waitForFinished(10000));

    const QString lockPath = m_dir.filePath(QStringLiteral("flash.lock"));
    MachineLock lock(lockPath);
    QVERIFY(lock.take().taken());

    qputenv("BTAPI_SIM_PAGE_DELAY_MS", "300");
    ShieldedProcess program;
    program.setInheritedDescriptors({lock.inheritableDescriptor()});
    std::optional<ProcessLauncher::Result> launch;
    ProcessLauncher::start(program, flashJob(QStringLiteral("tovrek")), nullptr,
                           [&launch](const ProcessLauncher::Result &result) { launch = result; });
    qunsetenv("BTAPI_SIM_PAGE_DELAY_MS");
    QTRY_VERIFY_WITH_TIMEOUT(launch.has_value(), 240000);
    lock.release();  // the front end lets go: the program holds it now
    QVERIFY(launch->started());
    QVERIFY(program.waitForStarted(30000));
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += program.readAllStandardOutput()).contains("write page"), 20000);
    QVERIFY(lockIsHeld(lockPath));
    QVERIFY(program.waitForFinished(30000));
    // At once: the server lingers for a minute, the services with it.
    QVERIFY(!lockIsHeld(lockPath));
}

QTEST_GUILESS_MAIN(TestFlashWine)
#include "tst_flash_wine.moc"
