// The release server failing the window: a connection closed during the lookup and
// during the download, a cached package of zero bytes, download/ that cannot be
// written. Nothing is flashed, the window is idle, and the log says why.
#include "ScopedEnvironment.h"
#include "TestProgramFolder.h"
#include "TestReleaseServer.h"

#include "app/Dialogs.h"
#include "WindowHelpers.h"
#include "release/HttpClass.h"
#include "release/downloadThread.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

namespace {

const QString kPackage = QStringLiteral("DAC_v1.06.bin");
const QString kOffered = QStringLiteral("DAC 最新版本:1.06");

QJsonObject withoutDigest(const QByteArray &package)
{
    QJsonObject release = TestReleaseServer::release(QStringLiteral("DAC"), kPackage, package);
    release.remove(QStringLiteral("md5Code"));
    return release;
}

QColor newestColour(MainWindow &window)
{
    return newestEntryColour(window.findChild<QTextEdit *>(QStringLiteral("textEdit_info")));
}

} // namespace

class TestFaultNetwork : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lookupConnectionClosed();
    void downloadFaults_data();
    void downloadFaults();
    void downloadStandsStill_data();
    void downloadStandsStill();

private:
    QString flashLog() const { return m_folder->filePath(QStringLiteral("btapi.log")); }
    QScopedPointer<TestProgramFolder> m_folder;
    QScopedPointer<ScopedEnvironment> m_env;
};

void TestFaultNetwork::init()
{
    Dialogs::setScripted(true);
    Dialogs::takeShown();
    g_httpClass.setTransferTimeout(2000);
    m_folder.reset(new TestProgramFolder);
    m_folder->setDevices({TestProgramFolder::tovrekDevice(QStringLiteral("DAC"))});
    m_env.reset(new ScopedEnvironment);
    m_env->set("BTAPI_SIM_VID", "32bb");
    m_env->set("BTAPI_SIM_PID", "4");
    m_env->set("BTAPI_SIM_LOG", flashLog().toLocal8Bit());
}

void TestFaultNetwork::cleanup()
{
    m_env.reset();
    downloadThread::setDownloadIdleTimeout(0);
    m_folder.reset();
}

void TestFaultNetwork::lookupConnectionClosed()
{
    TestReleaseServer server;
    server.setCatalogue({{QStringLiteral("DAC"), TestReleaseServer::release(QStringLiteral("DAC"), kPackage, "x")}});
    QVERIFY(server.start());
    server.setFault(QStringLiteral("drop"), QStringLiteral("/app/"));

    TestWindow window;
    // The lookup is tried its three times, then it failed: never "nothing newer". Qt
    // itself may send a request again once when the connection drops under it.
    QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() >= 3, 30000);
    QTest::qWait(1000);
    QVERIFY2(server.requests().size() <= 6, qPrintable(QString::number(server.requests().size())));
    QVERIFY(!entries(window).join(QLatin1Char('\n')).contains(kOffered));
    QVERIFY(window.session().offer().downUrl.isEmpty());
    QVERIFY(!window.isUpgrading());
    clickNetworkUpgrade(window);
    QCOMPARE(Dialogs::takeShown().value(0).text,
             QStringLiteral("无法询问升级服务器,不知道是否有更新的固件.请检查网络连接后重新选择设备."));
    QVERIFY(!QFile::exists(flashLog()));
}

void TestFaultNetwork::downloadFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<bool>("withDigest");
    QTest::addColumn<QString>("setUp");   // "cached empty", "download is a file" or none
    QTest::addColumn<QString>("entry");   // start of the newest, red log entry
    QTest::addColumn<QStringList>("boxes");

    const QByteArray package(64 * 1024, 'f');
    const QString failed = QStringLiteral("固件下载失败:");
    const QString empty = QStringLiteral("固件文件是空的,无法升级!");
    QTest::newRow("closed during the download") << "drop" << package << true << "" << failed << QStringList();
    QTest::newRow("package of zero bytes served") << "" << QByteArray() << true << "" << failed << QStringList();
    // A file on disk that no digest proves is fetched again, never flashed as it is.
    QTest::newRow("package of zero bytes on disk") << "" << QByteArray() << false << "cached empty" << failed
                                                   << QStringList();
    // One that its digest proves is empty is refused before any flash.
    QTest::newRow("package of zero bytes on disk, its digest given") << "" << QByteArray() << true << "cached empty"
                                                                     << empty << QStringList{empty};
    // A file where the folder should be: not even root can write below it.
    QTest::newRow("download/ not writable") << "" << package << true << "download is a file" << failed
                                            << QStringList();
}

