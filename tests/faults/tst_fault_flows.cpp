// Flows that used to hurt each other, on the device bench with the flashing stand-ins
// and the release server stand-in: a device swapped under an offer, a download ending
// during a local flash, the tool update hand-over and the re-flash offer, an unplug
// during the duplicate warning, quitting during a download, two processes flashing,
// and two models that share one row of USB numbers.
#include "BenchTest.h"
#include "ScopedEnvironment.h"
#include "TestProgramFolder.h"
#include "TestReleaseServer.h"

#include "BoxTexts.h"
#include "FlashChild.h"
#include "app/Dialogs.h"
#include "TestWindow.h"
#include "app/ToolUpdate.h"
#include "flash/FlashRecord.h"
#include "release/HttpClass.h"
#include "settings/ProgramFolder.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

namespace {

const QString kVeldName = QStringLiteral("Velmora X");
const QString kDone = QStringLiteral("升级完毕!");
const QString kNoRelease = QStringLiteral("此设备无最新的固件");
const QString kOtherProcess = QStringLiteral("另一个程序正在升级设备,请等它完成后再升级.");
const QString kReflashQuestion = QStringLiteral("上次对 %1 的升级被中断,是否用固件 %2 重新升级?");
const QString kToolQuestion = QStringLiteral("有新的版本,需要立即更新吗?");
// Arrival to refresh is one second; the margin covers a loaded machine.
constexpr int kRefreshWait = 5000;

QStringList entries(MainWindow &window)
{
    return logEntries(window.findChild<QTextEdit *>(QStringLiteral("textEdit_info")));
}

bool isRed(MainWindow &window, const QString &entryStart)
{
    auto *view = window.findChild<QTextEdit *>(QStringLiteral("textEdit_info"));
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().mid(10).startsWith(entryStart))
            return block.begin().fragment().charFormat().foreground().color() == QColor(Qt::red);
    }
    return false;
}

QPushButton *button(MainWindow &window, const char *name)
{
    return window.findChild<QPushButton *>(QLatin1String(name));
}

QComboBox *deviceList(MainWindow &window)
{
    return window.findChild<QComboBox *>(QStringLiteral("comboBox_deviceList"));
}

void clickNetworkUpgrade(MainWindow &window)
{
    QTest::mouseClick(button(window, "btn_download"), Qt::LeftButton);
}

QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QJsonObject release(const QString &product, const QString &fileName, const QString &md5)
{
    return QJsonObject{{QStringLiteral("fileName"), fileName},
                       {QStringLiteral("downUrl"), QStringLiteral("{base}/packages/") + fileName},
                       {QStringLiteral("versionNumber"), QStringLiteral("1.06")},
                       {QStringLiteral("productName"), product},
                       {QStringLiteral("md5Code"), md5},
                       {QStringLiteral("describes"), QStringLiteral("fixes")}};
}

// Offers one package for one product; a slow server sends it 4 KiB every 100 ms.
bool serveRelease(TestReleaseServer &server, const QString &product, const QString &fileName,
                  const QByteArray &package, const QString &md5, bool slow)
{
    server.addPackage(fileName, package);
    server.setCatalogue({{product, release(product, fileName, md5)}});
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

int packageRequests(const TestReleaseServer &server)
{
    int count = 0;
    for (const QJsonObject &request : server.requests())
        count += request.value(QStringLiteral("method")).toString() == QLatin1String("GET");
    return count;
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
    return FlashRecord::forFlash(device, package).write(FlashRecord::defaultPath());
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
    void anotherDevicesRelease();
    void downloadEndsDuringLocalFlash_data();
    void downloadEndsDuringLocalFlash();
    void reflashOfferWaitsForTheWindow();
    void noHandOverDuringAFlash();
    void unplugDuringTheDuplicateWarning();
    void twoProcessesOneDevice();
    void reflashOfferChecksTheModel_data();
    void reflashOfferChecksTheModel();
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

void TestFaultFlows::anotherDevicesRelease()
{
    TestProgramFolder folder;
    const QByteArray package(16 * 1024, 'd');
    TestReleaseServer server;
    QVERIFY(serveRelease(server, QStringLiteral("DAC"), QStringLiteral("DAC_v1.06.bin"), package, md5Of(package), false));
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    const int dac = bench.plug(BenchDevice::dac());
    QVERIFY(dac >= 0);
    ScopedEnvironment env;
    const QString argsLog = folder.filePath(QStringLiteral("veld-args.log"));
    env.set("VELD_SIM_ARGS_LOG", argsLog.toLocal8Bit());

    TestWindow window;
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).join(QLatin1Char('\n')).contains(QStringLiteral("DAC 最新版本:1.06")), 15000);

    // The VELD device's lookups go unanswered.
    server.setFault(QStringLiteral("silent"), QStringLiteral("/app/"));
    server.clearRequests();
    QVERIFY(bench.unplug(dac));
    QVERIFY(bench.plug(BenchDevice::veld(kVeldName)) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(deviceList(window)->currentText().startsWith(kVeldName), kRefreshWait);
    QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty(), 15000);
    Dialogs::takeShown();

    // Pressed while the lookup waits, and again once it has given up.
    clickNetworkUpgrade(window);
    QCOMPARE(boxTexts(Dialogs::takeShown()), QStringList{QStringLiteral("information:") + kNoRelease});
    QTRY_VERIFY_WITH_TIMEOUT(window.session().releaseState() == UpgradeSession::ReleaseState::Failed, 30000);
    QVERIFY(server.requests().size() >= 3);
    clickNetworkUpgrade(window);
    QCOMPARE(boxTexts(Dialogs::takeShown()), QStringList{QStringLiteral("information:") + kNoRelease});

    QTest::qWait(300);
    QCOMPARE(packageRequests(server), 0);
    QCOMPARE(downloadedFiles(folder), QStringList());
    QVERIFY(!window.isUpgrading());
    QCOMPARE(veldFlashes(argsLog), QStringList());
}

