// Flows that used to hurt each other, as the window shows them, on the device bench with
// the flashing stand-ins and the release server stand-in: a download ending during a
// local flash, the tool update hand-over and the re-flash offer, quitting during a
// download, and two processes flashing. Which flow ends how (a device swapped under an
// offer, a change during the duplicate warning, look-alike models and the re-flash
// offer) is the session's rule, in tst_session_flows.
#include "BenchTest.h"
#include "ScopedEnvironment.h"
#include "TestProgramFolder.h"
#include "TestReleaseServer.h"

#include "BoxTexts.h"
#include "FlashChild.h"
#include "app/Dialogs.h"
#include "WindowHelpers.h"
#include "app/ToolUpdate.h"
#include "flash/FlashRecord.h"
#include "release/HttpClass.h"
#include "settings/ProgramFolder.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>

namespace {

const QString kVeldName = QStringLiteral("Velmora X");
const QString kDone = QStringLiteral("升级完毕!");
// The stand-in device does not restart after a flash.
const QString kNotBack = QStringLiteral("\n设备没有回来;下次发现它时会检查它的版本.");
const QString kOtherProcess = QStringLiteral("另一个程序正在升级设备,请等它完成后再升级.");
const QString kReflashQuestion = QStringLiteral("上次对 %1 的升级被中断,是否用固件 %2 重新升级?");
const QString kToolQuestion = QStringLiteral("有新的版本,需要立即更新吗?");

QComboBox *deviceList(MainWindow &window)
{
    return window.findChild<QComboBox *>(QStringLiteral("comboBox_deviceList"));
}

// Offers one package for one product; a slow server sends it 4 KiB every 100 ms.
bool serveRelease(TestReleaseServer &server, const QString &product, const QString &fileName,
                  const QByteArray &package, const QString &md5, bool slow)
{
    server.addPackage(fileName, package);
    QJsonObject release = TestReleaseServer::release(product, fileName, package);
    release.insert(QStringLiteral("md5Code"), md5);
    server.setCatalogue({{product, release}});
    if (!slow)
        return server.start();
    return server.start({QStringLiteral("--trickle-bytes"), QStringLiteral("4096"), QStringLiteral("--trickle-ms"),
                         QStringLiteral("100")});
}

// The tool at 1.2, a server offering 1.3, and an updater stand-in that leaves
// "updater-started" in the folder when it runs.
bool offerToolRelease(TestProgramFolder &folder, TestReleaseServer &server)
{
    folder.writeConfig(R"({"productName":"Tool","version":"1.2"})");
    const QString updater = folder.writeFile(QStringLiteral("update"),
                                             "#!/bin/sh\ntouch \"$(dirname \"$0\")/updater-started\"\n");
    QFile::setPermissions(updater, QFile::permissions(updater) | QFileDevice::ExeOwner);
    server.setCatalogue({{QStringLiteral("Tool"), QJsonObject{{QStringLiteral("versionNumber"), QStringLiteral("1.3")}}}});
    return server.start();
}

// The flashes VELD was started for, from its argument log (version queries left out).
QStringList veldFlashes(const QString &argsLog)
{
    QStringList flashes;
    for (const QByteArray &line : readWholeFile(argsLog).split('\n')) {
        if (!line.isEmpty() && !line.startsWith("version "))
            flashes << QString::fromUtf8(line);
    }
    return flashes;
}

// The record a flash of the VELD row leaves when it is cut off.
bool writeInterruptedRecord(const QString &deviceName, const QString &package)
{
    SupportedDevice device = supportedDeviceTable().at(1);
    device.name = deviceName;
    return FlashRecord::forFlash(device, VerifiedPackage::readFile(package)).write(FlashRecord::defaultPath());
}

// This process's threads of that name (Qt names a thread after its class).
int threadsNamed(const QByteArray &name)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        count += readWholeFile(tasks.filePath(task + QStringLiteral("/comm"))).trimmed() == name;
    return count;
}

