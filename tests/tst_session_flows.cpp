// The flows of the upgrade session, example by example, on fake ports and a view that
// writes down what it is told: how each flow ends (its FlowEnd) and the entries and
// boxes around it, in order. The model test checks the invariants on random sequences.
#include "session/UpgradeSession.h"

#include <QCoreApplication>
#include <QtTest>

namespace {

DeviceIdentity dac(const char *path = "/dev/hidraw0")
{
    DeviceIdentity device;
    device.row = 0;
    device.hidInfo.path = QString::fromLatin1(path);
    device.name = QStringLiteral("DAC");
    device.text = QStringLiteral("DAC(0x32BB/0x0004,0xFF32,0x0003)");
    return device;
}

const char *const kOffer = R"({"code":200,"result":{"downUrl":"http://127.0.0.1:1/p","fileName":"DAC_v2.bin",)"
                           R"("md5Code":"abc","versionNumber":"1.06","productName":"DAC","describes":"notes"}})";

// The world as a script sets it, and everything the session shows, as "kind:text".
class World : public SessionPorts, public SessionView
{
public:
    UpgradeSession *session = nullptr;
    QStringList shown;
    Scan scan{{dac()}, false};
    Firmware firmware{QStringLiteral("DAC"), QStringLiteral("1.05")};
    bool rebootTaken = true;
    bool lockFree = true;
    bool programStarts = true;
    ProcessLauncher::Result launch;
    qint64 size = 4096;
    NetworkUpgrade::Step step = NetworkUpgrade::Step::Download;
    QString file = QStringLiteral("/fw/DAC_v2.bin");
    bool yes = true;
    bool insist = true;
    quint64 lookup = 0;
    quint64 download = 0;

    void show(const char *kind, const QString &text) { shown << QLatin1String(kind) + QLatin1Char(':') + text; }

    Scan scanDevices() override { return scan; }
    Firmware readFirmware(const DeviceIdentity &) override { return firmware; }
    bool reboot(const DeviceIdentity &) override { return rebootTaken; }
    void startLookup(quint64 ticket, const QString &, const QString &, const QString &) override { lookup = ticket; }
    NetworkUpgrade::Plan planDownload(const ReleaseInfo &release, const QString &) override
    {
        return {step, QStringLiteral("/dl/DAC/") + release.fileName};
    }
    void startDownload(quint64 ticket, const QUrl &, const QString &, const QString &) override { download = ticket; }
    void stopNetworkJobs() override {}
    bool startFlash(const QString &) override { return programStarts; }
    ProcessLauncher::Result lastFlashLaunch() const override { return launch; }
    void endFlash() override {}
    bool lockFlash() override { return lockFree; }
    void unlockFlash() override {}
    bool flashLockedElsewhere() override { return !lockFree; }
    bool writeFlashRecord(const FlashRecord &) override { return true; }
    bool readFlashRecord(FlashRecord &) override { return false; }
    void removeFlashRecord() override {}
    FlashRecord recordFor(const DeviceIdentity &device, const QString &path) override
    {
        return FlashRecord::forFlash(device.supportedDevice(), path);
    }
    bool packageMatches(const FlashRecord &) override { return true; }
    qint64 packageSize(const QString &) override { return size; }

    void showDevices(const QVector<DeviceIdentity> &, bool) override {}
    void showEntry(const QString &text, Entry kind) override
    {
        show(kind == Entry::Red ? "red" : kind == Entry::Progress ? "progress" : "entry", text);
    }
    void showBox(Box kind, const QString &text) override { show(kind == Box::Critical ? "critical" : "info", text); }
    bool askYesNo(const QString &) override { return yes; }
    bool askQuestion(const QString &) override { return insist; }
    void setBusy(bool) override {}
    void showProgress(int) override {}
    void showPackagePath(const QString &) override {}
    void showPeqLink(bool) override {}
    QString chooseFirmwareFile() override { return file; }
    void firmwareConfirmed(const QString &) override {}
    void flowEnded(const FlowEnd &end) override { shown << QStringLiteral("end:") + QLatin1String(reasonOf(end.kind)); }