void TestFaultFlows::downloadEndsDuringLocalFlash_data()
{
    QTest::addColumn<QString>("download");  // how the download ends
    QTest::addColumn<QString>("entry");     // its red log entry

    QTest::newRow("done") << "done" << "固件下载完毕,但正在升级中,未升级此固件.";
    QTest::newRow("damaged") << "damaged" << "固件校验失败,文件已损坏,已取消升级.";
    QTest::newRow("failed") << "failed" << "固件下载失败:";
}

void TestFaultFlows::downloadEndsDuringLocalFlash()
{
    QFETCH(QString, download);
    QFETCH(QString, entry);

    TestProgramFolder folder;
    const QString packageName = QStringLiteral("VelmoraX_1.07.bin");
    const QByteArray package(32 * 1024, 'n');
    TestReleaseServer server;
    QVERIFY(serveRelease(server, kVeldName, packageName, package,
                         download == QLatin1String("damaged") ? md5Of("other") : md5Of(package), true));
    // A server that hangs up halfway fails the download at once (a silent one would take
    // the whole idle time-out).
    server.setFault(download == QLatin1String("failed") ? QStringLiteral("drop") : QStringLiteral("trickle"),
                    QStringLiteral("/packages/"));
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
    QCOMPARE(boxTexts(Dialogs::takeShown()), QStringList{QStringLiteral("information:") + kDone});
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
    QCOMPARE(boxTexts(Dialogs::takeShown()), QStringList{QStringLiteral("information:") + kDone});
    QVERIFY(!QFile::exists(marker));
}

void TestFaultFlows::unplugDuringTheDuplicateWarning()
{
    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    const QString remaining = QStringLiteral("Norvo DAC(0x32BB/0x0004,0xFF32,0x0003)");
    QVERIFY(bench.plug(BenchDevice::dac(QStringLiteral("Norvo DAC"))) >= 0);
    TestWindow window;
    QCOMPARE(deviceList(window)->currentText(), remaining);

    // Real boxes: the user pulls the twin out while the warning is open, then presses OK.
    Dialogs::setScripted(false);
    QStringList boxes;
    int twin = -1;
    QTimer watch;
    watch.setInterval(50);
    connect(&watch, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->property("seen").toBool())
            return;
        box->setProperty("seen", true);
        boxes << box->text();
        if (boxes.size() > 1 || twin < 0) {
            box->accept();
            return;
        }
        bench.unplug(twin);
        // Long enough for the removal to reach the window and its refresh to come due.
        QTimer::singleShot(2500, box, &QMessageBox::accept);
    });
    watch.start();

    BenchDevice second = BenchDevice::dac(QStringLiteral("Norvo DAC"));
    second.serial = QStringLiteral("0002");
    twin = bench.plug(second);
    QVERIFY(twin >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, kRefreshWait);
    QCOMPARE(boxes.at(0), QStringLiteral("注意:检测到有多个相同ID值的设备,为防止升级错误,请先拔除再升级!"));
    QVERIFY(!bench.isPlugged(twin));
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 10000);

    QTRY_COMPARE_WITH_TIMEOUT(deviceList(window)->currentText(), remaining, kRefreshWait);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isRefreshPending(), kRefreshWait);
    QCOMPARE(deviceList(window)->count(), 1);
    QCOMPARE(boxes.size(), 1);
    QVERIFY(!window.session().duplicateFound());
}

