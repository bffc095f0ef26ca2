// kestrelup-cli in this process: its command line, its exit statuses and the bytes and
// JSON documents it prints, with the upgrade session on fake ports that answer later,
// as the real ones do. tst_bench_cli runs the real binary on the device bench.
#include "cli/AttachCommand.h"
#include "cli/CliCommands.h"
#include "cli/CliLanguage.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ConsoleFrontEnd.h"
#include "cli/VendorFilesCommand.h"
#include "digest/StreamDigest.h"
#include "flash/FlashLog.h"
#include "flash/MachineLock.h"
#include "history/FlashHistory.h"
#include "settings/Language.h"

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

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Runs kestrelup-cli's commands inside the test process. runCommand parses the arguments with
// CommandLine and sends parse errors to CliCommands::refuse. It runs history and vendor-files
// directly and otherwise drives a ConsoleFrontEnd over a FakeMachine until it emits finished,
// capturing standard output and error in a Run. FakeMachine implements SessionPorts with
// configurable answers and delivers each timed answer through a zero-delay timer, so the front end
// must return to the event loop before it sees one. Tests compare exit statuses, printed bytes and
// --json documents, and keepDocument copies each document into the folder named by
// KESTREL_CLI_JSON_DIR for the schema test.
const char *const kDacText = "DAC(0x32BB/0x0004,0xFF32,0x0003)";

const char *const kBtdacText = "BTDAC(0x32BB/0x0082,0xFF00,0x0001)";

// Builds the JSON of an offered release, with the file name made as model_vversion.bin, so the
// defaults give DAC_v1.06.bin, md5 0123 and size 8192. The default notes hold a JSON escape,
// backslash then n, which the parser decodes into a line break; the documents test expects
// "fixes", a newline, then "more".
QString offerAnswer(const QString &model = QStringLiteral("DAC"), const QString &version = QStringLiteral("1.06"),
                    const QString &notes = QStringLiteral("fixes\\nmore"))
{
    const QString file = model + QStringLiteral("_v") + version + QStringLiteral(".bin");
    return QStringLiteral(R"({"code":200,"result":{"downUrl":"http://127.0.0.1:1/%1","fileName":"%1",)"
                          R"("md5Code":"0123","versionNumber":"%2","productName":"%3","describes":"%4",)"
                          R"("packageSize":"8192"}})")
        .arg(file, version, model, notes);
}

// The machine as a command finds it. Every answer that takes time comes from the event
// loop, never from inside the call that asked for it.
class FakeMachine : public QObject, public SessionPorts
{
public:
    // Twins: two units of the DAC, which the flashing program cannot tell apart; two
    // models: the DAC and a BTDAC.
    enum class Devices { One, None, Twins, TwoModels };
    // Selects what scanDevices reports. One, the default, is a single DAC with serial 0001 at
    // /dev/hidraw0.
    Devices devices = Devices::One;
    // The DAC version read before a flash; the commands rows expect 1.05 in their version lines.
    QString version = QStringLiteral("1.05");
    // What the release server answers: an offer, a refusal, or nothing (empty). The
    // BTDAC is offered its own release.
    QString lookupAnswer = offerAnswer();
    // The BTDAC's version before a flash and its serial. The shared-serial case sets the serial to
    // 0001, so only the path tells the two devices apart.
    QString btdacVersion = QStringLiteral("2.00");
    QString btdacSerial = QStringLiteral("B001");
    // Why nothing came, when nothing did.
    QString lookupFailure;
    // When false, startFlash reports flashFailed instead of flashSucceeded, and the device never
    // moves to a new node.
    bool flashSucceeds = true;
    // The version the device comes back with at a new node; empty: it never leaves.
    QString versionBack = QStringLiteral("1.06");
    // Makes lockFlash answer HeldElsewhere and flashLockedElsewhere answer true.
    bool lockHeld = false;
    QString downloadFolder;
    // Mains power at 100 %. The battery-low case sets OnBattery at 5 %, which the rows expect to
    // fall below the 10 % needed.
    PowerState power{PowerState::Kind::OnAC, 100, QString()};
    // Left default-constructed here. Tests set it to Running on card 1 to make a flash refuse
    // unless --force is given.
    PlaybackState playback;
    // Returned by flashDurations. The force test gives three past durations of 120000 and expects
    // a two-minute estimate in the output.
    QVector<qint64> durations;

    // Counts readPackage calls, so localPackageReadOnce can prove the firmware file is read
    // exactly once.
    int packageReads = 0;
    QVector<FlashJob> flashed;  // the jobs started
    QStringList rebooted; // the paths
    // The download's percentages, told at once.
    QVector<int> downloadSteps{100};