    // One step of a script: a change of the world, a press, or an answer.
    void run(const QString &step)
    {
        const auto ended = [](DownloadResult::Kind kind, const char *reason) {
            DownloadResult result;
            result.kind = kind;
            result.reason = QString::fromLatin1(reason);
            return result;
        };
        if (step == "no") yes = false;
        else if (step == "other-model") { file = QStringLiteral("/fw/other.bin"); insist = false; }
        else if (step == "no-file") file.clear();
        else if (step == "lock-held") lockFree = false;
        else if (step == "empty") size = 0;
        else if (step == "cannot-start") programStarts = false;
        else if (step == "no-wine") { programStarts = false; launch.kind = ProcessLauncher::Result::Kind::WineMissing; }
        else if (step == "no-dll") {
            programStarts = false;
            launch.kind = ProcessLauncher::Result::Kind::FilesMissing;
            launch.missingFiles = QStringList{QStringLiteral("tovrek/btapi.dll")};
        }
        else if (step == "wine-first-use") session->flashPreparingWine(QStringLiteral("/d/wine"));
        else if (step == "mute") firmware = Firmware();
        else if (step == "reboot-refused") rebootTaken = false;
        else if (step == "unsafe") this->step = NetworkUpgrade::Step::Refuse;
        else if (step == "cached") this->step = NetworkUpgrade::Step::FlashCached;
        else if (step == "unplug") { scan = Scan(); session->refreshDevices(); }
        else if (step == "swap") { scan = Scan{{dac("/dev/hidraw9")}, false}; session->refreshDevices(); }
        else if (step == "duplicate") { scan = Scan{{}, true}; session->refreshDevices(); }
        else if (step == "local") session->localUpgrade();
        else if (step == "network") session->networkUpgrade();
        else if (step == "version") session->readVersion();
        else if (step == "reboot") session->reboot();
        else if (step == "offer") session->lookupEnded(lookup, QString::fromLatin1(kOffer));
        else if (step == "progress") session->downloadProgress(download, 50);
        else if (step == "downloaded") session->downloadEnded(download, ended(DownloadResult::Done, ""));
        else if (step == "download-fails") session->downloadEnded(download, ended(DownloadResult::Failed, "404"));
        else if (step == "damaged") session->downloadEnded(download, ended(DownloadResult::Damaged, ""));
        else if (step == "say-success") session->flashSucceeded();
        else if (step == "say-chip-success") session->flashErrorReport(FlashOutput::ErrorKind::ChipSuccess, QString());
        else if (step == "say-failure") session->flashFailed();
        else if (step == "say-unable") session->flashErrorReport(FlashOutput::ErrorKind::UnableToRead, QStringLiteral("unable to read"));
        else if (step == "say-finishing") { session->flashDeviceFinishesAlone(); session->flashEndedWhileDeviceFinishes(); }
        else if (step == "say-nothing") session->flashEndedWithoutOutcome();
        else QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
};

} // namespace

class TestSessionFlows : public QObject
{
    Q_OBJECT

private slots:
    void flowEnds_data();
    void flowEnds();
    void lookupEnds_data();
    void lookupEnds();
};

void TestSessionFlows::flowEnds_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("shown");

