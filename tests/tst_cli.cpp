// kestrelup-cli in this process: its command line, its exit statuses and the bytes and
// JSON documents it prints, with the upgrade session on fake ports that answer later,
// as the real ones do. tst_bench_cli runs the real binary on the device bench.
#include "cli/CliCommands.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ConsoleFrontEnd.h"
#include "cli/VendorFilesCommand.h"
#include "digest/StreamDigest.h"
#include "history/FlashHistory.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

const char *const kDacText = "DAC(0x32BB/0x0004,0xFF32,0x0003)";

QString offerAnswer()
{
    return QStringLiteral(R"({"code":200,"result":{"downUrl":"http://127.0.0.1:1/DAC_v1.06.bin","fileName":"DAC_v1.06.bin",)"
                          R"("md5Code":"0123","versionNumber":"1.06","productName":"DAC","describes":"fixes\\nmore",)"
                          R"("packageSize":"8192"}})");
}

// The machine as a command finds it. Every answer that takes time comes from the event
// loop, never from inside the call that asked for it.
class FakeMachine : public QObject, public SessionPorts
{
public:
    enum class Devices { One, None, Twins };
    Devices devices = Devices::One;
    QString version = QStringLiteral("1.05");
    // What the release server answers: an offer, a refusal, or nothing (empty).
    QString lookupAnswer = offerAnswer();
    // Why nothing came, when nothing did.
    QString lookupFailure;
    bool flashSucceeds = true;
    // The version the device comes back with at a new node; empty: it never leaves.
    QString versionBack = QStringLiteral("1.06");
    bool lockHeld = false;
    QString downloadFolder;

    int packageReads = 0;
    QVector<FlashJob> flashed;  // the jobs started

    Scan scanDevices() override
    {
        Scan scan;
        if (devices == Devices::Twins) {
            scan.duplicate = true;
            return scan;
        }
        if (devices == Devices::One)
            scan.devices.append(dac());
        return scan;
    }
    void readFirmware(quint64 ticket, const DeviceIdentity &device) override
    {
        const bool back = device.hidInfo.path != QLatin1String("/dev/hidraw0");
        const Firmware firmware{QStringLiteral("DAC"), back ? versionBack : version};
        QTimer::singleShot(0, this, [this, ticket, firmware] {
            if (m_events)
                m_events->firmwareRead(ticket, firmware);
        });
    }
    bool reboot(const DeviceIdentity &) override { return true; }
    void startLookup(quint64 ticket, const QString &, const QString &, const QString &) override
    {
        QTimer::singleShot(0, this, [this, ticket] {
            if (m_events)
                m_events->lookupEnded(ticket, LookupResult(lookupAnswer, 3, lookupFailure,
                                                           QStringLiteral("http://127.0.0.1:9/app/ota/getOtaInfo")));
        });
    }
    NetworkUpgrade::Plan planDownload(const ReleaseInfo &release, const QString &deviceName) override
    {
        NetworkUpgrade::Plan plan;
        plan.step = NetworkUpgrade::Step::Download;
        plan.path = downloadFolder + QLatin1Char('/') + deviceName + QLatin1Char('/') + release.fileName;
        return plan;
    }
    void startDownload(quint64 ticket, const QUrl &, const QString &, const QString &) override
    {
        QTimer::singleShot(0, this, [this, ticket] {
            if (!m_events)
                return;
            m_events->downloadProgress(ticket, 100);
            DownloadResult result;
            result.kind = DownloadResult::Done;
            result.size = 8192;
            result.md5 = QStringLiteral("0123");
            result.sha256 = QStringLiteral("5a5a");
            result.trustedComment = QStringLiteral("DAC 1.06");
            m_events->downloadEnded(ticket, result);
        });
    }
    void stopNetworkJobs() override {}
    void startFlash(const FlashJob &job) override
    {
        flashed << job;
        QTimer::singleShot(0, this, [this] {
            if (!m_events)
                return;
            m_events->flashStarted();
            m_events->flashProgress(100);
            if (flashSucceeds) {
                m_events->flashSucceeded();
                // It restarts and comes back at another node.
                m_flashedAway = !versionBack.isEmpty();
            } else {
                m_events->flashFailed();
            }
        });
    }
    void endFlash() override {}
    MachineLock::Result lockFlash() override
    {
        if (lockHeld)
            return {MachineLock::Result::Kind::HeldElsewhere, QString()};
        return {MachineLock::Result::Kind::Taken, QString()};
    }
    void unlockFlash() override {}
    bool flashLockedElsewhere() override { return lockHeld; }
    bool writeFlashRecord(const FlashRecord &) override { return true; }
    bool readFlashRecord(FlashRecord &) override { return false; }
    void removeFlashRecord() override {}
    VerifiedPackage readPackage(const QString &path) override
    {
        ++packageReads;
        return VerifiedPackage::readFile(path);
    }
    bool packageMatches(const FlashRecord &) override { return false; }
    qint64 beginHistory(const FlashHistory::Entry &) override { return 1; }
    void finishHistory(qint64, FlashOutcome, const QString &, const QString &) override {}
    void markHistoryInterrupted() override {}
    std::optional<FlashHistory::Entry> settleHistory(const DeviceIdentity &, const QString &) override
    {
        return std::nullopt;
    }

private:
    DeviceIdentity dac() const
    {
        DeviceIdentity device;
        device.row = 0;
        device.hidInfo.path = m_flashedAway ? QStringLiteral("/dev/hidraw1") : QStringLiteral("/dev/hidraw0");
        device.hidInfo.serialNumber = QStringLiteral("0001");
        device.name = QStringLiteral("DAC");
        device.text = QString::fromLatin1(kDacText);
        return device;
    }