// Files (not folders) below download/.
QStringList downloadedFiles(const TestProgramFolder &folder)
{
    QStringList files;
    for (const QString &path : treeOf(folder.filePath(QStringLiteral("download")))) {
        if (QFileInfo(folder.filePath(QStringLiteral("download/") + path)).isFile())
            files << path;
    }
    return files;
}

} // namespace

class TestFaultFlows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void downloadEndsDuringLocalFlash();
    void reflashOfferWaitsForTheWindow();
    void noHandOverDuringAFlash();
    void twoProcessesOneDevice();
    // Last: it tells the application it is about to quit.
    void quitDuringADownload();
};

void TestFaultFlows::init()
{
    Dialogs::setScripted(true);
    g_httpClass.setTransferTimeout(2000);
}

void TestFaultFlows::cleanup()
{
    Dialogs::setScripted(true);
}

// How a download that ends during a local flash is told is the session's (each ending
// in tst_session_flows); here the window shows the busy state around one.
void TestFaultFlows::downloadEndsDuringLocalFlash()
{
    const QString entry = QStringLiteral("固件下载完毕,但正在升级中,未升级此固件.");

    TestProgramFolder folder;
    const QString packageName = QStringLiteral("Velmora X_1.07.bin");
    const QByteArray package(32 * 1024, 'n');
    TestReleaseServer server;
    QVERIFY(serveRelease(server, kVeldName, packageName, package, TestReleaseServer::md5Of(package), true));
    server.setFault(QStringLiteral("trickle"), QStringLiteral("/packages/"));
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    QVERIFY(bench.plug(BenchDevice::veld(kVeldName)) >= 0);
    ScopedEnvironment env;
    const QString argsLog = folder.filePath(QStringLiteral("veld-args.log"));
    env.set("VELD_SIM_ARGS_LOG", argsLog.toLocal8Bit());
    // Eight pages of 0.6 s: well beyond the download's end.
    env.set("VELD_SIM_DELAY_MS", "600");
    const QString firmware = folder.writeFile(QStringLiteral("local/Velmora X_1.06.bin"), QByteArray(8 * 4096, 'v'));

    TestWindow window;
    QTRY_VERIFY_WITH_TIMEOUT(window.session().releaseState() == UpgradeSession::ReleaseState::Offered, 15000);
    clickNetworkUpgrade(window);
    QVERIFY(window.session().isDownloading());
    startLocalFlash(window, firmware);
    QVERIFY(window.isUpgrading());
    Dialogs::takeShown();

    QTRY_VERIFY_WITH_TIMEOUT(!window.session().isDownloading(), 30000);
    QVERIFY2(window.isUpgrading(), "the download outlasted the flash: the machine is too slow for this case");
    QTRY_VERIFY(entries(window).value(0).startsWith(entry));
    QVERIFY(isRed(window, entry));
    for (const char *name : {"pushButton_localUpdate", "btn_download", "pushButton_getVer", "pushButton_reboot"})
        QVERIFY2(!button(window, name)->isEnabled(), name);
    QVERIFY(!deviceList(window)->isEnabled());
    QVERIFY(!window.close());
    QCOMPARE(boxTexts(Dialogs::takeShown()), QStringList{QStringLiteral("information:正在升级中,请勿关闭软件!")});

    // The local flash runs to its own end, and it is the only one.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isUpgrading(), 30000);
    QCOMPARE(boxTexts(Dialogs::takeShown()), QStringList{QStringLiteral("information:") + kDone + kNotBack});
    QVERIFY(entries(window).contains(kDone));
    QCOMPARE(veldFlashes(argsLog).size(), 1);
    QVERIFY(veldFlashes(argsLog).at(0).startsWith(firmware));
    QVERIFY(button(window, "pushButton_localUpdate")->isEnabled());
    QVERIFY(window.close());
}