    // Builds the list afresh on each call, so a rescan after a successful flash reports the new
    // node paths. Twins adds a second DAC with serial 0002 at /dev/hidraw1 and sets duplicate;
    // TwoModels adds the BTDAC at /dev/hidraw2.
    Scan scanDevices() override
    {
        Scan scan;
        if (devices == Devices::None)
            return scan;
        scan.devices.append(dac(QStringLiteral("0001"), 0));
        if (devices == Devices::Twins) {
            // Listed, and told as twins.
            scan.duplicate = true;
            scan.devices.append(dac(QStringLiteral("0002"), 1));
        }
        if (devices == Devices::TwoModels)
            scan.devices.append(btdac());
        return scan;
    }
    // A path ending in 'b' means the device was rescanned after its flash, so the read answers
    // versionBack (2.01 for the BTDAC) instead of the starting version. The answer is posted
    // through a zero-delay timer and delivered only if m_events is non-null when it fires.
    void readFirmware(quint64 ticket, const DeviceIdentity &device) override
    {
        const bool back = device.hidInfo.path.endsWith(QLatin1Char('b'));
        Firmware firmware{QStringLiteral("DAC"), back ? versionBack : version};
        if (device.name == QLatin1String("BTDAC"))
            firmware = {device.name, back ? QStringLiteral("2.01") : btdacVersion};
        QTimer::singleShot(0, this, [this, ticket, firmware] {
            if (m_events)
                m_events->firmwareRead(ticket, firmware);
        });
    }
    // Only records the path and answers Sent at once; the node does not change. The devices test
    // checks this list to prove that only the named device was written to.
    RebootResult reboot(const DeviceIdentity &device) override
    {
        rebooted << device.hidInfo.path;
        return Reboot::Sent;
    }
    // A BTDAC lookup always gets its own offer of 2.01. Any other product gets lookupAnswer, which
    // may be an offer, a refusal text or empty. Each result carries lookupFailure and the server
    // address that the failure messages are expected to name.
    void startLookup(quint64 ticket, const QString &product, const QString &, const QString &) override
    {
        const QString answer = product == QLatin1String("BTDAC") ? offerAnswer(product, QStringLiteral("2.01")) : lookupAnswer;
        QTimer::singleShot(0, this, [this, ticket, answer] {
            if (m_events)
                m_events->lookupEnded(ticket, LookupResult(answer, 3, lookupFailure,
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
    // In one later callback, reports each entry of downloadSteps as progress, then a finished
    // download of 8192 bytes whose md5 matches the default offer. The sha256 and trusted comment
    // are the values the upgrade document expects under package.
    void startDownload(quint64 ticket, const QUrl &, const QString &, const QString &) override
    {
        QTimer::singleShot(0, this, [this, ticket] {
            if (!m_events)
                return;
            for (int percent : qAsConst(downloadSteps))
                m_events->downloadProgress(ticket, percent);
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
    // Keeps the job for inspection, then in one later callback reports the start, 100 % and the
    // outcome. On success the device moves to its 'b' node only when versionBack is non-empty.
    // With versionBack empty it stays at its old node, which the not-back case expects to be
    // reported as not returned.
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
    // Only lockHeld decides the answer. The unlock and flash-record methods below do nothing, and
    // readFlashRecord never reports a saved record.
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
    // Reads the real file through VerifiedPackage, so the digests in the document come from its
    // bytes, and counts each read.
    VerifiedPackage readPackage(const QString &path) override
    {
        ++packageReads;
        return VerifiedPackage::readFile(path);
    }
    bool packageMatches(const FlashRecord &) override { return false; }
    // History does nothing here: beginHistory hands back id 1, finishing and marking do nothing,
    // and settleHistory never reports an earlier flash.
    qint64 beginHistory(const FlashHistory::Entry &) override { return 1; }
    void finishHistory(qint64, FlashOutcome, const QString &, const QString &) override {}
    void markHistoryInterrupted() override {}
    std::optional<FlashHistory::Entry> settleHistory(const DeviceIdentity &, const QString &, bool) override
    {
        return std::nullopt;
    }
    // Reports the power state through the event loop, like the other answers that take time.
    void checkPower() override
    {
        QTimer::singleShot(0, this, [this] {
            if (m_events)
                m_events->powerChecked(power);
        });
    }
    // Answered synchronously, unlike the power check.
    PlaybackState devicePlayback(const DeviceIdentity &) override { return playback; }
    // Always reports Unknown room for the asked folder, never a shortage.
    DiskRoom downloadRoom(const QString &folder, qint64) override
    {
        DiskRoom room;
        room.kind = DiskRoom::Kind::Unknown;
        room.folder = folder;
        return room;
    }
    QVector<qint64> flashDurations(const QString &) override { return durations; }

private:
    // A flashed device comes back at another node ("b").
    QString node(int number) const
    {
        // Number 0 gives /dev/hidraw0 before a flash and /dev/hidraw0b after a successful one.
        return QStringLiteral("/dev/hidraw%1").arg(number) + (m_flashedAway ? QStringLiteral("b") : QString());
    }
    // Both DAC units share row 0, name and description; only the serial and the node number
    // differ.
    DeviceIdentity dac(const QString &serial, int number) const
    {
        DeviceIdentity device;
        device.row = 0;
        device.hidInfo.path = node(number);
        device.hidInfo.serialNumber = serial;
        device.name = QStringLiteral("DAC");
        device.text = QString::fromLatin1(kDacText);
        return device;
    }
    // Row 3 at node 2. Its serial comes from btdacSerial, so the shared-serial case can give it
    // 0001.
    DeviceIdentity btdac() const
    {
        DeviceIdentity device;
        device.row = 3;
        device.hidInfo.path = node(2);
        device.hidInfo.serialNumber = btdacSerial;
        device.name = QStringLiteral("BTDAC");
        device.text = QString::fromLatin1(kBtdacText);
        return device;
    }

    // Set by a successful flash when versionBack is non-empty and never reset, so each FakeMachine
    // serves one flash.
    bool m_flashedAway = false;
};

// The first standard-error line an upgrade prints, built from the machine's starting version: the
// 1.05 default gives the same bytes as versionLine in commands_data.
QByteArray versionLineOf(const FakeMachine &machine)
{
    return "DAC [当前固件版本:" + machine.version.toUtf8() + "]\n";
}

// status stays -1 when finished is never emitted within the wait. document() gives an empty object
// when out is not a single JSON object.
struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
    QJsonObject document() const { return QJsonDocument::fromJson(out).object(); }
};

// One command, as main runs it; the machine stays for a look afterwards. setup may
// give the console descriptors of its own (a pipe, a pseudo-terminal) instead.
Run runCommand(const QStringList &arguments, FakeMachine &machine, const std::function<void(Console &)> &setup = {})
{
    // The buffers write straight into the Run's byte arrays, so whatever the command prints is
    // already in run.out and run.err when this returns.
    Run run;
    QBuffer out(&run.out);
    QBuffer err(&run.err);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    const CommandLine line = CommandLine::parse(arguments);
    // A parse error is answered as main would answer it, without a front end and without any call
    // to the machine.
    if (!line.error.isEmpty()) {
        Console console;
        console.redirect(&out, &err);
        run.status = CliCommands::refuse(arguments, line, console);
        return run;
    }
    // history and vendor-files need no device, so they run synchronously on a plain Console and
    // never touch the machine.
    if (line.command == CommandLine::Command::History || line.command == CommandLine::Command::VendorFiles) {
        Console console;
        console.redirect(&out, &err);
        run.status = line.command == CommandLine::Command::History
                         ? CliCommands::history(line, console)
                         : VendorFilesCommand::run(line.file, line.json, console);
        return run;
    }
    ConsoleFrontEnd frontEnd(line, machine);
    // When setup is given it replaces the buffer redirection: output goes to its descriptors, and
    // run.out and run.err stay empty.
    if (setup)
        setup(frontEnd.console());
    else
        frontEnd.console().redirect(&out, &err);
    // The spy is attached before start(), so a finish emitted during start() is still caught.
    QSignalSpy finished(&frontEnd, &ConsoleFrontEnd::finished);
    frontEnd.start();
    // Spins the event loop in 20 ms steps for up to 15 s; the machine's answers are delivered only
    // while QTest::qWait runs the loop.
    for (int waited = 0; finished.isEmpty() && waited < 15000; waited += 20)
        QTest::qWait(20);
    // The first argument of the first finished emission is the exit status.
    if (!finished.isEmpty())
        run.status = finished.first().first().toInt();
    return run;
}

// Each document into the folder that the schema test validates, named after its command.
void keepDocument(const QStringList &arguments, const Run &run)
{
    // Does nothing unless the environment names a folder, the arguments contain --json and the
    // command printed something.
    const QString folder = qEnvironmentVariable("KESTREL_CLI_JSON_DIR");
    if (folder.isEmpty() || !arguments.contains(QStringLiteral("--json")) || run.out.isEmpty())
        return;
    // Files the document under the command's name: --version becomes program, and a leading option
    // or an unknown word becomes error.
    QString command = arguments.value(0);
    if (arguments.contains(QStringLiteral("--version")))
        command = QStringLiteral("program");
    else if (command.startsWith(QLatin1Char('-')) || CommandLine::parse({command}).command == CommandLine::Command::None)
        command = QStringLiteral("error");
    QDir().mkpath(folder);
    // Joins the test function and the data tag, with each run of characters outside A–Z, a–z and
    // 0–9 turned into one underscore. For example, the commands row "server silent" with check
    // gives check.tst_cli-commands-server_silent.json.
    const QString tag = QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
                        + QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
    QFile file(QStringLiteral("%1/%2.tst_cli-%3.json").arg(folder, command, tag));
    if (file.open(QIODevice::WriteOnly))
        file.write(run.out);
}

} // namespace

// Each runCommand call gets a FakeMachine of its own, so a moved node or a recorded job never
// carries over into another run.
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
    void devices_data();
    void devices();
    void progressBytes_data();
    void progressBytes();
    void confirmationNamesTheFlash_data();
    void confirmationNamesTheFlash();
    void languages_data();
    void languages();
    void serverTextIsData();
    void helpAndVersion_data();
    void helpAndVersion();
    void forceOverridesTheChecks_data();
    void forceOverridesTheChecks();
    void everyReasonInTheSchema();
    void historyTellsWhyItCannotBeRead_data();
    void historyTellsWhyItCannotBeRead();
    void attach_data();
    void attach();

private:
    // Holds the firmware files made in initTestCase, the download folder the upgrades write into,
    // and other.bin.
    QTemporaryDir m_folder;
    QString m_firmware;
};

void TestCli::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // The fake device comes back within the half second the session polls at.
    qputenv("KESTRELUP_RETURN_WAIT_S", "1");
    // 5000 bytes of 'f', whose size and sha256 localPackageReadOnce checks. The BTDAC copy has the
    // same bytes under the name the BTDAC rows flash.
    m_firmware = m_folder.filePath(QStringLiteral("DAC_v2.bin"));
    QFile firmware(m_firmware);
    QVERIFY(firmware.open(QIODevice::WriteOnly));
    firmware.write(QByteArray(5000, 'f'));
    firmware.close();
    QVERIFY(QFile::copy(m_firmware, m_folder.filePath(QStringLiteral("BTDAC_v2.bin"))));
}

// Each row gives the arguments, a word naming how the machine differs from the default, the exit
// status, the exact standard output and a standard-error text. When that text ends in a newline it
// must end the error stream; otherwise it only has to appear in it.
void TestCli::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("machine");  // what differs from a DAC at 1.05 offered 1.06
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");  // its start, when the rest is a flow's text

    // The list line of the default DAC: name, version, serial, node and description, separated by
    // two spaces.
    const QByteArray dacLine = "DAC  1.05  0001  /dev/hidraw0  " + QByteArray(kDacText) + '\n';
    const QByteArray versionLine = "DAC [当前固件版本:1.05]\n";
    const QByteArray tryHelp = "请试试 'kestrelup-cli --help'.\n";

    // The command line: refused before anything looks at a device.
    QTest::newRow("nothing") << QStringList{} << "" << 2 << QByteArray() << "kestrelup-cli: 没有给出命令\n" + tryHelp;
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "" << 2 << QByteArray()
                                     << "kestrelup-cli: 未知命令 frobnicate\n" + tryHelp;
    QTest::newRow("unknown option") << QStringList{"list", "--loud"} << "" << 2 << QByteArray()
                                    << "kestrelup-cli: 未知选项 --loud\n" + tryHelp;
    QTest::newRow("an option of another command") << QStringList{"reboot", "--force"} << "" << 2 << QByteArray()
                                                  << "kestrelup-cli: 选项不适用于 reboot\n" + tryHelp;
    QTest::newRow("a bad limit") << QStringList{"history", "--limit", "0"} << "" << 2 << QByteArray()
                                 << "kestrelup-cli: --limit 需要一个正整数\n" + tryHelp;
    QTest::newRow("flash without its file") << QStringList{"flash"} << "" << 2 << QByteArray()
                                            << "kestrelup-cli: flash 需要固件文件\n" + tryHelp;
    // A missing file exits with status 2 like the other usage errors, but its message carries no
    // help hint.
    QTest::newRow("no such file") << QStringList{"flash", "/nonexistent/DAC.bin", "--yes"} << "" << 2 << QByteArray()
                                  << QByteArray("kestrelup-cli: 没有这个文件: /nonexistent/DAC.bin\n");
    // Without --yes, and with buffers instead of a terminal, an upgrade cannot ask its question
    // and refuses with status 2.
    QTest::newRow("no terminal to confirm") << QStringList{"upgrade"} << "" << 2 << QByteArray()
                                            << QByteArray("kestrelup-cli: 需要确认: 没有可以提问的终端, 请加上 --yes 运行\n");

    // The exit table's main rows, each from a flow that ends that way.
    QTest::newRow("list") << QStringList{"list"} << "" << 0 << dacLine << QByteArray();
    QTest::newRow("version") << QStringList{"version"} << "" << 0 << versionLine << QByteArray();
    // no-device gives status 3 for version and list alike, with nothing on standard output.
    QTest::newRow("no device") << QStringList{"version"} << "no-device" << 3 << QByteArray() << QByteArray("没有找到设备\n");
    QTest::newRow("nothing to list") << QStringList{"list"} << "no-device" << 3 << QByteArray() << QByteArray("没有找到设备\n");
    // Twins refuse with status 4. Only the start of the warning is compared, so the text that
    // follows it may change.
    QTest::newRow("twins") << QStringList{"check"} << "twins" << 4 << QByteArray() << QByteArray("注意:检测到有多个相同ID值的设备");
    // The server's refusal text gives status 5, while the version line still goes to standard
    // output.
    QTest::newRow("nothing offered") << QStringList{"check"} << "nothing-offered" << 5 << versionLine
                                     << QByteArray("此设备无最新的固件\n");
    // Only a well-formed answer says that nothing is offered: every other lookup is a
    // failure, naming the address and the cause.
    const QByteArray notAsked = "无法询问升级服务器 http://127.0.0.1:9/app/ota/getOtaInfo: ";
    // An empty answer with no failure text is described as "no answer".
    QTest::newRow("server silent") << QStringList{"check"} << "server-silent" << 1 << versionLine
                                   << notAsked + "no answer";
    // An empty answer with a failure text is described by that text.
    QTest::newRow("server refuses connections") << QStringList{"check"} << "server-refused" << 1 << versionLine
                                                << notAsked + "Connection refused";
    QTest::newRow("server error answer") << QStringList{"check"} << "server-error" << 1 << versionLine
                                         << notAsked + "server error 500";
    QTest::newRow("HTML answer") << QStringList{"check"} << "server-html" << 1 << versionLine
                                 << notAsked + "unreadable answer";
    QTest::newRow("upgrade, server error") << QStringList{"upgrade", "--yes"} << "server-error" << 1 << QByteArray()
                                           << notAsked + "server error 500";
    // A held lock stops even the read-only version command, with status 6.
    QTest::newRow("another flash runs") << QStringList{"version"} << "lock-held" << 6 << QByteArray()
                                        << QByteArray("另一个程序正在升级设备,请等它完成后再升级.\n");
    // other.bin is a copy of the firmware under a name that is not the device's, and flashing it
    // gives status 7.
    QTest::newRow("another model's file") << QStringList{"flash", "other.bin", "--yes"} << "" << 7 << QByteArray()
                                          << QByteArray("注意:选择的固件可能不是设备的升级固件");
    QTest::newRow("flash fails") << QStringList{"upgrade", "--yes"} << "flash-fails" << 1 << QByteArray()
                                 << QByteArray("升级出错,请重新插拔设备,重启软件再升级!\n");
    // back-old brings the device back at 1.05, so the flash reported success but did not take:
    // status 8.
    QTest::newRow("not taken") << QStringList{"upgrade", "--yes"} << "back-old" << 8 << QByteArray()
                               << QByteArray("设备仍然报告 1.05:升级没有生效!\n");
    // not-back still exits with 0 and says on standard output that the device did not return.
    QTest::newRow("not back") << QStringList{"upgrade", "--yes"} << "not-back" << 0
                              << QByteArray("升级完毕!\n设备没有回来;下次发现它时会检查它的版本.\n") << QByteArray();
    QTest::newRow("upgraded") << QStringList{"upgrade", "--yes"} << "" << 0 << QByteArray("升级完毕!\n设备现在运行 1.06.\n")
                              << QByteArray();
    QTest::newRow("reboot") << QStringList{"reboot"} << "" << 0 << QByteArray() << QByteArray();
    // Not ready, and not forced.
    QTest::newRow("battery low") << QStringList{"upgrade", "--yes"} << "battery-low" << 9 << QByteArray()
                                 << QByteArray("电池电量只有 5%,低于升级所需的 10%.请先接上充电器,再升级.\n");
    QTest::newRow("the DAC plays") << QStringList{"upgrade", "--yes"} << "playing" << 9 << QByteArray()
                                   << QByteArray("设备的声卡 DAC(card 1)正在播放或录音.请先停止用它播放,再升级.\n");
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
    // Turns the row's machine word into the one field it changes on the default FakeMachine.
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
    else if (machine == QLatin1String("battery-low"))
        world.power = {PowerState::Kind::OnBattery, 5, QString()};
    else if (machine == QLatin1String("playing"))
        world.playback = {PlaybackState::Kind::Running, {1, QStringLiteral("DAC")}};
    // Rows name firmware files by their bare names, replaced here by paths in the test folder.
    // other.bin is made once by copying and reused by later rows.
    if (arguments.value(1) == QLatin1String("DAC_v2.bin"))
        arguments[1] = m_firmware;
    if (arguments.value(1) == QLatin1String("other.bin")) {
        arguments[1] = m_folder.filePath(QStringLiteral("other.bin"));
        QVERIFY(QFile::exists(arguments[1]) || QFile::copy(m_firmware, arguments[1]));
    }

    const Run run = runCommand(arguments, world);
    QVERIFY2(run.status == status, run.out + run.err);
    // An upgrade tells its version, download and flash on standard error, line by line
    // (the start is compared), and its outcome alone on standard output.
    const bool upgrades = arguments.value(0) == QLatin1String("upgrade") && status != 2;
    if (upgrades)
        QVERIFY2(run.err.startsWith(versionLineOf(world)), run.err.constData());
    QCOMPARE(run.out, out);
    // A successful command other than upgrade prints nothing on standard error.
    if (status == 0) {
        if (!upgrades)
            QVERIFY2(run.err.isEmpty(), run.err.constData());
    } else if (err.endsWith('\n'))
        QVERIFY2(run.err.endsWith(err), run.err.constData());
    else
        QVERIFY2(run.err.contains(err), run.err.constData());

    // The same with --json: one document on standard output, its status and reason.
    if (arguments.isEmpty() || arguments.value(0) == QLatin1String("frobnicate"))
        return;
    // A second machine with the same settings is needed because the first one's device may have
    // moved to its 'b' node, and its job list filled, during the text run.
    FakeMachine again;
    again.devices = world.devices;
    again.lookupAnswer = world.lookupAnswer;
    again.lookupFailure = world.lookupFailure;
    again.lockHeld = world.lockHeld;
    again.flashSucceeds = world.flashSucceeds;
    again.versionBack = world.versionBack;
    again.power = world.power;
    again.playback = world.playback;
    again.downloadFolder = world.downloadFolder;
    const QStringList withJson = arguments + QStringList{QStringLiteral("--json")};
    const Run json = runCommand(withJson, again);
    keepDocument(withJson, json);
    QCOMPARE(json.status, status);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), json.out.constData());
    // Every document carries schema 1; a failure nests its status as error.code next to a
    // non-empty reason.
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

// Each row sets one blocking condition and passes --force; told is the start of the warning that
// must still be printed.
void TestCli::forceOverridesTheChecks_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("lowBattery");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<QByteArray>("told");

    const QByteArray battery("电池电量只有 5%");
    const QByteArray card("设备的声卡 DAC(card 1)正在播放");
    QTest::newRow("upgrade, battery low") << QStringList{"upgrade", "--yes", "--force"} << true << false << battery;
    QTest::newRow("flash, the DAC plays") << QStringList{"flash", "DAC_v2.bin", "--yes", "--force"} << false << true << card;
}

// --force goes on, and still says what it overrode; the flash tells its time left.
void TestCli::forceOverridesTheChecks()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, lowBattery);
    QFETCH(bool, playing);
    QFETCH(QByteArray, told);

    FakeMachine world;
    world.downloadFolder = m_folder.filePath(QStringLiteral("download"));
    if (lowBattery)
        world.power = {PowerState::Kind::OnBattery, 5, QString()};
    if (playing)
        world.playback = {PlaybackState::Kind::Running, {1, QStringLiteral("DAC")}};
    // Three earlier flashes of 120000 each give the estimate that the last check looks for.
    world.durations = {120000, 120000, 120000};
    if (arguments.value(1) == QLatin1String("DAC_v2.bin"))
        arguments[1] = m_firmware;
    const Run run = runCommand(arguments, world);
    QVERIFY2(run.status == 0, run.out + run.err);
    QVERIFY2(run.err.contains(told), run.err.constData());
    // One recorded job shows that the flash went ahead despite the blocking condition.
    QCOMPARE(world.flashed.size(), 1);
    QVERIFY2((run.out + run.err).contains("大约还需 2 分钟"), (run.out + run.err).constData());
}

