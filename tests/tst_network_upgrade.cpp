// The network upgrade of the main window end to end, against the release server
// stand-in, with tovrek and the vendor-library stand-in flashing, and the tool update
// hand-over. The session's rules (offers, tickets, refusals) are in tst_session_flows;
// the worker's and the download plan's in tst_release_client.
#include "MinisignFixture.h"
#include "ScopedEnvironment.h"
#include "TestProgramFolder.h"
#include "TestReleaseServer.h"

#include "app/Dialogs.h"
#include "WindowHelpers.h"
#include "app/ToolUpdate.h"
#include "flash/MachineLock.h"
#include "release/HttpClass.h"
#include "release/downloadThread.h"
#include "verify/ReleaseClaims.h"

#include <QComboBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

namespace {

const QString kDac = QStringLiteral("DAC(0x32BB/0x0004,0xFF32,0x0003)");
const QString kDone = QStringLiteral("升级完毕!");
const QString kStart = QStringLiteral("升级开始,请勿关闭软件或断开设备连接!如果发生错误,请重新插拔设备再升级.");
const QString kNotice = QStringLiteral("[当前固件版本:1.05]\nDAC 最新版本:1.06\n此版本更新内容:\nfixes\nmore\n"
                                       "如果你需要更新此版本,请点击\"网络升级\"按钮");
const QString kPackage = QStringLiteral("DAC_v1.06.bin");

QColor newestColour(MainWindow &window)
{
    return newestEntryColour(window.findChild<QTextEdit *>(QStringLiteral("textEdit_info")));
}

QJsonObject dacRelease(const QByteArray &package, const QString &fileName = kPackage)
{
    QJsonObject release = TestReleaseServer::release(QStringLiteral("DAC"), fileName, package, QStringLiteral("fixes\\nmore"));
    release.insert(QStringLiteral("downUrl"), QStringLiteral("{base}/packages/") + kPackage);
    return release;
}

// A program folder with the DAC plugged in, tovrek ready to flash it, and the server
// offering a newer firmware for it.
struct Fixture
{
    TestProgramFolder folder;
    TestReleaseServer server;
    ScopedEnvironment env;
    QByteArray package = QByteArray(64 * 1024, 'f');

    explicit Fixture(const QJsonValue &entry = QJsonValue(), const QStringList &serverArguments = {})
    {
        folder.setDevices({TestProgramFolder::tovrekDevice(QStringLiteral("DAC"))});
        env.set("BTAPI_SIM_VID", "32bb");
        env.set("BTAPI_SIM_PID", "4");
        env.set("BTAPI_SIM_LOG", flashLog().toLocal8Bit());
        server.addPackage(kPackage, package);
        server.setCatalogue({{QStringLiteral("DAC"), entry.isNull() ? QJsonValue(dacRelease(package)) : entry}});
        started = server.start(serverArguments);
    }
    QString flashLog() const { return folder.filePath(QStringLiteral("btapi.log")); }
    bool flashed() const { return QFile::exists(flashLog()); }
    QString packagePath() const { return folder.filePath(QStringLiteral("download/DAC/") + kPackage); }

    bool started = false;
};

} // namespace

class TestNetworkUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void boxesShowPlainText();
    void networkUpgradeEndToEnd();
    void downloadFaultsFlashNothing_data();
    void downloadFaultsFlashNothing();
    void signedClaimsEndToEnd_data();
    void signedClaimsEndToEnd();
    void toolUpdateHandOver_data();
    void toolUpdateHandOver();
};

void TestNetworkUpgrade::init()
{
    Dialogs::setScripted(true);
    g_httpClass.setTransferTimeout(2000);
    // A silent package server is cut by the download's idle time-out, well inside the waits below.
    downloadThread::setDownloadIdleTimeout(5000);
}