void TestFaultNetwork::downloadFaults()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, package);
    QFETCH(bool, withDigest);
    QFETCH(QString, setUp);
    QFETCH(QString, entry);
    QFETCH(QStringList, boxes);

    TestReleaseServer server;
    server.addPackage(kPackage, package);
    server.setCatalogue({{QStringLiteral("DAC"), withDigest ? TestReleaseServer::release(QStringLiteral("DAC"), kPackage, package) : withoutDigest(package)}});
    QVERIFY(server.start());
    server.setFault(fault, QStringLiteral("/packages/"));
    if (setUp == QLatin1String("cached empty"))
        m_folder->writeFile(QStringLiteral("download/DAC/") + kPackage, QByteArray());
    if (setUp == QLatin1String("download is a file")) {
        QVERIFY(QDir(m_folder->filePath(QStringLiteral("download"))).removeRecursively());
        m_folder->writeFile(QStringLiteral("download"), "not a folder");
    }
    const QStringList before = treeOf(m_folder->path());

    TestWindow window;
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).join(QLatin1Char('\n')).contains(kOffered), 15000);
    clickNetworkUpgrade(window);
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).value(0).startsWith(entry), 30000);
    QCOMPARE(newestColour(window), QColor(Qt::red));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isUpgrading(), 15000);

    QStringList shown;
    for (const Dialogs::Shown &box : Dialogs::takeShown()) {
        if (box.kind != QLatin1String("yesno"))
            shown << box.text;
    }
    QCOMPARE(shown, boxes);
    QVERIFY(!QFile::exists(flashLog()));
    QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("setting/flashing.json"))));
    // No partial package is left where the download went wrong.
    for (const QString &path : treeOf(m_folder->path())) {
        if (path.startsWith(QLatin1String("download/")) && !before.contains(path))
            QVERIFY2(QFileInfo(m_folder->filePath(path)).isDir(), qPrintable(path));
    }
}

// A package server that stops sending: for longer than the lookup's 2 s the download
// waits, and only data that stops moving for the download's idle time-out fails it.
void TestFaultNetwork::downloadStandsStill_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("idleTimeoutMs");  // 0: the program's own 30 s
    QTest::addColumn<QString>("entry");      // the newest log entry at the end

    QTest::newRow("pauses 5 s halfway") << "pause" << 0 << QStringLiteral("升级完毕!");
    // Bytes keep moving for longer than the time-out: it bounds silence, not the transfer.
    QTest::newRow("trickles past the time-out") << "trickle" << 2000 << QStringLiteral("升级完毕!");
    // Shortened from 30 s so that the suite does not wait that long.
    QTest::newRow("stops for good") << "stall" << 3000 << QStringLiteral("固件下载失败:");
}

void TestFaultNetwork::downloadStandsStill()
{
    QFETCH(QString, fault);
    QFETCH(int, idleTimeoutMs);
    QFETCH(QString, entry);

    downloadThread::setDownloadIdleTimeout(idleTimeoutMs);
    const QByteArray package(64 * 1024, 'f');
    TestReleaseServer server;
    server.addPackage(kPackage, package);
    server.setCatalogue({{QStringLiteral("DAC"), TestReleaseServer::release(QStringLiteral("DAC"), kPackage, package)}});
    // 64 KiB in eight steps 400 ms apart: 3.2 s in all.
    QVERIFY(server.start({QStringLiteral("--pause-ms"), QStringLiteral("5000"), QStringLiteral("--trickle-bytes"),
                          QStringLiteral("8192"), QStringLiteral("--trickle-ms"), QStringLiteral("400")}));
    server.setFault(fault, QStringLiteral("/packages/"));

    TestWindow window;
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).join(QLatin1Char('\n')).contains(kOffered), 15000);
    QElapsedTimer clock;
    clock.start();
    clickNetworkUpgrade(window);
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).contains(entry)
                                 || entries(window).value(0).startsWith(entry), 60000);
    const qint64 elapsed = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(!window.isUpgrading(), 15000);

    if (fault != QLatin1String("stall")) {
        // It waited through the pause or the trickle, which coarse timers may end up to 5 % early.
        QVERIFY2(elapsed >= (fault == QLatin1String("pause") ? 4500 : 2800), qPrintable(QString::number(elapsed)));
        QVERIFY(readWholeFile(flashLog()).contains("tovrek_task=usbHidDfu"));
        QCOMPARE(readWholeFile(m_folder->filePath(QStringLiteral("download/DAC/")) + kPackage), package);
    } else {
        // Not given up early; Qt's coarse timers may fire up to 5 % before time.
        QVERIFY2(elapsed >= idleTimeoutMs * 9 / 10, qPrintable(QString::number(elapsed)));
        QCOMPARE(newestColour(window), QColor(Qt::red));
        QVERIFY(!QFile::exists(flashLog()));
        QVERIFY(!QFile::exists(m_folder->filePath(QStringLiteral("download/DAC/")) + kPackage));
    }
}

QTEST_MAIN(TestFaultNetwork)
#include "tst_fault_network.moc"