void TestFaultFlows::twoProcessesOneDevice()
{
    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    QVERIFY(bench.plug(BenchDevice::veld(kVeldName)) >= 0);
    const QString firmware = folder.writeFile(QStringLiteral("download/Velmora X_1.06.bin"), QByteArray(2 * 4096, 'v'));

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
    {
        TestWindow window;
        window.show();
        // The other's running flash is not an interrupted one.
        QVERIFY(!window.session().hasInterruptedFlash());
        for (const QString &entry : entries(window))
            QVERIFY2(!entry.startsWith(interrupted), qPrintable(entry));

        Dialogs::takeShown();
        startLocalFlash(window, firmware);
        QVERIFY(!window.isUpgrading());
        QCOMPARE(boxTexts(Dialogs::takeShown()), QStringList{QStringLiteral("critical:") + kOtherProcess});
        QCOMPARE(veldFlashes(argsLog), QStringList());
        QCOMPARE(readWholeFile(FlashRecord::defaultPath()), record);
        QCOMPARE(child.state(), QProcess::Running);
    }

    // Killed, the other leaves a stale lock: its flash was cut off and is told.
    child.kill();
    QVERIFY(child.waitForFinished(10000));
    Dialogs::queueAnswer(QMessageBox::No);
    TestWindow next;
    QVERIFY(next.session().hasInterruptedFlash());
    QVERIFY2(entries(next).value(0).startsWith(interrupted), qPrintable(entries(next).join(QLatin1Char('|'))));
    QVERIFY(isRed(next, interrupted));
}

void TestFaultFlows::reflashOfferChecksTheModel_data()
{
    QTest::addColumn<QString>("plugged");
    QTest::addColumn<bool>("offered");

    QTest::newRow("the model that was cut off") << kVeldName << true;
    QTest::newRow("another model, same numbers") << "Sorvik Y" << false;
}

void TestFaultFlows::reflashOfferChecksTheModel()
{
    QFETCH(QString, plugged);
    QFETCH(bool, offered);

    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    QVERIFY(bench.plug(BenchDevice::veld(plugged)) >= 0);
    const QString firmware = folder.writeFile(QStringLiteral("download/Velmora X_1.06.bin"), QByteArray(2 * 4096, 'v'));
    QVERIFY(writeInterruptedRecord(kVeldName, firmware));

    TestWindow window;
    QVERIFY(deviceList(window)->currentText().startsWith(plugged));
    Dialogs::takeShown();
    Dialogs::queueAnswer(QMessageBox::No);
    window.show();
    QList<Dialogs::Shown> shown;
    if (offered) {
        QTRY_VERIFY_WITH_TIMEOUT((shown += Dialogs::takeShown(), !shown.isEmpty()), 10000);
    } else {
        QTest::qWait(1000);
        shown = Dialogs::takeShown();
    }
    QStringList questions;
    for (const Dialogs::Shown &box : qAsConst(shown))
        questions << box.text;
    QCOMPARE(questions, offered ? QStringList{kReflashQuestion.arg(kVeldName, QDir::toNativeSeparators(firmware))}
                                : QStringList());
    QVERIFY(!window.isUpgrading());
    // Declined, the record goes; not offered, it waits for its own model.
    QCOMPARE(QFile::exists(FlashRecord::defaultPath()), !offered);
}

void TestFaultFlows::quitDuringADownload()
{
    TestProgramFolder folder;
    const QByteArray package(1024 * 1024, 'f');
    TestReleaseServer server;
    QVERIFY(serveRelease(server, QStringLiteral("DAC"), QStringLiteral("DAC_v1.06.bin"), package, md5Of(package), true));
    server.setFault(QStringLiteral("trickle"), QStringLiteral("/packages/"));
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    QVERIFY(bench.plug(BenchDevice::dac()) >= 0);

    TestWindow window;
    QTRY_VERIFY_WITH_TIMEOUT(window.session().releaseState() == UpgradeSession::ReleaseState::Offered, 15000);
    clickNetworkUpgrade(window);
    QTRY_VERIFY_WITH_TIMEOUT(entries(window).value(0).startsWith(QStringLiteral("下载最新固件")), 15000);
    QVERIFY(threadsNamed("downloadThread") > 0);

    QVERIFY(window.close());
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    QVERIFY(!window.session().isDownloading());
    QCOMPARE(downloadedFiles(folder), QStringList());
    // The worker was joined: its thread is gone at once, not when the package is in.
    QTRY_COMPARE_WITH_TIMEOUT(threadsNamed("downloadThread"), 0, 1000);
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