    bool m_flashedAway = false;
};

QByteArray versionLineOf(const FakeMachine &machine)
{
    return "DAC [当前固件版本:" + machine.version.toUtf8() + "]\n";
}

struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
    QJsonObject document() const { return QJsonDocument::fromJson(out).object(); }
};

// One command, as main runs it; the machine stays for a look afterwards.
Run runCommand(const QStringList &arguments, FakeMachine &machine)
{
    Run run;
    QBuffer out(&run.out);
    QBuffer err(&run.err);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    const CommandLine line = CommandLine::parse(arguments);
    if (!line.error.isEmpty()) {
        Console console;
        console.redirect(&out, &err);
        run.status = CliCommands::refuse(arguments, line, console);
        return run;
    }
    if (line.command == CommandLine::Command::History || line.command == CommandLine::Command::VendorFiles) {
        Console console;
        console.redirect(&out, &err);
        run.status = line.command == CommandLine::Command::History
                         ? CliCommands::history(line, console)
                         : VendorFilesCommand::run(line.file, line.json, console);
        return run;
    }
    ConsoleFrontEnd frontEnd(line, machine);
    frontEnd.console().redirect(&out, &err);
    QSignalSpy finished(&frontEnd, &ConsoleFrontEnd::finished);
    frontEnd.start();
    for (int waited = 0; finished.isEmpty() && waited < 15000; waited += 20)
        QTest::qWait(20);
    if (!finished.isEmpty())
        run.status = finished.first().first().toInt();
    return run;
}

// Each document into the folder that the schema test validates, named after its command.
void keepDocument(const QStringList &arguments, const Run &run)
{
    const QString folder = qEnvironmentVariable("KESTREL_CLI_JSON_DIR");
    if (folder.isEmpty() || !arguments.contains(QStringLiteral("--json")) || run.out.isEmpty())
        return;
    QString command = arguments.value(0);
    if (command.startsWith(QLatin1Char('-')) || CommandLine::parse({command}).command == CommandLine::Command::None)
        command = QStringLiteral("error");
    QDir().mkpath(folder);
    const QString tag = QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
                        + QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
    QFile file(QStringLiteral("%1/%2.tst_cli-%3.json").arg(folder, command, tag));
    if (file.open(QIODevice::WriteOnly))
        file.write(run.out);
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void documents_data();
    void documents();
    void localPackageReadOnce();
    void everyReasonInTheSchema();
    void historyTellsWhyItCannotBeRead_data();
    void historyTellsWhyItCannotBeRead();

private:
    QTemporaryDir m_folder;
    QString m_firmware;
};

void TestCli::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // The fake device comes back within the half second the session polls at.
    qputenv("KESTRELUP_RETURN_WAIT_S", "1");
    m_firmware = m_folder.filePath(QStringLiteral("DAC_v2.bin"));
    QFile firmware(m_firmware);
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    firmware.write(QByteArray(5000, 'f'));
}