// The window's boxes show outside words as they are: a link in a release's notes stays text.
void TestNetworkUpgrade::boxesShowPlainText()
{
    const std::unique_ptr<QMessageBox> box = Dialogs::makeBox(
        QMessageBox::Information, QStringLiteral("t"), QStringLiteral("<a href=\"http://127.0.0.1:9/\">x</a>"), QMessageBox::Ok);
    QCOMPARE(box->textFormat(), Qt::PlainText);
}

void TestNetworkUpgrade::networkUpgradeEndToEnd()
{
    // Small steps, so that Qt reports the same percentage many times.
    Fixture f(QJsonValue(), {QStringLiteral("--trickle-bytes"), QStringLiteral("256"), QStringLiteral("--trickle-ms"),
                             QStringLiteral("10")});
    QVERIFY(f.started);
    f.server.setFault(QStringLiteral("trickle"), QStringLiteral("/packages/"));
    TestWindow window;
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).value(0) == kNotice, 15000);

    const QJsonObject lookup = f.server.requests().value(0);
    QCOMPARE(lookup.value("path").toString(), QStringLiteral("/app/ota/getOtaInfo"));
    QCOMPARE(lookup.value("body").toString(),
             QStringLiteral("deviceModel=DAC&deviceNumber=00%3A00%3A00%3A00%3A00%3A00%3A00%3A00&languageCode=zh-cn"
                            "&productName=DAC&versionNumber=1.05"));
    QCOMPARE(lookup.value("headers").toObject().value("Content-Type").toString(),
             QStringLiteral("application/x-www-form-urlencoded"));

    clickNetworkUpgrade(window);
    // The lookup after the flash may write its notice on top.
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).contains(kDone), 60000);
    // The simulated device does not restart: the flash ends not confirmed after the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isUpgrading(), 15000);
    QStringList log = entries(window);
    QVERIFY(log.contains(QStringLiteral("固件下载完毕,开始升级.")));
    QStringList progress;
    for (const QString &entry : log) {
        if (entry.startsWith(QStringLiteral("下载最新固件\n当前下载进度:")))
            progress << entry;
    }
    QVERIFY(progress.size() > 2);
    QCOMPARE(progress.first(), QStringLiteral("下载最新固件\n当前下载进度:100%"));
    QCOMPARE(QSet<QString>(progress.begin(), progress.end()).size(), progress.size());  // once per percentage
    QFile file(f.packagePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), f.package);
    QFile flashLog(f.flashLog());
    QVERIFY(flashLog.open(QIODevice::ReadOnly));
    QVERIFY(flashLog.readAll().contains("fota_package_filename=" + f.packagePath().toUtf8()));
    QCOMPARE(Dialogs::takeShown().value(0).text, kDone + QStringLiteral("\n设备没有回来;下次发现它时会检查它的版本."));

    // The package on disk, matching its digest, is flashed without a download.
    QVERIFY(QFile::remove(f.flashLog()));
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).value(0) == kNotice, 15000);  // the lookup after the flash
    // The first flash's program may still be tidying up, and holds the machine's lock until it ends.
    QTRY_VERIFY_WITH_TIMEOUT(MachineLock().probe().taken(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!window.session().isWaitingForOtherFlash(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!window.session().isReadingFirmware()
                                 && window.session().releaseState() == UpgradeSession::ReleaseState::Offered,
                             15000);
    clickNetworkUpgrade(window);
    // A lookup slowed past its time-out by a loaded machine writes its failure in between.
    log = flowEntries(window);
    QCOMPARE(log.mid(0, 2), (QStringList{kStart, QStringLiteral("固件已经存在,开始升级.")}));
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).count(kDone) == 2, 60000);
    QVERIFY(f.flashed());
    QCOMPARE(f.server.packageRequests(), 1);
}

void TestNetworkUpgrade::downloadFaultsFlashNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("cached");  // a package already on disk
    QTest::addColumn<QString>("entry");

    // How each fault ends is the worker's (tst_release_client) and the session's
    // (tst_session_flows); the window shows one failure and one damaged package.
    QTest::newRow("damaged package on disk, then 404") << "404" << QByteArray("damaged") << QStringLiteral("固件下载失败:");
    QTest::newRow("digest differs") << "" << QByteArray() << QStringLiteral("固件校验失败,文件已损坏,已取消升级.");
}