// The documents are compared whole, so any added, missing or changed key fails the row.
void TestCli::documents_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QJsonObject>("document");

    const QJsonObject device{{"device", "DAC"}, {"model", "DAC"}, {"serial", "0001"}};
    // Merges the keys of more into a copy of object, later values replacing earlier ones; the
    // device fields are shared by every per-device document.
    const auto with = [](QJsonObject object, const QJsonObject &more) {
        for (auto it = more.begin(); it != more.end(); ++it)
            object.insert(it.key(), it.value());
        return object;
    };
    // describes holds a real line break, decoded from the escaped one in offerAnswer's default
    // notes.
    const QJsonObject offered{{"versionNumber", "1.06"}, {"fileName", "DAC_v1.06.bin"}, {"md5Code", "0123"},
                              {"describes", "fixes\nmore"}};

    // The hex fields vendorId, productId, usagePage and usage carry the same values as kDacText.
    QTest::newRow("list") << QStringList{"list", "--json"}
                          << QJsonObject{{"schema", 1},
                                         {"devices", QJsonArray{QJsonObject{{"text", kDacText}, {"name", "DAC"},
                                                                            {"model", "DAC"}, {"version", "1.05"},
                                                                            {"serial", "0001"}, {"path", "/dev/hidraw0"},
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
    // reboot reports the version read before the reboot, since the machine never moves a rebooted
    // device.
    QTest::newRow("reboot") << QStringList{"reboot", "--json"}
                            << with(device, {{"schema", 1}, {"version", "1.05"}, {"reason", "rebooted"}});
    // The test's data folder holds no history: an empty one, and no file made.
    QTest::newRow("history") << QStringList{"history", "--json"}
                             << QJsonObject{{"schema", 1}, {"history", QJsonArray()}};
    // A folder that does not exist is a usage error with code 2, printed as a document.
    QTest::newRow("vendor-files, no folder")
        << QStringList{"vendor-files", "/nonexistent", "--json"}
        << QJsonObject{{"schema", 1},
                       {"error", QJsonObject{{"code", 2}, {"reason", "usage"},
                                             {"message", "kestrelup-cli: /nonexistent 不是文件夹"}}}};
    // --json is honoured even though the option after it is unknown.
    QTest::newRow("usage") << QStringList{"list", "--json", "--loud"}
                           << QJsonObject{{"schema", 1},
                                          {"error", QJsonObject{{"code", 2}, {"reason", "usage"},
                                                                {"message", "kestrelup-cli: 未知选项 --loud"}}}};
}

// Uses the default machine for every row and requires the document to end with a newline.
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
    // Spaces and parentheses in both the folder and the file name are what the single-argument
    // checks below depend on.
    const QString blank = m_folder.filePath(QStringLiteral("my firmware/DAC_v2 (copy).bin"));
    QVERIFY(QDir().mkpath(QFileInfo(blank).path()));
    QVERIFY(QFile::copy(m_firmware, blank));
    FakeMachine world;
    const QStringList arguments{QStringLiteral("flash"), blank, QStringLiteral("--yes"), QStringLiteral("--json")};
    const Run run = runCommand(arguments, world);
    keepDocument(arguments, run);
    QVERIFY2(run.status == 0, run.out + run.err);
    // One read means the digests reported and the file flashed come from the same reading of the
    // file.
    QCOMPARE(world.packageReads, 1);
    QCOMPARE(world.flashed.size(), 1);
    // Exactly that file, as one argument.
    QCOMPARE(world.flashed.first().package, blank);
    QCOMPARE(world.flashed.first().arguments.value(0), blank);
    const QJsonObject package = run.document().value(QStringLiteral("package")).toObject();
    QCOMPARE(package.value(QStringLiteral("name")).toString(), QStringLiteral("DAC_v2 (copy).bin"));
    // The size and sha256 are those of the 5000 'f' bytes from initTestCase, computed here
    // separately with StreamDigest.
    QCOMPARE(package.value(QStringLiteral("size")).toInt(), 5000);
    QCOMPARE(package.value(QStringLiteral("sha256")).toString(),
             StreamDigest::hex(StreamDigest::Kind::Sha256, QByteArray(5000, 'f')));
    // value() of an absent key gives Undefined, which is not null, so these two checks require the
    // keys to be present as JSON null.
    QVERIFY(package.value(QStringLiteral("trustedComment")).isNull());
    QVERIFY(run.document().value(QStringLiteral("versionExpected")).isNull());
}

// Every connected device is reached by --device (serial or path); several and none
// named, or a name that matches none, is refused before anything is read or written.
// Twins are listed and may be read, never flashed.
void TestCli::devices_data()
{
    // An empty serial or version means the document must lack the key or hold it empty, since
    // toString() of an absent key gives an empty string.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("serial");   // of the device the document tells
    QTest::addColumn<QString>("version");  // that the document tells

    const QString btdac = QStringLiteral("BTDAC_v2.bin");
    QTest::newRow("list, two models") << QStringList{"list"} << "two-models" << 0 << "" << "" << "";
    QTest::newRow("list, two units") << QStringList{"list"} << "twins" << 0 << "" << "" << "";
    // With two models and no --device, each command that acts on one device refuses with status
    // 10.
    QTest::newRow("version, none named") << QStringList{"version"} << "two-models" << 10 << "several-devices" << "" << "";
    QTest::newRow("check, none named") << QStringList{"check"} << "two-models" << 10 << "several-devices" << "" << "";
    QTest::newRow("flash, none named") << QStringList{"flash", btdac, "--yes"} << "two-models" << 10 << "several-devices"
                                       << "" << "";
    QTest::newRow("upgrade, none named") << QStringList{"upgrade", "--yes"} << "two-models" << 10 << "several-devices"
                                         << "" << "";
    QTest::newRow("reboot, none named") << QStringList{"reboot"} << "two-models" << 10 << "several-devices" << "" << "";
    // A device may be named by its serial as a separate argument, or by its path after '='.
    QTest::newRow("version by serial") << QStringList{"version", "--device", "B001"} << "two-models" << 0 << "" << "B001"
                                       << "2.00";
    QTest::newRow("version by path") << QStringList{"version", "--device=/dev/hidraw0"} << "two-models" << 0 << ""
                                     << "0001" << "1.05";
    QTest::newRow("check by serial") << QStringList{"check", "--device", "B001"} << "two-models" << 0 << "" << "B001"
                                     << "2.00";
    // /dev/hidraw2 reaches the BTDAC, serial B001.
    QTest::newRow("reboot by path") << QStringList{"reboot", "--device", "/dev/hidraw2"} << "two-models" << 0
                                    << "rebooted" << "B001" << "2.00";
    // The BTDAC comes back from a flash at 2.01, the version readFirmware gives at its 'b' node.
    QTest::newRow("flash by serial") << QStringList{"flash", btdac, "--device", "B001", "--yes"} << "two-models" << 0
                                     << "flashed" << "B001" << "2.01";
    QTest::newRow("upgrade by serial") << QStringList{"upgrade", "--device", "B001", "--yes"} << "two-models" << 0
                                       << "flashed" << "B001" << "2.01";
    QTest::newRow("upgrade the first by path") << QStringList{"upgrade", "--device", "/dev/hidraw0", "--yes"}
                                               << "two-models" << 0 << "flashed" << "0001" << "1.06";
    QTest::newRow("unknown device") << QStringList{"version", "--device", "9999"} << "two-models" << 3 << "no-device"
                                    << "" << "";
    // /dev/hidraw is a prefix of every node yet matches none, so a path must match whole.
    QTest::newRow("a path that is a prefix") << QStringList{"version", "--device", "/dev/hidraw"} << "two-models" << 3
                                             << "no-device" << "" << "";
    // shared-serial gives the BTDAC serial 0001 too, so naming that serial matches two devices.
    QTest::newRow("a serial two models share") << QStringList{"version", "--device", "0001"} << "shared-serial" << 10
                                               << "several-devices" << "" << "";
    // The path picks the BTDAC, hence version 2.00 with serial 0001.
    QTest::newRow("their paths tell them apart") << QStringList{"version", "--device", "/dev/hidraw2"} << "shared-serial"
                                                 << 0 << "" << "0001" << "2.00";
    // Twins refuse an unnamed read with status 4 and reason duplicate, while a named twin may be
    // read or rebooted.
    QTest::newRow("twins, none named") << QStringList{"version"} << "twins" << 4 << "duplicate" << "" << "";
    QTest::newRow("twin read") << QStringList{"version", "--device", "0002"} << "twins" << 0 << "" << "0002" << "1.05";
    QTest::newRow("twin rebooted") << QStringList{"reboot", "--device", "0002"} << "twins" << 0 << "rebooted" << "0002"
                                   << "1.05";
    // Flashing or upgrading a twin is refused even when it is named.
    QTest::newRow("twin flashed") << QStringList{"flash", "DAC_v2.bin", "--device", "0002", "--yes"} << "twins" << 4
                                  << "duplicate" << "" << "";
    QTest::newRow("twin upgraded") << QStringList{"upgrade", "--device", "0001", "--yes"} << "twins" << 4 << "duplicate"
                                   << "" << "";
    // list takes no --device, so naming one is a usage error.
    QTest::newRow("list names none") << QStringList{"list", "--device", "0001"} << "two-models" << 2 << "usage" << ""
                                     << "";
}

void TestCli::devices()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, machine);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(QString, serial);
    QFETCH(QString, version);

    // Flash rows name a file in the test folder.
    if (arguments.value(0) == QLatin1String("flash"))
        arguments[1] = m_folder.filePath(arguments[1]);
    // Returns a fresh machine per run: Twins for the twins case, TwoModels otherwise, with the
    // BTDAC's serial changed for shared-serial. It hands back a unique_ptr because FakeMachine is
    // a QObject and cannot be copied out.
    const auto world = [&] {
        auto machineOf = std::make_unique<FakeMachine>();
        machineOf->devices = machine == QLatin1String("twins") ? FakeMachine::Devices::Twins : FakeMachine::Devices::TwoModels;
        if (machine == QLatin1String("shared-serial"))
            machineOf->btdacSerial = QStringLiteral("0001");
        machineOf->downloadFolder = m_folder.filePath(QStringLiteral("download"));
        return machineOf;
    };

    const auto text = world();
    const Run shown = runCommand(arguments, *text);
    QVERIFY2(shown.status == status, shown.out + shown.err);
    if (reason == QLatin1String("several-devices") || reason == QLatin1String("no-device")) {
        // The refusal lists what is there, so that the next try can name one.
        QVERIFY2(shown.err.contains("/dev/hidraw0") && shown.err.contains("/dev/hidraw2"), shown.err.constData());
        QVERIFY2(shown.err.contains(text->btdacSerial.toUtf8()), shown.err.constData());
    }
    // Two device lines plus the empty piece after the final newline make three parts.
    if (arguments.value(0) == QLatin1String("list") && status == 0) {
        const QList<QByteArray> lines = shown.out.split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(1).startsWith(machine == QLatin1String("twins") ? "DAC  1.05  0002  /dev/hidraw1  "
                                                                          : "BTDAC  2.00  B001  /dev/hidraw2  "),
                 shown.out.constData());
    }

    const auto json = world();
    const QStringList withJson = arguments + QStringList{QStringLiteral("--json")};
    const Run run = runCommand(withJson, *json);
    keepDocument(withJson, run);
    QCOMPARE(run.status, status);
    const QJsonObject document = run.document();
    QCOMPARE(document.value(QStringLiteral("schema")).toInt(), 1);
    // A failure carries its reason under error and a success at the top level; a success row with
    // no reason is not checked for one.
    if (status != 0)
        QCOMPARE(document.value(QStringLiteral("error")).toObject().value(QStringLiteral("reason")).toString(), reason);
    else if (!reason.isEmpty())
        QCOMPARE(document.value(QStringLiteral("reason")).toString(), reason);
    QCOMPARE(document.value(QStringLiteral("serial")).toString(), serial);
    QCOMPARE(document.value(QStringLiteral("version")).toString(), version);
    // A several-devices refusal also lists both candidates in the document.
    if (reason == QLatin1String("several-devices"))
        QCOMPARE(document.value(QStringLiteral("devices")).toArray().size(), 2);
    if (arguments.value(0) == QLatin1String("list") && status == 0) {
        const QJsonArray devices = document.value(QStringLiteral("devices")).toArray();
        QCOMPARE(devices.size(), 2);
        const QJsonObject second = devices.at(1).toObject();
        QCOMPARE(second.value(QStringLiteral("serial")).toString(),
                 machine == QLatin1String("twins") ? QStringLiteral("0002") : QStringLiteral("B001"));
        QCOMPARE(second.value(QStringLiteral("version")).toString(),
                 machine == QLatin1String("twins") ? QStringLiteral("1.05") : QStringLiteral("2.00"));
    }
    // Nothing but the named device was written to.
    const QMap<QString, QString> nodes{{"0001", "/dev/hidraw0"}, {"0002", "/dev/hidraw1"}, {"B001", "/dev/hidraw2"}};
    if (arguments.value(0) == QLatin1String("reboot") && status == 0)
        QCOMPARE(json->rebooted, QStringList{nodes.value(serial)});
    if (status != 0) {
        QVERIFY(json->flashed.isEmpty());
        QVERIFY(json->rebooted.isEmpty());
    }
}