void TestCli::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("machine");  // what differs from a DAC at 1.05 offered 1.06
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");  // its start, when the rest is a flow's text

    const QByteArray dacLine = QByteArray(kDacText) + '\n';
    const QByteArray versionLine = "DAC [当前固件版本:1.05]\n";
    const QByteArray tryHelp = "请试试 'kestrelup-cli --help'.\n";

    // The command line: refused before anything looks at a device.
    QTest::newRow("nothing") << QStringList{} << "" << 2 << QByteArray() << "kestrelup-cli: 没有给出命令\n" + tryHelp;
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "" << 2 << QByteArray()
                                     << "kestrelup-cli: 未知命令 frobnicate\n" + tryHelp;
    QTest::newRow("unknown option") << QStringList{"list", "--loud"} << "" << 2 << QByteArray()
                                    << "kestrelup-cli: 未知选项 --loud\n" + tryHelp;
    QTest::newRow("an option of another command") << QStringList{"upgrade", "--force"} << "" << 2 << QByteArray()
                                                  << "kestrelup-cli: 选项不适用于 upgrade\n" + tryHelp;
    QTest::newRow("a bad limit") << QStringList{"history", "--limit", "0"} << "" << 2 << QByteArray()
                                 << "kestrelup-cli: --limit 需要一个正整数\n" + tryHelp;
    QTest::newRow("flash without its file") << QStringList{"flash"} << "" << 2 << QByteArray()
                                            << "kestrelup-cli: flash 需要固件文件\n" + tryHelp;
    QTest::newRow("no such file") << QStringList{"flash", "/nonexistent/DAC.bin", "--yes"} << "" << 2 << QByteArray()
                                  << QByteArray("kestrelup-cli: 没有这个文件: /nonexistent/DAC.bin\n");
    QTest::newRow("no terminal to confirm") << QStringList{"upgrade"} << "" << 2 << QByteArray()
                                            << QByteArray("kestrelup-cli: 需要确认: 没有可以提问的终端, 请加上 --yes 运行\n");

    // The exit table's main rows, each from a flow that ends that way.
    QTest::newRow("list") << QStringList{"list"} << "" << 0 << dacLine << QByteArray();
    QTest::newRow("version") << QStringList{"version"} << "" << 0 << versionLine << QByteArray();
    QTest::newRow("no device") << QStringList{"version"} << "no-device" << 3 << QByteArray() << QByteArray("没有找到设备\n");
    QTest::newRow("twins") << QStringList{"check"} << "twins" << 4 << QByteArray() << QByteArray("注意:检测到有多个相同ID值的设备");
    QTest::newRow("nothing offered") << QStringList{"check"} << "nothing-offered" << 5 << versionLine
                                     << QByteArray("此设备无最新的固件\n");
    // Only a well-formed answer says that nothing is offered: every other lookup is a
    // failure, naming the address and the cause.
    const QByteArray notAsked = "无法询问升级服务器 http://127.0.0.1:9/app/ota/getOtaInfo: ";
    QTest::newRow("server silent") << QStringList{"check"} << "server-silent" << 1 << versionLine
                                   << notAsked + "no answer";
    QTest::newRow("server refuses connections") << QStringList{"check"} << "server-refused" << 1 << versionLine
                                                << notAsked + "Connection refused";
    QTest::newRow("server error answer") << QStringList{"check"} << "server-error" << 1 << versionLine
                                         << notAsked + "server error 500";
    QTest::newRow("HTML answer") << QStringList{"check"} << "server-html" << 1 << versionLine
                                 << notAsked + "unreadable answer";
    QTest::newRow("upgrade, server error") << QStringList{"upgrade", "--yes"} << "server-error" << 1 << QByteArray()
                                           << notAsked + "server error 500";
    QTest::newRow("another flash runs") << QStringList{"version"} << "lock-held" << 6 << QByteArray()
                                        << QByteArray("另一个程序正在升级设备,请等它完成后再升级.\n");
    QTest::newRow("another model's file") << QStringList{"flash", "other.bin", "--yes"} << "" << 7 << QByteArray()
                                          << QByteArray("注意:选择的固件可能不是设备的升级固件");
    QTest::newRow("flash fails") << QStringList{"upgrade", "--yes"} << "flash-fails" << 1 << QByteArray()
                                 << QByteArray("升级出错,请重新插拔设备,重启软件再升级!\n");
    QTest::newRow("not taken") << QStringList{"upgrade", "--yes"} << "back-old" << 8 << QByteArray()
                               << QByteArray("设备仍然报告 1.05:升级没有生效!\n");
    QTest::newRow("not back") << QStringList{"upgrade", "--yes"} << "not-back" << 0 << QByteArray() << QByteArray();
    QTest::newRow("upgraded") << QStringList{"upgrade", "--yes"} << "" << 0 << QByteArray() << QByteArray();
    QTest::newRow("reboot") << QStringList{"reboot"} << "" << 0 << QByteArray() << QByteArray();
}