void TestNetworkUpgrade::downloadFaultsFlashNothing()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, cached);
    QFETCH(QString, entry);

    QJsonObject release = dacRelease(QByteArray(64 * 1024, 'f'));
    if (fault.isEmpty())
        release.insert(QStringLiteral("md5Code"), TestReleaseServer::md5Of("another package"));
    Fixture f(release);
    QVERIFY(f.started);
    f.server.setFault(fault, QStringLiteral("/packages/"));
    if (!cached.isEmpty())
        f.folder.writeFile(QStringLiteral("download/DAC/") + kPackage, cached);
    TestWindow window;
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).value(0) == kNotice, 15000);

    clickNetworkUpgrade(window);
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).value(0).startsWith(entry), 30000);
    QCOMPARE(newestColour(window), QColor(Qt::red));
    QVERIFY(!window.isUpgrading());
    QVERIFY(window.findChild<QPushButton *>(QStringLiteral("btn_download"))->isEnabled());
    // The session decides in the same event that wrote the entry: no flash starts later.
    QVERIFY(!f.flashed());
    QVERIFY(!QFile::exists(f.packagePath()));
    // One press fetches once; Qt itself may send a request again once when the
    // connection drops under it.
    const int requests = f.server.packageRequests();
    if (fault == QLatin1String("drop"))
        QVERIFY2(requests == 1 || requests == 2, qPrintable(QString::number(requests)));
    else
        QCOMPARE(requests, 1);
}

void TestNetworkUpgrade::signedClaimsEndToEnd_data()
{
    QTest::addColumn<QString>("model");    // claimed
    QTest::addColumn<QString>("version");  // claimed; 1.06 is offered
    QTest::addColumn<QString>("entry");    // the newest entry; empty when flashed

    QTest::newRow("signed for this device and offer") << "DAC" << "1.06" << QString();
    // Correctly signed, for another device: its claims, not the file's name, refuse it.
    QTest::newRow("signed for another model") << "Q9Z" << "1.06"
                                              << QStringLiteral("固件签名声明的型号不是此设备的型号,已取消升级.");
    QTest::newRow("signed for another version") << "DAC" << "3.00"
                                                << QStringLiteral("固件签名声明的版本与服务器提供的版本不符,已取消升级.");
}

// The window's own ports hand the device's model and the offered version to the check.
void TestNetworkUpgrade::signedClaimsEndToEnd()
{
    QFETCH(QString, model);
    QFETCH(QString, version);
    QFETCH(QString, entry);

    Fixture f;
    QVERIFY(f.started);
    const MinisignFixture maker;
    QVERIFY(maker.isValid());
    f.folder.writeFile(QStringLiteral("setting/release.pub"), maker.publicKey());
    ReleaseClaims claims;
    claims.model = model;
    claims.version = version;
    claims.size = f.package.size();
    claims.sha256 = QString::fromLatin1(QCryptographicHash::hash(f.package, QCryptographicHash::Sha256).toHex());
    claims.seq = 1;
    claims.expires = QDateTime::currentDateTimeUtc().date().addDays(30);
    f.server.addPackage(kPackage + QStringLiteral(".minisig"),
                        maker.sign(f.package, false, QString::fromUtf8(formatReleaseClaims(claims))));
    TestWindow window;
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).value(0) == kNotice, 15000);

    clickNetworkUpgrade(window);
    if (entry.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(f.flashed(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isUpgrading(), 60000);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).value(0) == entry, 30000);
    QCOMPARE(newestColour(window), QColor(Qt::red));
    QVERIFY(!window.isUpgrading());
    QVERIFY(!f.flashed());
    QVERIFY(!QFile::exists(f.packagePath()));
}