    const QString started = QStringLiteral("entry:升级开始,请勿关闭软件");
    const QString done = QStringLiteral("升级完毕!");
    const QString offered = QStringLiteral("entry:[当前固件版本:1.0");
    const QString failed = QStringLiteral("升级出错,请重新插拔设备");
    QTest::newRow("local, flashed") << QStringList{"local", "say-success"}
                                    << QStringList{started, "end:flashed", "entry:" + done, "info:" + done};
    QTest::newRow("local, chip's success") << QStringList{"local", "say-chip-success"}
                                           << QStringList{started, "end:flashed", "entry:" + done, "info:" + done};
    QTest::newRow("local, program fails") << QStringList{"local", "say-failure"}
                                          << QStringList{started, "end:flash-failed", "info:" + failed, "entry:" + failed};
    QTest::newRow("local, program ends silent") << QStringList{"local", "say-nothing"}
                                                << QStringList{started, "end:flash-failed", "info:" + failed, "entry:" + failed};
    QTest::newRow("local, unable to read") << QStringList{"local", "say-unable"}
                                           << QStringList{started, "end:flash-failed", "info:unable to r"};
    QTest::newRow("local, finishes alone")
        << QStringList{"local", "say-finishing"}
        << QStringList{started, "entry:固件更新中,请等待设", "end:finishes-alone", "entry:设备正在自行完成升级,", "info:设备正在自行完成升级,"};
    QTest::newRow("no file chosen") << QStringList{"no-file", "local"} << QStringList{"end:no-file"};
    QTest::newRow("declined") << QStringList{"no", "local"} << QStringList{"end:declined"};
    QTest::newRow("model mismatch") << QStringList{"other-model", "local"} << QStringList{"end:model-mismatch"};
    QTest::newRow("no device") << QStringList{"unplug", "local"} << QStringList{"end:no-device", "critical:没有找到设备"};
    QTest::newRow("duplicates")
        << QStringList{"duplicate", "network"}
        << QStringList{"critical:注意:检测到有多个相", "end:duplicate", "critical:注意:检测到有多个相"};
    QTest::newRow("lock held elsewhere") << QStringList{"lock-held", "local"}
                                         << QStringList{"end:lock-held", "critical:另一个程序正在升级设"};
    QTest::newRow("empty package") << QStringList{"empty", "local"}
                                   << QStringList{started, "end:empty-package", "red:固件文件是空的,无", "critical:固件文件是空的,无"};
    QTest::newRow("program cannot start") << QStringList{"cannot-start", "local"}
                                          << QStringList{started, "end:flash-not-started", "red:升级发生了错误,可能"};
    // Windows files through wine: what is missing, where it goes, and the command.
    QTest::newRow("no wine") << QStringList{"no-wine", "local"}
                             << QStringList{started, "end:wine-missing", "red:这个设备的升级程序是", "critical:这个设备的升级程序是"};
    QTest::newRow("Windows files missing")
        << QStringList{"no-dll", "local"}
        << QStringList{started, "end:windows-files-missing", "red:在 Linux 上升级缺少", "critical:在 Linux 上升级缺少"};
    QTest::newRow("wine's first use is told") << QStringList{"wine-first-use"} << QStringList{"entry:第一次使用 wine: 正在准"};
    QTest::newRow("nothing offered") << QStringList{"network"} << QStringList{"end:nothing-offered", "info:此设备无最新的固件"};
    QTest::newRow("network, flashed")
        << QStringList{"offer", "network", "progress", "downloaded", "say-success"}
        << QStringList{offered, "progress:下载最新固件\n当前", "entry:固件下载完毕,开始", started, "end:flashed",
                       "entry:" + done, "info:" + done};
    QTest::newRow("network, cached copy") << QStringList{"offer", "cached", "network"}
                                          << QStringList{offered, "entry:固件已经存在,开始", started};
    QTest::newRow("network, unsafe name") << QStringList{"offer", "unsafe", "network"}
                                          << QStringList{offered, "end:unsafe-name", "red:固件信息有误,文件"};
    QTest::newRow("download fails") << QStringList{"offer", "network", "download-fails"}
                                    << QStringList{offered, "end:download-failed", "red:固件下载失败:404"};
    QTest::newRow("download damaged") << QStringList{"offer", "network", "damaged"}
                                      << QStringList{offered, "end:damaged", "red:固件校验失败,文件"};
    QTest::newRow("device swapped during the download")
        << QStringList{"offer", "network", "swap", "downloaded"}
        << QStringList{offered, "end:device-changed", "red:下载期间选择的设备"};
    QTest::newRow("download ends during a local flash")
        << QStringList{"offer", "network", "local", "downloaded"}
        << QStringList{offered, started, "end:busy", "red:固件下载完毕,但正"};
    QTest::newRow("version read") << QStringList{"version"} << QStringList{"end:version-read", "entry:[当前固件版本:1.0"};
    QTest::newRow("version unread") << QStringList{"mute", "version"} << QStringList{"end:version-unread"};
    QTest::newRow("version while flashing") << QStringList{"local", "version"} << QStringList{started, "end:busy"};
    QTest::newRow("rebooted") << QStringList{"reboot"} << QStringList{"end:rebooted"};
    QTest::newRow("reboot not taken") << QStringList{"reboot-refused", "reboot"} << QStringList{"end:reboot-failed"};
    QTest::newRow("reboot without a device") << QStringList{"unplug", "reboot"} << QStringList{"end:no-device"};
}

void TestSessionFlows::flowEnds()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, shown);

    World world;
    UpgradeSession session(world, world);
    world.session = &session;
    session.start();
    world.shown.clear();
    for (const QString &step : qAsConst(script))
        world.run(step);
    // Each text from its start: the catalogue holds the whole texts.
    const QString trail = world.shown.join(QLatin1Char('|'));
    QVERIFY2(world.shown.size() == shown.size(), qPrintable(trail));
    for (int i = 0; i < shown.size(); ++i)
        QVERIFY2(world.shown.at(i).startsWith(shown.at(i)), qPrintable(trail));
}

void TestSessionFlows::lookupEnds_data()
{
    QTest::addColumn<bool>("mute");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("reason");

    QTest::newRow("offered") << false << QString::fromLatin1(kOffer) << "offered";
    QTest::newRow("server not reached") << false << QString() << "lookup-failed";
    QTest::newRow("product unknown") << false << R"({"code":500,"msg":"Product isn't exist","result":{}})" << "nothing-offered";
    QTest::newRow("nothing newer") << false << R"({"code":200,"result":{"versionNumber":"1.05"}})" << "nothing-offered";
    QTest::newRow("device tells no name") << true << QString() << "version-unread";
}

void TestSessionFlows::lookupEnds()
{
    QFETCH(bool, mute);
    QFETCH(QString, answer);
    QFETCH(QString, reason);

    World world;
    if (mute)
        world.firmware = SessionPorts::Firmware();
    UpgradeSession session(world, world);
    world.session = &session;
    QSignalSpy finished(&session, &UpgradeSession::lookupFinished);
    session.start();
    if (!mute) {
        QVERIFY(!session.lookupEnd());
        session.lookupEnded(world.lookup, answer);
        // A late answer for the same ticket is dropped: one end per lookup.
        session.lookupEnded(world.lookup, answer);
    }
    QCOMPARE(finished.count(), 1);
    QVERIFY(session.lookupEnd());
    QCOMPARE(QLatin1String(reasonOf(session.lookupEnd()->kind)), reason);
    QCOMPARE(session.firmware().version, mute ? QString() : QStringLiteral("1.05"));
}

QTEST_GUILESS_MAIN(TestSessionFlows)
#include "tst_session_flows.moc"