void TestCli::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, machine);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    FakeMachine world;
    world.downloadFolder = m_folder.filePath(QStringLiteral("download"));
    if (machine == QLatin1String("no-device"))
        world.devices = FakeMachine::Devices::None;
    else if (machine == QLatin1String("twins"))
        world.devices = FakeMachine::Devices::Twins;
    else if (machine == QLatin1String("nothing-offered"))
        world.lookupAnswer = QStringLiteral("Product isn't exist");
    else if (machine == QLatin1String("server-silent"))
        world.lookupAnswer.clear();
    else if (machine == QLatin1String("server-refused")) {
        world.lookupAnswer.clear();
        world.lookupFailure = QStringLiteral("Connection refused");
    } else if (machine == QLatin1String("server-error"))
        world.lookupAnswer = QStringLiteral(R"({"code":500,"msg":"Servers error","result":{}})");
    else if (machine == QLatin1String("server-html"))
        world.lookupAnswer = QStringLiteral("<html><body>502 Bad Gateway</body></html>");
    else if (machine == QLatin1String("lock-held"))
        world.lockHeld = true;
    else if (machine == QLatin1String("flash-fails"))
        world.flashSucceeds = false;
    else if (machine == QLatin1String("back-old"))
        world.versionBack = world.version;
    else if (machine == QLatin1String("not-back"))
        world.versionBack.clear();
    if (arguments.value(1) == QLatin1String("other.bin")) {
        arguments[1] = m_folder.filePath(QStringLiteral("other.bin"));
        QVERIFY(QFile::exists(arguments[1]) || QFile::copy(m_firmware, arguments[1]));
    }

    const Run run = runCommand(arguments, world);
    QVERIFY2(run.status == status, run.out + run.err);
    // An upgrade tells its download and flash line by line: the start is compared.
    if (arguments.value(0) == QLatin1String("upgrade") && status != 2)
        QVERIFY2(run.out.startsWith(versionLineOf(world)), run.out.constData());
    else
        QCOMPARE(run.out, out);
    if (status == 0)
        QVERIFY2(run.err.isEmpty(), run.err.constData());
    else if (err.endsWith('\n'))
        QVERIFY2(run.err.endsWith(err), run.err.constData());
    else
        QVERIFY2(run.err.contains(err), run.err.constData());

    // The same with --json: one document on standard output, its status and reason.
    if (arguments.isEmpty() || arguments.value(0) == QLatin1String("frobnicate"))
        return;
    FakeMachine again;
    again.devices = world.devices;
    again.lookupAnswer = world.lookupAnswer;
    again.lookupFailure = world.lookupFailure;
    again.lockHeld = world.lockHeld;
    again.flashSucceeds = world.flashSucceeds;
    again.versionBack = world.versionBack;
    again.downloadFolder = world.downloadFolder;
    const QStringList withJson = arguments + QStringList{QStringLiteral("--json")};
    const Run json = runCommand(withJson, again);
    keepDocument(withJson, json);
    QCOMPARE(json.status, status);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), json.out.constData());
    QCOMPARE(document.object().value(QStringLiteral("schema")).toInt(), 1);
    if (status != 0) {
        const QJsonObject failure = document.object().value(QStringLiteral("error")).toObject();
        QCOMPARE(failure.value(QStringLiteral("code")).toInt(), status);
        QVERIFY(!failure.value(QStringLiteral("reason")).toString().isEmpty());
        // A script tells a server that could not be asked from one that offers nothing.
        if (machine.startsWith(QLatin1String("server-"))) {
            QCOMPARE(failure.value(QStringLiteral("reason")).toString(), QStringLiteral("lookup-failed"));
            QVERIFY2(failure.value(QStringLiteral("message")).toString().contains(QLatin1String("http://127.0.0.1:9/")),
                     json.out.constData());
        }
    }
}