namespace {

// Reads until read() returns 0 or -1. With the descriptor non-blocking, an empty pipe or pty gives
// -1 instead of waiting for an end that never comes while the write end is still open.
QByteArray readAll(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, int(n));
    return bytes;
}

} // namespace

// Where the progress of an upgrade goes and what bytes it writes: standard output holds
// the outcome alone; standard error a line per 10 % in a pipe or on a terminal that
// cannot redraw, one redrawn line on one that can. No phase that ended leaves a line.
void TestCli::progressBytes_data()
{
    QTest::addColumn<QString>("error");  // pipe, pty
    QTest::addColumn<QByteArray>("term");
    QTest::addColumn<bool>("redraws");

    // A pipe never redraws, whatever TERM says; on a terminal, TERM=dumb or an unset TERM also
    // gives plain lines.
    QTest::newRow("pipe") << "pipe" << QByteArray("xterm") << false;
    QTest::newRow("terminal, TERM=dumb") << "pty" << QByteArray("dumb") << false;
    QTest::newRow("terminal, no TERM") << "pty" << QByteArray() << false;
    QTest::newRow("terminal") << "pty" << QByteArray("xterm-256color") << true;
}

void TestCli::progressBytes()
{
    QFETCH(QString, error);
    QFETCH(QByteArray, term);
    QFETCH(bool, redraws);

    // TERM is saved and restored by hand because the test changes the process environment that
    // later tests share.
    const QByteArray savedTerm = qgetenv("TERM");
    if (term.isEmpty())
        qunsetenv("TERM");
    else
        qputenv("TERM", term);
    // Non-blocking ends let readAll drain them after the run without hanging.
    int out[2];
    QVERIFY(::pipe2(out, O_NONBLOCK) == 0);
    int err[2];  // [0] read, [1] the console's
    if (error == QLatin1String("pipe")) {
        QVERIFY(::pipe2(err, O_NONBLOCK) == 0);
    } else {
        // openpty gives err[0] as the master end, read by the test, and err[1] as the terminal the
        // console writes to.
        QVERIFY(::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) == 0);
        termios raw;
        QVERIFY(::tcgetattr(err[1], &raw) == 0);
        // The bytes as written: no \n turned into \r\n on the way.
        ::cfmakeraw(&raw);
        QVERIFY(::tcsetattr(err[1], TCSANOW, &raw) == 0);
        // The master is made non-blocking so that readAll stops once it is drained.
        QVERIFY(::fcntl(err[0], F_SETFL, O_NONBLOCK) == 0);
    }
    FakeMachine world;
    world.downloadFolder = m_folder.filePath(QStringLiteral("download"));
    // Reports every percentage from 0 to 100, so the plain-line output must pick out one line per
    // ten percent.
    world.downloadSteps.clear();
    for (int percent = 0; percent <= 100; ++percent)
        world.downloadSteps << percent;
    const Run run = runCommand({QStringLiteral("upgrade"), QStringLiteral("--yes")}, world,
                               [&](Console &console) { console.useDescriptors(STDIN_FILENO, out[1], err[1]); });
    const QByteArray stdoutBytes = readAll(out[0]);
    const QByteArray stderrBytes = readAll(err[0]);
    for (int fd : {out[0], out[1], err[0], err[1]})
        ::close(fd);
    if (savedTerm.isNull())
        qunsetenv("TERM");
    else
        qputenv("TERM", savedTerm);

    QCOMPARE(run.status, 0);
    QCOMPARE(stdoutBytes, QByteArray("升级完毕!\n设备现在运行 1.06.\n"));
    QVERIFY2(stderrBytes.startsWith("DAC [当前固件版本:1.05]\n"), stderrBytes.constData());
    // A carriage return and the erase-to-end-of-line sequence must appear exactly when the line is
    // redrawn.
    QCOMPARE(stderrBytes.contains('\r'), redraws);
    QCOMPARE(stderrBytes.contains("\x1b[K"), redraws);
    const QList<QByteArray> lines = stderrBytes.split('\n');
    // Counts newline-separated pieces containing "download". A redrawn line has no newline between
    // its states, so all of them count as one.
    const int downloadLines = int(std::count_if(lines.begin(), lines.end(),
                                                [](const QByteArray &line) { return line.contains("download"); }));
    if (redraws) {
        // One line, redrawn: its last state is 100 % with the bytes and a rate.
        QCOMPARE(downloadLines, 1);
        // The last redraw shows 100 % with 8 KiB of 8 KiB, the 8192 bytes the machine reports.
        QVERIFY2(stderrBytes.contains("\rdownload 100%  8 KiB / 8 KiB"), stderrBytes.constData());
    } else {
        // 0, 10, …, 100 is 11 lines.
        QCOMPARE(downloadLines, 11);
        QVERIFY2(stderrBytes.contains("download   0%\ndownload  10%\n"), stderrBytes.constData());
        QVERIFY2(stderrBytes.contains("download 100%\n"), stderrBytes.constData());
    }
    // The download ended before the flash began: no line of it after the flash's.
    QVERIFY2(stderrBytes.lastIndexOf("download") < stderrBytes.indexOf("flash "), stderrBytes.constData());
    // Standard error must go on past the download's last line to the flash's output.
    QVERIFY2(!stderrBytes.endsWith("download 100%\n"), stderrBytes.constData());
}