void TestNetworkUpgrade::toolUpdateHandOver_data()
{
    QTest::addColumn<QString>("server");  // "up", "down" or "silent"
    QTest::addColumn<bool>("offered");
    QTest::addColumn<bool>("withUpdater");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("handedOver");
    QTest::addColumn<bool>("lockHeld");  // by another process, let go after the first offer

    const QStringList question{"yesno"};
    QTest::newRow("no shows the window") << "up" << true << true << int(QMessageBox::No) << question << false << false;
    QTest::newRow("nothing offered") << "up" << false << true << int(QMessageBox::Yes) << QStringList() << false << false;
    QTest::newRow("server unreachable") << "down" << true << true << int(QMessageBox::Yes) << QStringList() << false << false;
    QTest::newRow("server silent") << "silent" << true << true << int(QMessageBox::Yes) << QStringList() << false << false;
    QTest::newRow("updater missing is told")
        << "up" << true << false << int(QMessageBox::Yes) << QStringList{"yesno", "information"} << false << false;
    // Refused while anyone holds the machine's lock; asked again once it is free.
    QTest::newRow("machine's lock held elsewhere")
        << "up" << true << true << int(QMessageBox::Yes) << QStringList{"information"} << false << true;
    // Last: the hand-over quits the application, after which this thread's event
    // loops return at once.
    QTest::newRow("yes starts the updater") << "up" << true << true << int(QMessageBox::Yes) << question << true << false;
}

void TestNetworkUpgrade::toolUpdateHandOver()
{
    QFETCH(QString, server);
    QFETCH(bool, offered);
    QFETCH(bool, withUpdater);
    QFETCH(int, answer);
    QFETCH(QStringList, boxes);
    QFETCH(bool, handedOver);
    QFETCH(bool, lockHeld);

    TestProgramFolder folder;
    folder.writeConfig(R"({"productName":"Tool","version":"1.2"})");
    const QString marker = folder.filePath(QStringLiteral("updater-started"));
    if (withUpdater) {
        const QString updater = folder.writeFile(QStringLiteral("update"), "#!/bin/sh\ntouch \"$(dirname \"$0\")/updater-started\"\n");
        QFile::setPermissions(updater, QFile::permissions(updater) | QFileDevice::ExeOwner);
    }
    TestReleaseServer releaseServer;
    releaseServer.setCatalogue({{QStringLiteral("Tool"), offered ? QJsonValue(QJsonObject{{"versionNumber", "1.3"}})
                                                                 : QJsonValue(QJsonObject())}});
    if (server != QLatin1String("down"))
        QVERIFY(releaseServer.start());
    if (server == QLatin1String("silent"))
        releaseServer.setFault(server);

    TestWindow window;
    Dialogs::takeShown();
    MachineLock elsewhere(MachineLock::defaultPath());
    if (lockHeld)
        QVERIFY(elsewhere.take().taken());
    else  // never asked: an answer left over would answer the next question
        Dialogs::queueAnswer(QMessageBox::StandardButton(answer));
    QCOMPARE(offerToolUpdate(window), handedOver);
    QStringList kinds;
    const QList<Dialogs::Shown> shown = Dialogs::takeShown();
    for (const Dialogs::Shown &box : shown)
        kinds << box.kind;
    QCOMPARE(kinds, boxes);
    if (!boxes.isEmpty())
        QCOMPARE(shown.first().text, lockHeld ? QStringLiteral("正在升级或读取设备,请等它完成后再更新本软件.")
                                              : QStringLiteral("有新的版本,需要立即更新吗?"));
    if (handedOver)
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 15000);
    else
        QVERIFY(!QFile::exists(marker));
    if (lockHeld) {
        elsewhere.release();
        Dialogs::queueAnswer(QMessageBox::No);
        QVERIFY(!offerToolUpdate(window));
        const QList<Dialogs::Shown> again = Dialogs::takeShown();
        QCOMPARE(again.size(), 1);
        QCOMPARE(again.first().text, QStringLiteral("有新的版本,需要立即更新吗?"));
    }
}

QTEST_MAIN(TestNetworkUpgrade)
#include "tst_network_upgrade.moc"