void TestCli::documents_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QJsonObject>("document");

    const QJsonObject device{{"device", "DAC"}, {"model", "DAC"}, {"serial", "0001"}};
    const auto with = [](QJsonObject object, const QJsonObject &more) {
        for (auto it = more.begin(); it != more.end(); ++it)
            object.insert(it.key(), it.value());
        return object;
    };
    const QJsonObject offered{{"versionNumber", "1.06"}, {"fileName", "DAC_v1.06.bin"}, {"md5Code", "0123"},
                              {"describes", "fixes\nmore"}};

    QTest::newRow("list") << QStringList{"list", "--json"}
                          << QJsonObject{{"schema", 1},
                                         {"devices", QJsonArray{QJsonObject{{"text", kDacText}, {"name", "DAC"},
                                                                            {"vendorId", "0x32BB"}, {"productId", "0x0004"},
                                                                            {"usagePage", "0xFF32"}, {"usage", "0x0003"},
                                                                            {"tool", "tovrek"}}}}};
    QTest::newRow("version") << QStringList{"version", "--json"} << with(device, {{"schema", 1}, {"version", "1.05"}});
    QTest::newRow("check") << QStringList{"check", "--json"}
                           << with(device, {{"schema", 1}, {"version", "1.05"}, {"offered", offered}});
    // The offer and the version after come from the flow's end, not from the session
    // as it is once the device was read again.
    QTest::newRow("upgrade") << QStringList{"upgrade", "--yes", "--json"}
                             << with(device, {{"schema", 1},
                                              {"version", "1.06"},
                                              {"offered", offered},
                                              {"versionBefore", "1.05"},
                                              {"versionExpected", "1.06"},
                                              {"versionAfter", "1.06"},
                                              {"package", QJsonObject{{"name", "DAC_v1.06.bin"},
                                                                      {"size", 8192},
                                                                      {"sha256", "5a5a"},
                                                                      {"trustedComment", "DAC 1.06"}}},
                                              {"reason", "flashed"}});
    QTest::newRow("reboot") << QStringList{"reboot", "--json"}
                            << with(device, {{"schema", 1}, {"version", "1.05"}, {"reason", "rebooted"}});
    // The test's data folder holds no history: an empty one, and no file made.
    QTest::newRow("history") << QStringList{"history", "--json"}
                             << QJsonObject{{"schema", 1}, {"history", QJsonArray()}};
    QTest::newRow("vendor-files, no folder")
        << QStringList{"vendor-files", "/nonexistent", "--json"}
        << QJsonObject{{"schema", 1},
                       {"error", QJsonObject{{"code", 2}, {"reason", "usage"},
                                             {"message", "kestrelup-cli: /nonexistent 不是文件夹"}}}};
    QTest::newRow("usage") << QStringList{"list", "--json", "--loud"}
                           << QJsonObject{{"schema", 1},
                                          {"error", QJsonObject{{"code", 2}, {"reason", "usage"},
                                                                {"message", "kestrelup-cli: 未知选项 --loud"}}}};
}

void TestCli::documents()
{
    QFETCH(QStringList, arguments);
    QFETCH(QJsonObject, document);

    FakeMachine world;
    world.downloadFolder = m_folder.filePath(QStringLiteral("download"));
    const Run run = runCommand(arguments, world);
    keepDocument(arguments, run);
    QCOMPARE(run.document(), document);
    QVERIFY(run.out.endsWith("}\n"));
}