// The question tells which device, from which version to which, and with which file.
void TestCli::confirmationNamesTheFlash_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("named");

    QTest::newRow("upgrade") << QStringList{"upgrade"}
                             << QStringList{"DAC #0001", "1.05", "1.06", "DAC_v1.06.bin"};
    QTest::newRow("flash") << QStringList{"flash", "DAC_v2.bin"} << QStringList{"DAC #0001", "1.05", "DAC_v2.bin"};
}

void TestCli::confirmationNamesTheFlash()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, named);

    if (arguments.value(0) == QLatin1String("flash"))
        arguments[1] = m_folder.filePath(arguments[1]);
    // The pty's slave end serves as the program's terminal, and the test types into the master.
    int master = -1;
    int slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    termios raw;
    QVERIFY(::tcgetattr(slave, &raw) == 0);
    ::cfmakeraw(&raw);
    QVERIFY(::tcsetattr(slave, TCSANOW, &raw) == 0);
    // The answer "n" is written before the run, so it is waiting when the program asks; raw mode
    // passes it on as typed.
    QVERIFY(::write(master, "n\n", 2) == 2);
    QVERIFY(::fcntl(master, F_SETFL, O_NONBLOCK) == 0);
    FakeMachine world;
    world.downloadFolder = m_folder.filePath(QStringLiteral("download"));
    // The slave end is used for all three streams, so everything the program prints comes back on
    // the master.
    const Run run = runCommand(arguments, world, [&](Console &console) { console.useDescriptors(slave, slave, slave); });
    const QString asked = QString::fromLocal8Bit(readAll(master));
    ::close(master);
    ::close(slave);
    // Declining ends with status 2 and no flash job.
    QCOMPARE(run.status, 2);
    QVERIFY(world.flashed.isEmpty());
    // Only the text before the [y/N] prompt is searched, so words printed after it do not count.
    const QString question = asked.section(QStringLiteral("[y/N]"), 0, 0);
    for (const QString &word : named)
        QVERIFY2(question.contains(word), qPrintable(asked));
    // from, then to
    if (named.size() == 4)
        QVERIFY2(question.indexOf(named.at(1)) < question.indexOf(named.at(2)), qPrintable(asked));
}