void TestFaultFlows::reflashOfferWaitsForTheWindow()
{
    TestProgramFolder folder;
    TestReleaseServer server;
    QVERIFY(offerToolRelease(folder, server));
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    QVERIFY(bench.plug(BenchDevice::veld(kVeldName)) >= 0);
    const QString firmware = folder.writeFile(QStringLiteral("download/Velmora X_1.06.bin"), QByteArray(2 * 4096, 'v'));
    QVERIFY(writeInterruptedRecord(kVeldName, firmware));

    TestWindow window;
    Dialogs::takeShown();
    // The start-up release check comes before the window is shown: only its question.
    Dialogs::queueAnswer(QMessageBox::No);
    QVERIFY(!offerToolUpdate(window));
    const QList<Dialogs::Shown> asked = Dialogs::takeShown();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).text, kToolQuestion);
    QVERIFY(!window.isUpgrading());

    // Once the window is up the re-flash is offered.
    Dialogs::queueAnswer(QMessageBox::No);
    window.show();
    QList<Dialogs::Shown> shown;
    QTRY_VERIFY_WITH_TIMEOUT((shown += Dialogs::takeShown(), !shown.isEmpty()), 10000);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).kind, QStringLiteral("yesno"));
    QCOMPARE(shown.at(0).text, kReflashQuestion.arg(kVeldName, QDir::toNativeSeparators(firmware)));
}

void TestFaultFlows::noHandOverDuringAFlash()
{
    TestProgramFolder folder;
    TestReleaseServer server;
    QVERIFY(offerToolRelease(folder, server));
    const QString marker = folder.filePath(QStringLiteral("updater-started"));
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    QVERIFY(bench.plug(BenchDevice::veld(kVeldName)) >= 0);
    ScopedEnvironment env;
    env.set("VELD_SIM_DELAY_MS", "500");
    const QString firmware = folder.writeFile(QStringLiteral("download/Velmora X_1.06.bin"), QByteArray(4 * 4096, 'v'));

    TestWindow window;
    startLocalFlash(window, firmware);
    QVERIFY(window.isUpgrading());
    Dialogs::takeShown();

    Dialogs::queueAnswer(QMessageBox::Yes);
    QVERIFY(!offerToolUpdate(window));
    QCOMPARE(Dialogs::takeShown().size(), 0);
    QVERIFY(window.isUpgrading());

    QTRY_VERIFY_WITH_TIMEOUT(!window.isUpgrading(), 30000);
    QCOMPARE(boxTexts(Dialogs::takeShown()), QStringList{QStringLiteral("information:") + kDone + kNotBack});
    QVERIFY(!QFile::exists(marker));
}