// The file handed to the flashing program is the one whose digests the document tells:
// read once, whatever its name.
void TestCli::localPackageReadOnce()
{
    const QString blank = m_folder.filePath(QStringLiteral("my firmware/DAC_v2 (copy).bin"));
    QVERIFY(QDir().mkpath(QFileInfo(blank).path()));
    QVERIFY(QFile::copy(m_firmware, blank));
    FakeMachine world;
    const QStringList arguments{QStringLiteral("flash"), blank, QStringLiteral("--yes"), QStringLiteral("--json")};
    const Run run = runCommand(arguments, world);
    keepDocument(arguments, run);
    QVERIFY2(run.status == 0, run.out + run.err);
    QCOMPARE(world.packageReads, 1);
    QCOMPARE(world.flashed.size(), 1);
    // Exactly that file, as one argument.
    QCOMPARE(world.flashed.first().package, blank);
    QCOMPARE(world.flashed.first().arguments.value(0), blank);
    const QJsonObject package = run.document().value(QStringLiteral("package")).toObject();
    QCOMPARE(package.value(QStringLiteral("name")).toString(), QStringLiteral("DAC_v2 (copy).bin"));
    QCOMPARE(package.value(QStringLiteral("size")).toInt(), 5000);
    QCOMPARE(package.value(QStringLiteral("sha256")).toString(),
             StreamDigest::hex(StreamDigest::Kind::Sha256, QByteArray(5000, 'f')));
    QVERIFY(package.value(QStringLiteral("trustedComment")).isNull());
    QVERIFY(run.document().value(QStringLiteral("versionExpected")).isNull());
}

// A kind added without its word in the schemas would make valid documents fail there.
void TestCli::historyTellsWhyItCannotBeRead_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("cause");  // in the message

    QTest::newRow("written by a newer build") << "newer" << "newer than this build's";
    QTest::newRow("damaged, set aside") << "damaged" << "set aside as";
}

// An empty table would read as "never flashed".
void TestCli::historyTellsWhyItCannotBeRead()
{
    QFETCH(QString, state);
    QFETCH(QString, cause);

    const QString path = FlashHistory::defaultPath();
    QVERIFY(!QFile::exists(path));
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QDir folder = QFileInfo(path).dir();
    // Each run finds the file in its state: a damaged one is set aside by the first.
    const auto runOn = [&](const QStringList &arguments) {
        if (state == QLatin1String("newer")) {
            { FlashHistory history(path); }
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
                db.setDatabaseName(path);
                if (db.open())
                    QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = %1").arg(FlashHistory::schemaVersion() + 1));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        } else {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(8192, 'x'));
        }
        FakeMachine machine;
        const Run run = runCommand(arguments, machine);
        // Nothing of the test stays for the rows after it.
        for (const QString &name : folder.entryList({QStringLiteral("history*")}, QDir::Files))
            QFile::remove(folder.filePath(name));
        return run;
    };
    const QStringList arguments{QStringLiteral("history"), QStringLiteral("--json")};
    const Run run = runOn(arguments);
    keepDocument(arguments, run);
    const Run text = runOn({QStringLiteral("history")});

    QCOMPARE(run.status, 1);
    const QJsonObject error = QJsonDocument::fromJson(run.out).object().value(QStringLiteral("error")).toObject();
    QCOMPARE(error.value(QStringLiteral("reason")).toString(), QStringLiteral("history-unreadable"));
    QVERIFY2(error.value(QStringLiteral("message")).toString().contains(cause), run.out.constData());
    QCOMPARE(text.status, 1);
    QVERIFY(text.out.isEmpty());
    QVERIFY2(text.err.contains(cause.toUtf8()), text.err.constData());
}

void TestCli::everyReasonInTheSchema()
{
    QFile file(QStringLiteral(KESTREL_SCHEMA_DIR "/common.schema.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray words = QJsonDocument::fromJson(file.readAll())
                                 .object()
                                 .value(QStringLiteral("$defs"))
                                 .toObject()
                                 .value(QStringLiteral("reason"))
                                 .toObject()
                                 .value(QStringLiteral("enum"))
                                 .toArray();
    const int kinds = int(FlowEnd::Kind::Interrupted) + 1;
    // Words of commands that run no flow.
    const QStringList others{QStringLiteral("history-unreadable")};
    QCOMPARE(words.size(), kinds + others.size());
    for (int kind = 0; kind < kinds; ++kind)
        QVERIFY2(words.contains(QString::fromLatin1(reasonOf(FlowEnd::Kind(kind)))), reasonOf(FlowEnd::Kind(kind)));
    for (const QString &word : others)
        QVERIFY2(words.contains(word), qPrintable(word));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