// --lang first; then the terminal's language when it is one of the three (LANGUAGE's
// list, LC_ALL, LC_MESSAGES, LANG: the first set decides, LANGUAGE's entries aside);
// else the saved one.
void TestCli::languages_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("environment");  // NAME=value
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("expected");

    // The expected values are the catalogue names from Language; an empty expected string means no
    // language is chosen.
    const QString en = QString::fromUtf8(Language::English);
    const QString sim = QString::fromUtf8(Language::SimChinese);
    const QString tra = QString::fromUtf8(Language::TraChinese);
    QTest::newRow("nothing set: saved") << "" << QStringList{} << sim << sim;
    QTest::newRow("nothing set or saved") << "" << QStringList{} << "" << "";
    QTest::newRow("LANG over saved") << "" << QStringList{"LANG=en_US.UTF-8"} << sim << en;
    QTest::newRow("zh_CN") << "" << QStringList{"LANG=zh_CN.UTF-8"} << en << sim;
    QTest::newRow("zh_TW") << "" << QStringList{"LANG=zh_TW.UTF-8"} << en << tra;
    QTest::newRow("zh_HK") << "" << QStringList{"LANG=zh_HK.UTF-8"} << en << tra;
    QTest::newRow("LC_ALL before LANG") << "" << QStringList{"LC_ALL=zh_HK", "LANG=en_US.UTF-8"} << sim << tra;
    QTest::newRow("LC_MESSAGES before LANG") << "" << QStringList{"LC_MESSAGES=en_GB.UTF-8", "LANG=zh_CN.UTF-8"} << tra
                                             << en;
    // de is none of the three, so LANGUAGE's next entry, zh_CN, decides.
    QTest::newRow("LANGUAGE's list") << "" << QStringList{"LANGUAGE=de:zh_CN", "LANG=en_US.UTF-8"} << tra << sim;
    // A LANGUAGE that names none of ours falls through to LANG.
    QTest::newRow("LANGUAGE naming none") << "" << QStringList{"LANGUAGE=de", "LANG=en_US.UTF-8"} << sim << en;
    // LC_ALL, set first, decides; naming none of ours, it leaves the saved choice rather than
    // LANG.
    QTest::newRow("a language of none of ours: saved") << "" << QStringList{"LC_ALL=de_DE.UTF-8", "LANG=en_US.UTF-8"}
                                                       << tra << tra;
    QTest::newRow("C: saved") << "" << QStringList{"LANG=C.UTF-8"} << sim << sim;
    // Under the C locale LANGUAGE is ignored, which leaves the saved choice.
    QTest::newRow("LANGUAGE under the C locale") << "" << QStringList{"LANGUAGE=zh_TW", "LC_ALL=C"} << sim << sim;
    // zh without a region names none of the three.
    QTest::newRow("zh alone names none") << "" << QStringList{"LANG=zh"} << en << en;
    QTest::newRow("--lang over the terminal") << "zh_CN" << QStringList{"LANGUAGE=zh_TW", "LANG=en_US.UTF-8"} << tra
                                              << sim;
    QTest::newRow("--lang en") << "en" << QStringList{"LANG=zh_CN.UTF-8"} << sim << en;
    // --lang also accepts a catalogue's own name.
    QTest::newRow("--lang, a catalogue's name") << tra << QStringList{"LANG=en_US.UTF-8"} << en << tra;
}