void TestFaultFlows::twoProcessesOneDevice()
{
    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    QVERIFY(bench.plug(BenchDevice::veld(kVeldName)) >= 0);
    const QString firmware = folder.writeFile(QStringLiteral("download/Velmora X_1.06.bin"), QByteArray(2 * 4096, 'v'));

    QVERIFY(adoptOrphans());
    QProcess child;
    QProcessEnvironment childEnv = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : bench.processEnvironment())
        childEnv.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    childEnv.insert(QStringLiteral("VELD_SIM_DELAY_MS"), QStringLiteral("10000"));
    child.setProcessEnvironment(childEnv);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--flash-until-killed"), folder.path(), firmware});
    QVERIFY(child.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(FlashRecord::defaultPath()) || child.state() == QProcess::NotRunning, 30000);
    QCOMPARE(child.state(), QProcess::Running);
    const QByteArray record = readWholeFile(FlashRecord::defaultPath());

    ScopedEnvironment env;
    const QString argsLog = folder.filePath(QStringLiteral("veld-args.log"));
    env.set("VELD_SIM_ARGS_LOG", argsLog.toLocal8Bit());
    const QString interrupted = QStringLiteral("上次对 %1 的升级").arg(kVeldName);
    // While the other flashes, a window lists its device without reading it and offers
    // nothing to press.
    const auto leavesTheFlashAlone = [&](MainWindow &window) {
        QVERIFY(!window.session().hasInterruptedFlash());
        for (const QString &entry : entries(window))
            QVERIFY2(!entry.startsWith(interrupted), qPrintable(entry));
        QVERIFY(window.session().isWaitingForOtherFlash());
        QVERIFY(entries(window).contains(kOtherProcess));
        for (const char *name : {"pushButton_localUpdate", "btn_download", "pushButton_getVer", "pushButton_reboot"})
            QVERIFY2(!button(window, name)->isEnabled(), name);
        QCOMPARE(deviceList(window)->currentText().startsWith(kVeldName), true);
        QCOMPARE(readWholeFile(argsLog), QByteArray());
        QCOMPARE(readWholeFile(FlashRecord::defaultPath()), record);
    };
    {
        TestWindow window;
        window.show();
        leavesTheFlashAlone(window);
        if (QTest::currentTestFailed())
            return;
        // The other's flash is shown from its log at once, without a press: its device
        // and file.
        const auto followed = [&window, &firmware] {
            for (const QString &entry : entries(window))
                if (entry.startsWith(QStringLiteral("正在进行的升级: ")) && entry.contains(firmware))
                    return true;
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(followed(), qPrintable(entries(window).join(QLatin1Char('|'))), 5000);
        // The refresh after a device change reads nothing either.
        window.session().refreshDevices();
        leavesTheFlashAlone(window);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(child.state(), QProcess::Running);
    }

    // Killed, the other leaves its flashing program running with the lock: still no
    // flash cut off, and none begun here.
    child.kill();
    QVERIFY(child.waitForFinished(10000));
    {
        TestWindow window;
        leavesTheFlashAlone(window);
        if (QTest::currentTestFailed())
            return;

        // Once that program is gone too (a power cut), the window reads the device again
        // and tells the flash that was cut off.
        int killed = 0;
        QTRY_VERIFY_WITH_TIMEOUT((killed += killOrphans(FlashLog::RunnerName)) > 0, 5000);
        QCOMPARE(killed, 1);
        QTRY_VERIFY_WITH_TIMEOUT(button(window, "pushButton_localUpdate")->isEnabled(), 5000);
        QVERIFY(!window.session().isWaitingForOtherFlash());
        QVERIFY(window.session().hasInterruptedFlash());
        QVERIFY(isRed(window, interrupted));
        QTRY_VERIFY_WITH_TIMEOUT(readWholeFile(argsLog).startsWith("version "), 5000);
    }

    Dialogs::queueAnswer(QMessageBox::No);
    TestWindow next;
    QVERIFY(next.session().hasInterruptedFlash());
    QVERIFY2(entries(next).value(0).startsWith(interrupted), qPrintable(entries(next).join(QLatin1Char('|'))));
    QVERIFY(isRed(next, interrupted));
}

void TestFaultFlows::quitDuringADownload()
{
    TestProgramFolder folder;
    const QByteArray package(1024 * 1024, 'f');
    TestReleaseServer server;
    QVERIFY(serveRelease(server, QStringLiteral("DAC"), QStringLiteral("DAC_v1.06.bin"), package, TestReleaseServer::md5Of(package), true));
    server.setFault(QStringLiteral("trickle"), QStringLiteral("/packages/"));
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    QVERIFY(bench.plug(BenchDevice::dac()) >= 0);

    TestWindow window;
    QTRY_VERIFY_WITH_TIMEOUT(window.session().releaseState() == UpgradeSession::ReleaseState::Offered, 15000);
    clickNetworkUpgrade(window);
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).value(0).startsWith(QStringLiteral("下载最新固件")), 15000);
    // The download's lanes hash and write it beside the window's thread.
    QVERIFY(threadsNamed("PackageDigest") > 0);

    QVERIFY(window.close());
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    QVERIFY(!window.session().isDownloading());
    QCOMPARE(downloadedFiles(folder), QStringList());
    // The download was cancelled and its lanes joined: gone at once, not when the package is in.
    QCOMPARE(threadsNamed("PackageDigest"), 0);
    QTest::qWait(500);
    QCOMPARE(downloadedFiles(folder), QStringList());
}

int main(int argc, char **argv)
{
    if (isFlashChild(argc, argv))
        return runFlashChild(argv);
    if (!DeviceBench::ensurePreloaded(argv)) {
        std::fprintf(stderr, "cannot restart under libumockdev-preload.so.0\n");
        return 1;
    }
    QApplication app(argc, argv);
    TestFaultFlows test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fault_flows.moc"