void TestCli::languages()
{
    QFETCH(QString, option);
    QFETCH(QStringList, environment);
    QFETCH(QString, saved);
    QFETCH(QString, expected);

    // Looks a name up in the row's NAME=value list; section('=', 1) keeps everything after the
    // first '=', and an unset name gives an empty string.
    const auto variable = [&](const char *name) {
        for (const QString &entry : qAsConst(environment)) {
            if (entry.section(QLatin1Char('='), 0, 0) == QLatin1String(name))
                return entry.section(QLatin1Char('='), 1);
        }
        return QString();
    };
    // choose() gets the lookup as a function, so no real environment variable is read or changed.
    QCOMPARE(CliLanguage::choose(option, variable, saved), expected);
    // The command line takes what choose() knows, and refuses the rest.
    if (!option.isEmpty())
        QCOMPARE(CommandLine::parse({QStringLiteral("list"), QStringLiteral("--lang"), option}).language, option);
}

// Release notes are the server's words: on a terminal they are shown, not obeyed; the
// JSON carries them as they came.
void TestCli::serverTextIsData()
{
    // The JSON escapes become ESC characters and a carriage return, forming an erase-line, a
    // return and a conceal sequence that a terminal would carry out.
    const QString notes = QStringLiteral("fixes\\u001b[2K\\rUpgrade Complete!\\u001b[8m hidden");
    FakeMachine text;
    text.lookupAnswer = offerAnswer(QStringLiteral("DAC"), QStringLiteral("1.06"), notes);
    const Run shown = runCommand({QStringLiteral("check")}, text);
    QCOMPARE(shown.status, 0);
    QVERIFY2(!shown.out.contains('\x1b') && !shown.out.contains('\r'), shown.out.constData());
    // On the terminal the control characters appear in caret notation: ESC as ^[ and carriage
    // return as ^M.
    QVERIFY2(shown.out.contains("fixes^[[2K^MUpgrade Complete!^[[8m hidden"), shown.out.constData());

    FakeMachine json;
    json.lookupAnswer = text.lookupAnswer;
    const QStringList arguments{QStringLiteral("check"), QStringLiteral("--json")};
    const Run run = runCommand(arguments, json);
    keepDocument(arguments, run);
    QCOMPARE(run.status, 0);
    // The parsed document gives back the notes with the real control characters.
    QCOMPARE(run.document().value(QStringLiteral("offered")).toObject().value(QStringLiteral("describes")).toString(),
             QStringLiteral("fixes\x1b[2K\rUpgrade Complete!\x1b[8m hidden"));
    QVERIFY(!run.out.contains('\x1b'));  // escaped by JSON
}

// Each command has its help, with examples; --version --json is a document too.
void TestCli::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("begins");

    QTest::newRow("general") << QStringList{"--help"} << "用法: kestrelup-cli 命令 [选项]";
    QTest::newRow("flash --help") << QStringList{"flash", "--help"} << "用法: kestrelup-cli flash FILE";
    QTest::newRow("-h before the command") << QStringList{"-h", "upgrade"} << "用法: kestrelup-cli upgrade";
    QTest::newRow("list --json --help") << QStringList{"list", "--json", "--help"} << "用法: kestrelup-cli list";
    // An unknown command's help falls back to the general text.
    QTest::newRow("an unknown command's") << QStringList{"frobnicate", "--help"} << "用法: kestrelup-cli 命令 [选项]";
}

void TestCli::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, begins);

    // --help anywhere, after --json or before the command, makes the command Help with the named
    // command as its topic.
    const CommandLine line = CommandLine::parse(arguments);
    QCOMPARE(line.command, CommandLine::Command::Help);
    const QString help = CommandLine::helpText(line.topic);
    QVERIFY2(help.startsWith(begins), qPrintable(help));
    // A command's help must hold an example line that starts with the command word, found as the
    // first argument beginning with a lowercase letter.
    if (line.topic != CommandLine::Command::None)
        QVERIFY2(help.contains(QStringLiteral("例子:\n  kestrelup-cli ") + arguments.value(arguments.indexOf(QRegularExpression(QStringLiteral("^[a-z]")))) ),
                 qPrintable(help));
    else
        QVERIFY2(help.contains(QStringLiteral("\n  10   ")), qPrintable(help));

    const QStringList versionArguments{QStringLiteral("--version"), QStringLiteral("--json")};
    const CommandLine version = CommandLine::parse(versionArguments);
    QCOMPARE(version.command, CommandLine::Command::Version);
    QVERIFY(version.json);
    Run run;
    QBuffer out(&run.out);
    QBuffer err(&run.err);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    Console console;
    console.redirect(&out, &err);
    // Calls programVersion directly with a given version, so the document's content is known.
    CliCommands::programVersion(QStringLiteral("1.2.3"), version.json, console);
    keepDocument(versionArguments, run);
    QCOMPARE(run.document(), (QJsonObject{{"schema", 1}, {"program", "kestrelup-cli"}, {"version", "1.2.3"}}));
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
    // Fails if a history file already exists at the default path, since the runs below would read
    // it.
    QVERIFY(!QFile::exists(path));
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QDir folder = QFileInfo(path).dir();
    // Each run finds the file in its state: a damaged one is set aside by the first.
    const auto runOn = [&](const QStringList &arguments) {
        // newer: creates a valid history, then raises its SQLite user_version one past the schema
        // version this build knows.
        if (state == QLatin1String("newer")) {
            { FlashHistory history(path); }
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
                db.setDatabaseName(path);
                if (db.open())
                    QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = %1").arg(FlashHistory::schemaVersion() + 1));
                db.close();
            }
            // The connection is removed only after its QSqlDatabase object has left scope, as Qt
            // requires.
            QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        } else {
            // damaged: 8192 bytes of 'x', which are not an SQLite database.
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

    // Both forms fail with status 1; the JSON names history-unreadable, and the text form prints
    // nothing on standard output.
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
    // Reads the reason enum from the common schema's $defs.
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
    // Takes FlowEnd::Kind values to run from 0 to Interrupted without gaps, so Interrupted + 1 is
    // their count.
    const int kinds = int(FlowEnd::Kind::Interrupted) + 1;
    // Words of commands that run no flow.
    const QStringList others{QStringLiteral("history-unreadable"), QStringLiteral("no-flash")};
    // The size check means the schema has no word beyond the flow reasons and the two others.
    QCOMPARE(words.size(), kinds + others.size());
    for (int kind = 0; kind < kinds; ++kind)
        QVERIFY2(words.contains(QString::fromLatin1(reasonOf(FlowEnd::Kind(kind)))), reasonOf(FlowEnd::Kind(kind)));
    for (const QString &word : others)
        QVERIFY2(words.contains(word), qPrintable(word));
}

void TestCli::attach_data()
{
    QTest::addColumn<bool>("lockHeld");
    QTest::addColumn<QString>("log");  // none, stale, done, failed
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");

    // The expected statuses: 5 no-flash when nothing runs, 6 lock-held, and 0, 1 or 8 for a flash
    // told done, failed, or done but not taken.
    QTest::newRow("no flash") << false << "none" << 5 << "no-flash";
    QTest::newRow("an ended flash's log, the lock free") << false << "done" << 5 << "no-flash";
    // The lock is someone's whose log is not ours to read.
    QTest::newRow("lock held, no log") << true << "none" << 6 << "lock-held";
    QTest::newRow("lock held, an hour-old log") << true << "stale" << 6 << "lock-held";
    QTest::newRow("flash told done") << true << "done" << 0 << "flashed";
    QTest::newRow("flash told a failure") << true << "failed" << 1 << "flash-failed";
    // Told done, and its front end found the device back with the old version.
    QTest::newRow("flash told done, did not take") << true << "not-taken" << 8 << "not-taken";
}

// attach reads the machine's lock and the flash log: what runs, and how it ended.
void TestCli::attach()
{
    QFETCH(bool, lockHeld);
    QFETCH(QString, log);
    QFETCH(int, status);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("flashing.log"));
    const QString lockPath = dir.filePath(QStringLiteral("flash.lock"));
    // A lock taken here marks a flash as running for attach.
    MachineLock lock(lockPath);
    if (lockHeld)
        QVERIFY(lock.take().taken());
    // Writes a log with a header, a started record, the flashing program's page output and an end
    // record; the failed case prints a failure line and ends with exit code 1.
    if (log != QLatin1String("none")) {
        FlashLog::Header header;
        header.time = QDateTime::currentDateTimeUtc();
        header.runnerPid = QCoreApplication::applicationPid();
        header.device = QStringLiteral("DAC");
        header.package = QStringLiteral("/fw/DAC_v2.bin");
        header.user = QStringLiteral("ann");
        FlashLog::Writer writer;
        QVERIFY(writer.open(logPath, header));
        writer.write(FlashLog::Record::Kind::Started, FlashLog::startedBytes(4242));
        writer.write(FlashLog::Record::Kind::Output, "write page: 1 / 2\r\n");
        writer.write(FlashLog::Record::Kind::Output,
                     log == QLatin1String("failed") ? "update fail\r\n" : "write page: 2 / 2\r\nFOTA done\r\n");
        FlashLog::End end;
        end.exitCode = log == QLatin1String("failed") ? 1 : 0;
        // stale sets the end time an hour before the header's.
        end.time = log == QLatin1String("stale") ? header.time.addSecs(-3600) : header.time;
        writer.write(FlashLog::Record::Kind::End, end.toBytes());
    }
    // not-taken adds, next to the log, a history row that finished as NotTaken at 1.05, and the
    // row expects status 8.
    if (log == QLatin1String("not-taken")) {
        FlashHistory history(dir.filePath(QStringLiteral("history.db")));
        FlashHistory::Entry row;
        row.device = QStringLiteral("DAC");
        row.model = QStringLiteral("DAC");
        row.versionBefore = QStringLiteral("1.05");
        row.versionExpected = QStringLiteral("1.06");
        row.packagePath = QStringLiteral("/fw/DAC_v2.bin");
        row.startTime = QDateTime::currentDateTimeUtc().addSecs(-2);
        QVERIFY(history.finish(history.begin(row), FlashOutcome::NotTaken, QStringLiteral("1.05")));
    }
    // Its front end ends the flash a moment after the program: then attach ends.
    QObject releaser;
    // The timer is parented to releaser, so it cannot fire after this function returns.
    QTimer::singleShot(300, &releaser, [&lock] { lock.release(); });

    Run run;
    QBuffer out(&run.out);
    QBuffer err(&run.err);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    Console console;
    console.redirect(&out, &err);
    AttachCommand command(true, console, logPath, lockPath);
    QSignalSpy finished(&command, &AttachCommand::finished);
    command.start();
    // Waits up to 15 s for attach to end.
    QVERIFY(finished.wait(15000));
    run.status = finished.first().first().toInt();
    const QStringList arguments{QStringLiteral("attach"), QStringLiteral("--json")};
    keepDocument(arguments, run);

    QVERIFY2(run.status == status, run.out + run.err);
    const QJsonObject document = run.document();
    const QString told = document.contains(QStringLiteral("error"))
                             ? document.value(QStringLiteral("error")).toObject().value(QStringLiteral("reason")).toString()
                             : document.value(QStringLiteral("reason")).toString();
    QCOMPARE(told, reason);
    // For done and failed flashes the document names the package from the log header, and the
    // progress comes from the page lines: page 1 of 2 gives 50 %.
    if (status <= 1) {
        // Followed from its first record: the device, the file and the progress.
        QCOMPARE(document.value(QStringLiteral("package")).toString(), QStringLiteral("/fw/DAC_v2.bin"));
        QVERIFY2(run.err.contains("flash  50%"), run.err.constData());
    }
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
