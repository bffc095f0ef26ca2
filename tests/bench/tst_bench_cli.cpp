// kestrelup-cli in its own process on the bench (real hidapi and udev), with tovrek and
// the vendor-library stand-in, VELD, and the release server stand-in.
#include "BenchTest.h"
#include "TestProgramFolder.h"
#include "TestReleaseServer.h"
#include "TestSystemBus.h"

#include "flash/MachineLock.h"
#include "settings/Language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTranslator>

#include <csignal>
#include <unistd.h>

// Registers BenchDevice as a metatype so QTest can carry it, and vectors of it, in data columns.
// addColumn and QFETCH both need the type known to the meta-type system.
Q_DECLARE_METATYPE(BenchDevice)
Q_DECLARE_METATYPE(QVector<BenchDevice>)

namespace {

// The package file name the release server offers for the DAC. Its "DAC" prefix passes the model
// check, while upgradeOfAnotherModel offers "BTDAC_1.06.bin" and expects exit 7.
const QString kPackage = QStringLiteral("DAC_1.06.bin");

// Looks up the English text the program prints for a source text, under the same "UpgradeSession"
// context. Expectations then match whatever the installed catalogue says, and no copy of each
// English sentence is kept here.
QString windowText(const char *source)
{
    return QCoreApplication::translate("UpgradeSession", source);
}

// Builds the catalogue entry for the DAC with packageSize set to the real byte count. md5Code is
// overwritten only when a digest is given; with an empty one the entry keeps what
// TestReleaseServer::release put there. The describes text holds a backslash followed by "n", and
// check() expects it back as a real line break.
QJsonObject dacRelease(const QByteArray &package, const QString &md5 = QString())
{
    QJsonObject release = TestReleaseServer::release(QStringLiteral("DAC"), kPackage, package, QStringLiteral("fixes\\nmore"));
    release.insert(QStringLiteral("packageSize"), QString::number(package.size()));
    if (!md5.isEmpty())
        release.insert(QStringLiteral("md5Code"), md5);
    return release;
}

// A JSON document the program printed, kept for the schema test (cli_json_schemas) as
// COMMAND.WHERE.json.
void keepDocument(const QStringList &arguments, const QByteArray &out)
{
    // Counts across every call in the process, so two documents from one test function never share
    // a name, e.g. "-3.json" then "-4.json".
    static int count = 0;
    const QString folder = qEnvironmentVariable("KESTREL_CLI_JSON_DIR");
    // A document is kept only when a folder is named, "--json" was passed and the program printed
    // something other than white space.
    if (folder.isEmpty() || !arguments.contains(QStringLiteral("--json")) || out.trimmed().isEmpty())
        return;
    QString command = arguments.value(0);
    // The first argument names the file unless it is not a plain lower-case word. An empty
    // argument list, for example, is filed as "error".
    if (!QRegularExpression(QStringLiteral("^[a-z-]+$")).match(command).hasMatch())
        command = QStringLiteral("error");
    QDir().mkpath(folder);
    // Files are named FOLDER/COMMAND.tst_bench_cli-TESTFUNCTION-COUNT.json, e.g.
    // "list.tst_bench_cli-identify-1.json".
    QFile file(QStringLiteral("%1/%2.tst_bench_cli-%3-%4.json")
                   .arg(folder, command, QString::fromLatin1(QTest::currentTestFunction()))
                   .arg(++count));
    if (file.open(QIODevice::WriteOnly))
        file.write(out);
}

// A program folder with the console program beside the stand-ins, the bench, and the
// vendor library told which device it flashes. The program's texts are in English.
struct Installation
{
    // Must stay declared before program. Members are built in declaration order, and program's
    // initialiser calls folder.filePath, which would otherwise run on an unbuilt folder.
    TestProgramFolder folder;
    DeviceBench bench;
    QString program = folder.filePath(QStringLiteral("kestrelup-cli"));
    // Starts from the test's own environment so PATH and the like still reach the program; the
    // bench's variables are added on top.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    Installation()
    {
        // Runs a copy placed inside the folder so the program sits beside the folder's other
        // programs. The owner execute bit is then set on the copy.
        QFile::copy(QStringLiteral(KESTREL_CLI_BIN), program);
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
        // English keeps the printed texts comparable through windowText. flash() later checks that
        // lastDir "/kept" is untouched by a console flash.
        folder.writeConfig("{\"lang\":\"English\",\"lastDir\":\"/kept\",\"version\":\"1.0\"}");
        // Each bench entry is NAME=VALUE. Only the first '=' splits it, so "A=b=c" gives the name
        // A and the value "b=c".
        for (const QString &entry : bench.processEnvironment())
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        // 0x32bb and 4 are the vendor and product ids that identify_data lists for the DAC, so the
        // vendor library flashes that device.
        env.insert(QStringLiteral("BTAPI_SIM_VID"), QStringLiteral("32bb"));
        env.insert(QStringLiteral("BTAPI_SIM_PID"), QStringLiteral("4"));
        env.insert(QStringLiteral("BTAPI_SIM_LOG"), flashLog());
        env.insert(QStringLiteral("BTAPI_SIM_CALL_LOG"), callLog());
    }
    QString flashLog() const { return folder.filePath(QStringLiteral("btapi.log")); }
    // One line per page the vendor library reported, then its release.
    QString callLog() const { return folder.filePath(QStringLiteral("btapi-calls.log")); }
    // The installation's own machine lock (see TestProgramFolder).
    QString lockPath() const { return env.value(QStringLiteral("KESTRELUP_FLASH_LOCK")); }
    bool lockFree() const { return MachineLock(lockPath()).probe().taken(); }
    // Joins the contents of every file in the folder's log directory, so a test can search the
    // program's diagnostics without knowing file names.
    QByteArray diagnostics() const
    {
        QByteArray all;
        for (const QString &name : QDir(folder.filePath(QStringLiteral("log"))).entryList(QDir::Files))
            all += readWholeFile(folder.filePath(QStringLiteral("log/") + name));
        return all;
    }
    // Serves the DAC's package with this digest (its own when empty) and points the program there.
    bool serveDacPackage(TestReleaseServer &server, const QByteArray &package, const QString &md5 = QString())
    {
        // The package and catalogue are set before the server starts. The program is pointed at
        // the server only once it runs; on a failed start the caller's QVERIFY fails.
        server.addPackage(kPackage, package);
        server.setCatalogue({{QStringLiteral("DAC"), dacRelease(package, md5)}});
        if (!server.start())
            return false;
        env.insert(QStringLiteral("KESTRELUP_RELEASE_SERVER"), server.baseUrl());
        return true;
    }
    bool flashed() const { return QFile::exists(flashLog()); }

    // A flash of pages that take a while, with the device and the file in place.
    QString slowFirmware(int pages)
    {
        // Writes pages × 4096 bytes of 'x', e.g. 12 pages give 49152 bytes. The "DAC" prefix of
        // the file name matches the model of BenchDevice::dac(), so no --force is needed.
        env.insert(QStringLiteral("BTAPI_SIM_PAGE_DELAY_MS"), QStringLiteral("150"));
        return folder.writeFile(QStringLiteral("fw/DAC_v2.bin"), QByteArray(pages * 4096, 'x'));
    }
    // Every page of a flash of that many reported, and the library released.
    bool everyPageDelivered(int pages) const
    {
        // Exact equality: a missing, repeated or reordered line fails. For 2 pages the log must
        // read globalInitResource, write page 1 / 2, write page 2 / 2, FOTA done,
        // globalFreeResource.
        QByteArray expected = "globalInitResource\n";
        for (int page = 1; page <= pages; ++page)
            expected += "reported write page: " + QByteArray::number(page) + " / " + QByteArray::number(pages) + "\n";
        return readWholeFile(callLog()) == expected + "reported FOTA done\nglobalFreeResource\n";
    }

    // Starts the program; standard input is closed (no terminal).
    void start(QProcess &process, const QStringList &arguments)
    {
        // The environment must be set before start, since a running process keeps the one it began
        // with.
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        // Closing standard input gives the program end of file at once. Without --yes it therefore
        // cannot wait for an answer, and flash_data expects exit 2 with "confirmation needed".
        process.closeWriteChannel();
    }

    struct Result
    {
        // Stays -1 when the program did not finish within a minute or ended by a signal, so
        // neither case can pass as exit 0.
        int exitCode = -1;
        QString out;
        QString err;
    };
    Result run(const QStringList &arguments)
    {
        QProcess process;
        start(process, arguments);
        Result result;
        // On timeout the result is returned with empty outputs, and the failure message shows
        // "exit -1".
        if (!process.waitForFinished(60000))
            return result;
        // A crash or kill reports NormalExit false, and its exitCode is meaningless, hence -1.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        const QByteArray out = process.readAllStandardOutput();
        // Raw bytes are kept before decoding, so the stored document is exactly what the program
        // wrote.
        keepDocument(arguments, out);
        result.out = QString::fromUtf8(out);
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }
};

// The front end leads a process group of its own, as a shell's job does.
class JobProcess : public QProcess
{
protected:
    // Runs in the child between fork and exec. setpgid(0, 0) makes the child lead a new group
    // whose id is its own pid, so kill(-pid, signal) reaches that group and not the test.
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// Failure message for QVERIFY2: exit code, then both outputs, so a failing row shows what the
// program said.
QString describe(const Installation::Result &result)
{
    return QStringLiteral("exit %1\n--- out\n%2--- err\n%3").arg(result.exitCode).arg(result.out, result.err);
}

} // namespace

// Each test builds its own Installation, so no state is shared between functions.
// KESTREL_REQUIRE_BENCH comes before anything is plugged.
class TestBenchCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void identify_data();
    void identify();
    void versionOfLookAlikes();
    void check_data();
    void check();
    void flash_data();
    void flash();
    void upgrade_data();
    void upgrade();
    void upgradeOfAnotherModel();
    void deviceReturn_data();
    void deviceReturn();
    void interruptStopsDownload();
    void interruptLeavesFlashRunning();
    void signalsLeaveFlashRunning_data();
    void signalsLeaveFlashRunning();
    void killedFrontEndKeepsItsFlash();
    void stoppedFrontEndLeavesFlashRunning();
    void attachFollowsAFlash();
    void readRacesFlash_data();
    void readRacesFlash();
    void flashNotLockedOrRecorded_data();
    void flashNotLockedOrRecorded();
    void usageErrors_data();
    void usageErrors();
    void jsonOnEveryPath_data();
    void jsonOnEveryPath();
    void cutOffFlashWarned_data();
    void cutOffFlashWarned();
    void linksNoWidgets();

private:
    // Held for the whole run so windowText keeps finding the English texts in every test function.
    QTranslator m_translator;
};

void TestBenchCli::initTestCase()
{
    QVERIFY(Language::install(m_translator, QStringLiteral("English")));
    // If the English catalogue were missing, windowText would hand back the source text. Texts
    // printed in English would then never match, and this check stops the run first.
    QVERIFY(windowText("升级完毕!") != QStringLiteral("升级完毕!"));
}

void TestBenchCli::identify_data()
{
    QTest::addColumn<BenchDevice>("device");
    QTest::addColumn<QJsonObject>("listed");
    QTest::addColumn<QJsonObject>("version");

    // The DAC's listing with path left out; identify removes path before comparing, since the node
    // number differs per bench.
    QTest::newRow("DAC") << BenchDevice::dac()
                         << QJsonObject{{"text", "DAC(0x32BB/0x0004,0xFF32,0x0003)"}, {"name", "DAC"},
                                        {"model", "DAC"}, {"version", "1.05"}, {"serial", "0001"},
                                        {"vendorId", "0x32BB"}, {"productId", "0x0004"}, {"usagePage", "0xFF32"},
                                        {"usage", "0x0003"}, {"tool", "tovrek"}}
                         << QJsonObject{{"schema", 1}, {"device", "DAC"}, {"model", "DAC"}, {"serial", "0001"},
                                        {"version", "1.05"}};
    QTest::newRow("VELD") << BenchDevice::veld(QStringLiteral("Velmora X"))
                          << QJsonObject{{"text", "Velmora X(0x0A12/0x4007,0xFF00,0x0001)"}, {"name", "Velmora X"},
                                         {"model", "Velmora X"}, {"version", "1.05"}, {"serial", "0001"},
                                         {"vendorId", "0x0A12"}, {"productId", "0x4007"}, {"usagePage", "0xFF00"},
                                         {"usage", "0x0001"}, {"tool", "VELD"}}
                          << QJsonObject{{"schema", 1}, {"device", "Velmora X"}, {"model", "Velmora X"},
                                         {"serial", "0001"}, {"version", "1.05"}};
}

void TestBenchCli::identify()
{
    QFETCH(BenchDevice, device);
    QFETCH(QJsonObject, listed);
    QFETCH(QJsonObject, version);

    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    QVERIFY(inst.bench.plug(device) >= 0);

    const Installation::Result list = inst.run({QStringLiteral("list"), QStringLiteral("--json")});
    QVERIFY2(list.exitCode == 0, qPrintable(describe(list)));
    const QJsonObject listing = QJsonDocument::fromJson(list.out.toUtf8()).object();
    const QJsonArray devices = listing.value(QStringLiteral("devices")).toArray();
    QVERIFY2(devices.size() == 1, qPrintable(describe(list)));
    // The bench's node, whatever its number.
    QJsonObject first = devices.first().toObject();
    // take() both checks the node lies under /dev and removes it, so the rest can be compared as a
    // whole object.
    QVERIFY2(first.take(QStringLiteral("path")).toString().startsWith(QLatin1String("/dev/")), qPrintable(describe(list)));
    QVERIFY2(first == listed, qPrintable(describe(list)));
    QCOMPARE(listing.value(QStringLiteral("schema")).toInt(), 1);

    const Installation::Result read = inst.run({QStringLiteral("version"), QStringLiteral("--json")});
    QVERIFY2(read.exitCode == 0, qPrintable(describe(read)));
    QVERIFY2(QJsonDocument::fromJson(read.out.toUtf8()).object() == version, qPrintable(describe(read)));
}

void TestBenchCli::versionOfLookAlikes()
{
    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    // Two devices of one name that differ only in serial. A plain version read must refuse with
    // exit 4, the code flash_data gives for duplicates.
    BenchDevice second = BenchDevice::dac(QStringLiteral("Generic DAC"));
    second.serial = QStringLiteral("0002");
    QVERIFY(inst.bench.plug(BenchDevice::dac(QStringLiteral("Generic DAC"))) >= 0);
    QVERIFY(inst.bench.plug(second) >= 0);
    const Installation::Result read = inst.run({QStringLiteral("version")});
    QVERIFY2(read.exitCode == 4, qPrintable(describe(read)));
}

void TestBenchCli::check_data()
{
    QTest::addColumn<QJsonValue>("entry");  // null: the server does not know the product
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");

    // A 4096-byte package of 'p'; its content does not matter for a catalogue check.
    const QByteArray package(4096, 'p');
    QTest::newRow("offered") << QJsonValue(dacRelease(package)) << QString() << 0;
    QTest::newRow("unknown product") << QJsonValue() << QString() << 5;
    // The server offers 1.05, the version the DAC already reports, so there is nothing to upgrade
    // and the status is 5.
    QTest::newRow("nothing newer") << QJsonValue(QJsonObject{{"versionNumber", "1.05"}}) << QString() << 5;
    QTest::newRow("server fails") << QJsonValue(dacRelease(package)) << QStringLiteral("404") << 1;
    // Only a well-formed answer says that nothing is offered.
    QTest::newRow("server error answer") << QJsonValue(R"({"code":500,"msg":"Servers error","result":{}})") << QString() << 1;
    // An HTML page where JSON belongs counts as a failed lookup (exit 1), not as an empty
    // catalogue.
    QTest::newRow("HTML answer") << QJsonValue("<html><body>Bad Gateway</body></html>") << QString() << 1;
    // The catalogue is valid, but the program is sent to port 9 on the local host instead of the
    // server.
    QTest::newRow("server refuses connections") << QJsonValue(dacRelease(package)) << QStringLiteral("refused") << 1;
    QTest::newRow("server silent") << QJsonValue(dacRelease(package)) << QStringLiteral("silent") << 1;
}

void TestBenchCli::check()
{
    QFETCH(QJsonValue, entry);
    QFETCH(QString, fault);
    QFETCH(int, exitCode);

    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    QVERIFY(inst.bench.plug(BenchDevice::dac()) >= 0);
    TestReleaseServer server;
    server.setCatalogue(entry.isNull() ? QJsonObject() : QJsonObject{{QStringLiteral("DAC"), entry}});
    QVERIFY(server.start());
    // For "refused" the server is still started but never named to the program, and no fault is
    // set on it.
    const QString base = fault == QLatin1String("refused") ? QStringLiteral("http://127.0.0.1:9") : server.baseUrl();
    if (fault != QLatin1String("refused"))
        server.setFault(fault);
    inst.env.insert(QStringLiteral("KESTRELUP_RELEASE_SERVER"), base);

    const Installation::Result result = inst.run({QStringLiteral("check"), QStringLiteral("--json")});
    QVERIFY2(result.exitCode == exitCode, qPrintable(describe(result)));
    const QJsonObject answer = QJsonDocument::fromJson(result.out.toUtf8()).object();
    QCOMPARE(answer.value("device").toString(), QStringLiteral("DAC"));
    QCOMPARE(answer.value("version").toString(), QStringLiteral("1.05"));
    // "Nothing to do" tells the same status as in text mode, and says why.
    if (exitCode != 0)
        QCOMPARE(answer.value("error").toObject().value("code").toInt(), exitCode);
    // A server that could not be asked is named, with the cause.
    if (exitCode == 1) {
        // Each failed lookup carries reason "lookup-failed" and a message naming the address
        // asked, whether the refused port or the real server.
        QCOMPARE(answer.value("error").toObject().value("reason").toString(), QStringLiteral("lookup-failed"));
        QVERIFY2(answer.value("error").toObject().value("message").toString().contains(base), qPrintable(result.out));
    }
    // md5Code is compared with the entry's own value, whatever release() placed there.
    if (exitCode == 0)
        QCOMPARE(answer.value("offered").toObject(),
                 (QJsonObject{{"versionNumber", "1.06"}, {"fileName", kPackage},
                              {"md5Code", entry.toObject().value("md5Code")}, {"describes", "fixes\nmore"}}));
    else
        QVERIFY(answer.value("offered").isNull());
}

void TestBenchCli::flash_data()
{
    QTest::addColumn<QVector<BenchDevice>>("devices");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("failingStep");
    QTest::addColumn<bool>("lockHeld");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");  // in standard output (exit 0) or error

    // The device's model is what a file name must carry. "Q9Z_v2.bin" passes, "other.bin" is
    // refused with 7 unless --force is given.
    const QVector<BenchDevice> dac{BenchDevice::dac(QStringLiteral("Norvo Q9Z"))};
    BenchDevice twin = BenchDevice::dac(QStringLiteral("Norvo A"));
    twin.serial = QStringLiteral("0002");
    const QStringList yes{QStringLiteral("--yes")};
    // The English done text, looked for in standard output on exit 0.
    const QString done = windowText("升级完毕!");
    QTest::newRow("success") << dac << "Q9Z_v2.bin" << yes << QByteArray() << false << 0 << done;
    QTest::newRow("flash fails") << dac << "Q9Z_v2.bin" << yes << QByteArray("update") << false << 1
                                 << windowText("升级出错,请重新插拔设备,重启软件再升级!");
    QTest::newRow("model mismatch") << dac << "other.bin" << yes << QByteArray() << false << 7
                                    << "does not match the model Q9Z";
    QTest::newRow("model mismatch forced") << dac << "other.bin" << QStringList{"--yes", "--force"} << QByteArray()
                                           << false << 0 << done;
    // lockHeld makes the test itself hold the machine lock, so the program must refuse with 6
    // before touching the device.
    QTest::newRow("another flash runs") << dac << "Q9Z_v2.bin" << yes << QByteArray() << true << 6
                                        << windowText("另一个程序正在升级设备,请等它完成后再升级.");
    QTest::newRow("no device") << QVector<BenchDevice>{} << "Q9Z_v2.bin" << yes << QByteArray() << false << 3
                               << QCoreApplication::translate("QObject", "没有找到设备");
    // Two devices with the same ids and name, told apart only by serial. The flash refuses with 4
    // rather than pick one.
    QTest::newRow("duplicates") << QVector<BenchDevice>{BenchDevice::dac(QStringLiteral("Norvo A")), twin}
                                << "A.bin" << yes << QByteArray() << false << 4
                                << windowText("注意:检测到有多个相同ID值的设备,为防止升级错误,请先拔除再升级!");
    BenchDevice lookAlike = BenchDevice::dac(QStringLiteral("Generic DAC"));
    lookAlike.serial = QStringLiteral("0002");
    QTest::newRow("look-alikes") << QVector<BenchDevice>{BenchDevice::dac(QStringLiteral("Generic DAC")), lookAlike}
                                 << "DAC.bin" << yes << QByteArray() << false << 4
                                 << windowText("注意:检测到有多个相同ID值的设备,为防止升级错误,请先拔除再升级!");
    // Only the file's own name counts, not a folder on its path.
    QTest::newRow("folder names the model") << dac << "Q9Z-old/v3.bin" << yes << QByteArray() << false << 7
                                            << "does not match the model Q9Z";
    // No options and a closed standard input: the program cannot ask, so it stops with usage
    // status 2.
    QTest::newRow("no terminal, no --yes") << dac << "Q9Z_v2.bin" << QStringList{} << QByteArray() << false << 2
                                           << "confirmation needed";
}

void TestBenchCli::flash()
{
    QFETCH(QVector<BenchDevice>, devices);
    QFETCH(QString, fileName);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, failingStep);
    QFETCH(bool, lockHeld);
    QFETCH(int, exitCode);
    QFETCH(QString, text);

    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    for (const BenchDevice &device : qAsConst(devices))
        QVERIFY(inst.bench.plug(device) >= 0);
    // Empty for every row but "flash fails", where the vendor library is told to fail at the step
    // named "update".
    inst.env.insert(QStringLiteral("BTAPI_SIM_FAIL"), QString::fromLatin1(failingStep));
    // 3 × 4096 + 10 = 12298 bytes, a little over three 4096-byte blocks.
    const QString firmware = inst.folder.writeFile(QStringLiteral("fw/") + fileName, QByteArray(3 * 4096 + 10, 'x'));
    // The test's own lock object lives to the end of the function. In the lockHeld row it keeps
    // the lock taken during the run.
    MachineLock otherFlash(inst.lockPath());
    if (lockHeld)
        QVERIFY(otherFlash.take().taken());

    const Installation::Result result = inst.run(QStringList{QStringLiteral("flash"), firmware} + options);
    QVERIFY2(result.exitCode == exitCode, qPrintable(describe(result)));
    QVERIFY2((exitCode == 0 ? result.out : result.err).contains(text), qPrintable(describe(result)));
    // Flashed only when it was allowed to begin.
    QCOMPARE(inst.flashed(), exitCode <= 1);
    if (exitCode == 0)
        QVERIFY(result.err.contains(QStringLiteral("flash 100%")));
    // The window's remembered folder stays as it was.
    QVERIFY(inst.folder.readConfig().contains("/kept"));
    // Free again once the flashing program has tidied up.
    if (!lockHeld)
        QTRY_VERIFY_WITH_TIMEOUT(inst.lockFree(), 10000);
    // No system bus here: the flash ran without holding sleep off, and said so.
    if (exitCode <= 1)
        QVERIFY(inst.diagnostics().contains("Sleep not held off"));
}

void TestBenchCli::upgrade_data()
{
    QTest::addColumn<QString>("md5");  // empty: the package's own
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");

    QTest::newRow("downloads, verifies, flashes") << QString() << 0 << windowText("升级完毕!");
    QTest::newRow("damaged download")
        << QStringLiteral("00000000000000000000000000000000") << 1
        << windowText("固件校验失败,文件已损坏,已取消升级.");
}

void TestBenchCli::upgrade()
{
    QFETCH(QString, md5);
    QFETCH(int, exitCode);
    QFETCH(QString, text);

    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    QVERIFY(inst.bench.plug(BenchDevice::dac()) >= 0);
    TestReleaseServer server;
    // A 64 KiB package served under kPackage, with its digest as the row gives it.
    const QByteArray package(64 * 1024, 'f');
    QVERIFY(inst.serveDacPackage(server, package, md5));

    const Installation::Result result = inst.run({QStringLiteral("upgrade"), QStringLiteral("--yes")});
    QVERIFY2(result.exitCode == exitCode, qPrintable(describe(result)));
    QVERIFY2((exitCode == 0 ? result.out : result.err).contains(text), qPrintable(describe(result)));
    // The package is kept under download/DAC only after a verified download; a damaged one is
    // removed.
    const QString packagePath = inst.folder.filePath(QStringLiteral("download/DAC/") + kPackage);
    QCOMPARE(inst.flashed(), exitCode == 0);
    QCOMPARE(QFile::exists(packagePath), exitCode == 0);
    if (exitCode == 0) {
        // The vendor library's log names the downloaded file, which proves the flash used the
        // download, not some other file.
        QVERIFY(readWholeFile(inst.flashLog()).contains(packagePath.toUtf8()));
        QVERIFY(result.err.contains(QStringLiteral("download 100%")));
    }
}

// The server offers the DAC another model's file: refused before it is fetched, and no
// option forces it.
void TestBenchCli::upgradeOfAnotherModel()
{
    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    QVERIFY(inst.bench.plug(BenchDevice::dac()) >= 0);
    TestReleaseServer server;
    // A name of another model's file. The program must refuse before downloading, so no file
    // appears under download/DAC.
    const QString fileName = QStringLiteral("BTDAC_1.06.bin");
    const QByteArray package(8 * 1024, 'b');
    server.addPackage(fileName, package);
    server.setCatalogue({{QStringLiteral("DAC"), TestReleaseServer::release(QStringLiteral("DAC"), fileName, package)}});
    QVERIFY(server.start());
    inst.env.insert(QStringLiteral("KESTRELUP_RELEASE_SERVER"), server.baseUrl());

    const Installation::Result result = inst.run({QStringLiteral("upgrade"), QStringLiteral("--yes")});
    QVERIFY2(result.exitCode == 7, qPrintable(describe(result)));
    QVERIFY2(result.err.contains(QStringLiteral("does not match the model DAC")), qPrintable(describe(result)));
    // This refusal cannot be overridden, so the message must not suggest --force.
    QVERIFY2(!result.err.contains(QStringLiteral("--force")), qPrintable(describe(result)));
    QVERIFY(!inst.flashed());
    QVERIFY(!QFile::exists(inst.folder.filePath(QStringLiteral("download/DAC/") + fileName)));
}

void TestBenchCli::deviceReturn_data()
{
    QTest::addColumn<QString>("back");  // how the device comes back after the flash
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("outcome");  // its history row
    QTest::addColumn<QString>("text");  // the message of a failure

    // The device comes back at a new node reporting V1.06: confirmed, exit 0.
    QTest::newRow("with the release's version") << "new" << 0 << "flashed" << "confirmed" << QString();
    // Back before the next look, on the node it left: only udev's removal tells it left.
    QTest::newRow("on its old node within one look") << "same-node" << 0 << "flashed" << "confirmed" << QString();
    // The device comes back still reporting 1.05: exit 8 with reason "not-taken", and the message
    // carries the old version.
    QTest::newRow("with the old version")
        << "old" << 8 << "not-taken" << "not-taken" << windowText("设备仍然报告 %1:升级没有生效!").arg("1.05");
    // Another unit of the model is not the device: the wait goes on to its end.
    QTest::newRow("another serial") << "other" << 0 << "unconfirmed" << "unconfirmed" << QString();
    // Nothing comes back within the wait, which is not treated as a failure: exit 0,
    // "unconfirmed".
    QTest::newRow("not at all") << "none" << 0 << "unconfirmed" << "unconfirmed" << QString();
}

// The device leaves after its flash and comes back (or not), at a new node or on its old
// one, while kestrelup-cli waits; the history then holds the flash with its digest and outcome.
void TestBenchCli::deviceReturn()
{
    QFETCH(QString, back);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    QFETCH(QString, outcome);
    QFETCH(QString, text);

    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    const int slot = inst.bench.plug(BenchDevice::dac());
    QVERIFY(slot >= 0);
    TestReleaseServer server;
    const QByteArray package(64 * 1024, 'f');
    QVERIFY(inst.serveDacPackage(server, package));
    // Only devices that come back need the long wait. The "other" and "none" rows wait 3 s so that
    // their timeout ends quickly.
    const bool returns = back == QLatin1String("new") || back == QLatin1String("old") || back == QLatin1String("same-node");
    inst.env.insert(QStringLiteral("KESTRELUP_RETURN_WAIT_S"), returns ? QStringLiteral("30") : QStringLiteral("3"));

    QProcess process;
    inst.start(process, {QStringLiteral("upgrade"), QStringLiteral("--yes"), QStringLiteral("--json")});
    QByteArray err;
    // Standard error is gathered on each poll until the waiting text appears, i.e. the flash is
    // done and the program is watching for the restart.
    QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError()).contains(windowText("正在等待设备重启").toUtf8()),
                             30000);
    // The restart: off the bus and back at another node, or quicker than a look on its own,
    // with what it now reports.
    const BenchDevice dac = BenchDevice::dac();
    if (back == QLatin1String("same-node")) {
        // The answers switch to V1.06 before the restart in place, so the first look after it
        // already sees the new version.
        inst.bench.setAnswers(slot, dac.nameAnswer, BenchDevice::jsonAnswer("3", QStringLiteral("V1.06")));
        QVERIFY(inst.bench.restartInPlace(slot));
    } else {
        // Off the bus for 700 ms before any replug, for the rows where the device leaves.
        QVERIFY(inst.bench.unplug(slot));
        QTest::qWait(700);
    }
    if (back == QLatin1String("new")) {
        inst.bench.setAnswers(slot, dac.nameAnswer, BenchDevice::jsonAnswer("3", QStringLiteral("V1.06")));
        QVERIFY(inst.bench.replug(slot));
    } else if (back == QLatin1String("old")) {
        // Replugged with unchanged answers, so it still reports 1.05 and the flash counts as not
        // taken.
        QVERIFY(inst.bench.replug(slot));
    } else if (back == QLatin1String("other")) {
        // A second unit of the model, serial 0002, already at V1.06. It must not be taken for the
        // flashed device.
        BenchDevice other = BenchDevice::dac(QStringLiteral("DAC"), QStringLiteral("V1.06"));
        other.serial = QStringLiteral("0002");
        QVERIFY(inst.bench.plug(other) >= 0);
    }
    QVERIFY(process.waitForFinished(60000));
    const QByteArray out = process.readAllStandardOutput();
    keepDocument(process.arguments(), out);
    QVERIFY2(process.exitCode() == exitCode, out.constData());
    const QJsonObject document = QJsonDocument::fromJson(out).object();
    const QJsonObject error = document.value(QStringLiteral("error")).toObject();
    // On success the reason is at the top level; on failure it sits inside the error object.
    QCOMPARE(exitCode == 0 ? document.value(QStringLiteral("reason")).toString() : error.value(QStringLiteral("reason")).toString(),
             reason);
    if (exitCode != 0)
        QCOMPARE(error.value(QStringLiteral("message")).toString(), text);
    if (returns)
        QCOMPARE(document.value(QStringLiteral("version")).toString(), back == QLatin1String("old") ? "1.05" : "1.06");

    // Runs history --json and returns its only row. Any other count yields an empty object, so the
    // checks below fail.
    const auto historyRow = [&inst] {
        const Installation::Result listed = inst.run({QStringLiteral("history"), QStringLiteral("--json")});
        const QJsonArray rows = QJsonDocument::fromJson(listed.out.toUtf8()).object().value(QStringLiteral("history")).toArray();
        return rows.size() == 1 ? rows.first().toObject() : QJsonObject();
    };
    QJsonObject row = historyRow();
    QCOMPARE(row.value(QStringLiteral("outcome")).toString(), outcome);
    // The row stores the SHA-256 of the flashed bytes, computed here from the same package.
    QCOMPARE(row.value(QStringLiteral("sha256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(row.value(QStringLiteral("from")).toString(), QStringLiteral("1.05"));
    QCOMPARE(row.value(QStringLiteral("expected")).toString(), QStringLiteral("1.06"));
    QCOMPARE(row.value(QStringLiteral("source")).toString(), QStringLiteral("network"));

    // Not confirmed, then plugged in again with the new version: the next look settles it.
    if (back == QLatin1String("none")) {
        // The unconfirmed flash is settled later: the device returns at V1.06, and a plain version
        // read updates the row to confirmed with now 1.06.
        inst.bench.setAnswers(slot, dac.nameAnswer, BenchDevice::jsonAnswer("3", QStringLiteral("V1.06")));
        QVERIFY(inst.bench.replug(slot));
        const Installation::Result seen = inst.run({QStringLiteral("version")});
        QVERIFY2(seen.exitCode == 0, qPrintable(describe(seen)));
        row = historyRow();
        QCOMPARE(row.value(QStringLiteral("outcome")).toString(), QStringLiteral("confirmed"));
        QCOMPARE(row.value(QStringLiteral("now")).toString(), QStringLiteral("1.06"));
    }
}

void TestBenchCli::interruptStopsDownload()
{
    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    QVERIFY(inst.bench.plug(BenchDevice::dac()) >= 0);
    TestReleaseServer server;
    // 256 KiB, served slowly only under /packages/. The catalogue answers at once while the
    // download lasts long enough to interrupt.
    const QByteArray package(256 * 1024, 'f');
    QVERIFY(inst.serveDacPackage(server, package));
    server.setFault(QStringLiteral("trickle"), QStringLiteral("/packages/"));

    QProcess process;
    QByteArray err;
    // Gathered through the signal because QTRY_VERIFY runs the event loop, which delivers
    // readyReadStandardError.
    connect(&process, &QProcess::readyReadStandardError, this, [&] { err += process.readAllStandardError(); });
    inst.start(process, {QStringLiteral("upgrade"), QStringLiteral("--yes")});
    QTRY_VERIFY_WITH_TIMEOUT(err.contains("download "), 20000);
    const QString downloads = inst.folder.filePath(QStringLiteral("download"));

    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // 130 is 128 plus SIGINT's number 2, the status a shell gives a job ended by Ctrl-C.
    QCOMPARE(process.exitCode(), 130);
    // No file with the package's name, partial or whole, is left anywhere under download.
    QVERIFY2(treeOf(downloads).filter(kPackage).isEmpty(), qPrintable(treeOf(downloads).join(QLatin1Char(' '))));
    QVERIFY(!inst.flashed());
}

void TestBenchCli::interruptLeavesFlashRunning()
{
    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    QVERIFY(inst.bench.plug(BenchDevice::dac()) >= 0);
    // Eight 4096-byte pages at 300 ms each keep the flash running well after the first progress
    // line.
    inst.env.insert(QStringLiteral("BTAPI_SIM_PAGE_DELAY_MS"), QStringLiteral("300"));
    const QString firmware = inst.folder.writeFile(QStringLiteral("fw/DAC_v2.bin"), QByteArray(8 * 4096, 'x'));

    QProcess process;
    QByteArray out;
    QByteArray err;
    connect(&process, &QProcess::readyReadStandardOutput, this, [&] { out += process.readAllStandardOutput(); });
    connect(&process, &QProcess::readyReadStandardError, this, [&] { err += process.readAllStandardError(); });
    inst.start(process, {QStringLiteral("flash"), firmware, QStringLiteral("--yes")});
    // SIGINT only after a flash progress line, so the interrupt lands mid-flash.
    QTRY_VERIFY_WITH_TIMEOUT(err.contains("flash "), 20000);

    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // Interrupted mid-flash, the front end still waits for the flash, says so, and exits 0 with
    // the done text.
    QVERIFY2(process.exitCode() == 0, out + err);
    QVERIFY(err.contains("the flash is not interrupted"));
    QVERIFY(QString::fromUtf8(out).contains(windowText("升级完毕!")));
}

void TestBenchCli::signalsLeaveFlashRunning_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("notice");  // the front end says the flash runs on

    QTest::newRow("SIGTERM (timeout, kill)") << int(SIGTERM) << true;
    QTest::newRow("SIGHUP (terminal closed)") << int(SIGHUP) << true;
    // A closed reader is not told, so only SIGTERM and SIGHUP rows expect the notice.
    QTest::newRow("SIGPIPE (reader gone)") << int(SIGPIPE) << false;
}

// Sent to the whole process group, as a terminal or timeout does.
void TestBenchCli::signalsLeaveFlashRunning()
{
    QFETCH(int, signal);
    QFETCH(bool, notice);

    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    QVERIFY(inst.bench.plug(BenchDevice::dac()) >= 0);
    // 12 pages at 150 ms each, about 1.8 s, long enough to signal after page 2.
    const int pages = 12;
    const QString firmware = inst.slowFirmware(pages);

    JobProcess process;
    QByteArray out;
    QByteArray err;
    connect(&process, &QProcess::readyReadStandardOutput, this, [&] { out += process.readAllStandardOutput(); });
    connect(&process, &QProcess::readyReadStandardError, this, [&] { err += process.readAllStandardError(); });
    inst.start(process, {QStringLiteral("flash"), firmware, QStringLiteral("--yes")});
    // Waits until the vendor library has reported page 2, so the flash is underway when the signal
    // comes.
    QTRY_VERIFY_WITH_TIMEOUT(readWholeFile(inst.callLog()).contains("write page: 2 /"), 20000);
    // A negative pid sends the signal to the whole group led by the front end. The row passes only
    // if the flash still delivers every page.
    QCOMPARE(::kill(-static_cast<pid_t>(process.processId()), signal), 0);

    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, out + err);
    QCOMPARE(err.contains("the flash is not interrupted"), notice);
    QVERIFY(QString::fromUtf8(out).contains(windowText("升级完毕!")));
    // The lock must come free once the flash has ended.
    QTRY_VERIFY_WITH_TIMEOUT(inst.lockFree(), 10000);
    QVERIFY2(inst.everyPageDelivered(pages), readWholeFile(inst.callLog()).constData());
}

// The front end dies mid-flash: its flashing program keeps the machine's lock and the
// sleep lock until it ends, and no second flash begins meanwhile.
void TestBenchCli::killedFrontEndKeepsItsFlash()
{
    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    QVERIFY(inst.bench.plug(BenchDevice::dac()) >= 0);
    TestSystemBus bus;
    // Without a system bus the inhibitor checks cannot be made, so the test is skipped, not
    // failed.
    if (!bus.start())
        QSKIP(qPrintable(bus.why()));
    // Points the program at the test's bus, where its sleep inhibitor can be listed.
    inst.env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
    const int pages = 30;
    const QString firmware = inst.slowFirmware(pages);

    QProcess first;
    inst.start(first, {QStringLiteral("flash"), firmware, QStringLiteral("--yes")});
    QTRY_VERIFY_WITH_TIMEOUT(readWholeFile(inst.callLog()).contains("write page: 2 /"), 20000);
    // The one inhibitor expected while flashing: what, who and mode, joined by '|'.
    const QStringList heldOff{QStringLiteral("sleep:shutdown|kestrelup|block")};
    QCOMPARE(bus.inhibitors(), heldOff);
    // kill() ends the front end with SIGKILL; it gets no chance to stop or tidy its flashing
    // program.
    first.kill();
    QVERIFY(first.waitForFinished(10000));

    const Installation::Result second = inst.run({QStringLiteral("flash"), firmware, QStringLiteral("--yes")});
    QVERIFY2(second.exitCode == 6, qPrintable(describe(second)));
    QVERIFY(second.err.contains(windowText("另一个程序正在升级设备,请等它完成后再升级.")));
    // No "FOTA done" yet, which proves the refusal came while the first flash was still writing.
    QVERIFY(!readWholeFile(inst.callLog()).contains("FOTA done"));  // refused while the first still wrote
    QCOMPARE(bus.inhibitors(), heldOff);
    // The running flash's record stays: a flash that ends is no flash cut off.
    QVERIFY(QFile::exists(inst.folder.filePath(QStringLiteral("setting/flashing.json"))));
    // Nor is its device read, asked about or restarted meanwhile.
    for (const char *command : {"version", "check", "reboot"}) {
        // Each read, check or reboot must refuse with 6 and "lock-held", with no version in the
        // document, since none may reach the device during the flash.
        const Installation::Result refused = inst.run({QString::fromLatin1(command), QStringLiteral("--json")});
        QVERIFY2(refused.exitCode == 6, qPrintable(describe(refused)));
        const QJsonObject document = QJsonDocument::fromJson(refused.out.toUtf8()).object();
        QCOMPARE(document.value(QStringLiteral("error")).toObject().value(QStringLiteral("reason")).toString(),
                 QStringLiteral("lock-held"));
        QVERIFY2(!document.contains(QStringLiteral("version")), qPrintable(describe(refused)));
        QVERIFY(refused.err.contains(windowText("另一个程序正在升级设备,请等它完成后再升级.")));
    }
    QVERIFY(!readWholeFile(inst.callLog()).contains("FOTA done"));

    // 30 pages at 150 ms take about 4.5 s, so 30 s covers the rest of the flash and the release of
    // the lock.
    QTRY_VERIFY_WITH_TIMEOUT(inst.lockFree(), 30000);
    QVERIFY2(inst.everyPageDelivered(pages), readWholeFile(inst.callLog()).constData());
    QTRY_COMPARE_WITH_TIMEOUT(bus.inhibitors(), QStringList(), 5000);
    // Its front end never saw the program's word; the runner's log did: told as finished,
    // never as cut off.
    const Installation::Result after = inst.run({QStringLiteral("version")});
    const QString unconfirmed = windowText("上次对 %1 的升级(%2)已完成,尚未核实:设备下次报告它的版本时核实.");
    const QString cut = windowText("上次对 %1 的升级(%2)被中断,设备的固件可能不完整!");
    // section on "%2" keeps the text after the time placeholder, e.g. "...(%2)X" gives ")X". That
    // part is fixed whatever device and time fill the slots.
    QVERIFY2(after.err.contains(unconfirmed.section(QStringLiteral("%2"), 1)) && !after.err.contains(cut.section(QStringLiteral("%2"), 1)),
             qPrintable(describe(after)));
    // A fresh log and no page delay: a third flash must now succeed, showing nothing was left
    // held.
    QFile::remove(inst.callLog());
    inst.env.insert(QStringLiteral("BTAPI_SIM_PAGE_DELAY_MS"), QStringLiteral("0"));
    const Installation::Result third = inst.run({QStringLiteral("flash"), firmware, QStringLiteral("--yes")});
    QVERIFY2(third.exitCode == 0, qPrintable(describe(third)));
}

// Ctrl-Z mid-flash: the front end stopped for longer than the program's output fills a
// pipe; every page is still written meanwhile, and the front end, continued, tells it.
void TestBenchCli::stoppedFrontEndLeavesFlashRunning()
{
    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    QVERIFY(inst.bench.plug(BenchDevice::dac()) >= 0);
    // 4500 pages, 18432000 bytes, at 1 ms each; slowFirmware's 150 ms is overridden. The flash
    // lasts several seconds and writes 4500 progress lines while the front end is stopped.
    const int pages = 4500;
    const QString firmware = inst.slowFirmware(pages);
    inst.env.insert(QStringLiteral("BTAPI_SIM_PAGE_DELAY_MS"), QStringLiteral("1"));

    JobProcess process;
    QByteArray out;
    QByteArray err;
    connect(&process, &QProcess::readyReadStandardOutput, this, [&] { out += process.readAllStandardOutput(); });
    connect(&process, &QProcess::readyReadStandardError, this, [&] { err += process.readAllStandardError(); });
    inst.start(process, {QStringLiteral("flash"), firmware, QStringLiteral("--yes")});
    QTRY_VERIFY_WITH_TIMEOUT(readWholeFile(inst.callLog()).contains("write page: 2 /"), 20000);
    // SIGSTOP stops the whole group. The flash must still reach globalFreeResource, which holds
    // only if the flashing program runs outside that group.
    QCOMPARE(::kill(-static_cast<pid_t>(process.processId()), SIGSTOP), 0);

    // The last page line, e.g. "write page: 4500 / 4500", must reach setting/flashing.log while no
    // one reads the front end's pipe.
    const QByteArray last = "write page: " + QByteArray::number(pages) + " / " + QByteArray::number(pages);
    QTRY_VERIFY_WITH_TIMEOUT(readWholeFile(inst.callLog()).contains("globalFreeResource"), 60000);
    QVERIFY(readWholeFile(inst.folder.filePath(QStringLiteral("setting/flashing.log"))).contains(last));
    // A stopped process still counts as Running to QProcess; it must not have died meanwhile.
    QCOMPARE(process.state(), QProcess::Running);
    QCOMPARE(::kill(-static_cast<pid_t>(process.processId()), SIGCONT), 0);

    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(process.exitCode() == 0, out + err);
    QVERIFY(QString::fromUtf8(out).contains(windowText("升级完毕!")));
    QVERIFY(inst.everyPageDelivered(pages));
}

// attach follows another front end's flash from its log to its end, and ends with the
// status that front end gives; with no flash running it says so.
void TestBenchCli::attachFollowsAFlash()
{
    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    QVERIFY(inst.bench.plug(BenchDevice::dac()) >= 0);
    // With no flash under way, attach returns 5 with reason "no-flash".
    const Installation::Result none = inst.run({QStringLiteral("attach"), QStringLiteral("--json")});
    QVERIFY2(none.exitCode == 5, qPrintable(describe(none)));
    QCOMPARE(QJsonDocument::fromJson(none.out.toUtf8()).object().value(QStringLiteral("error")).toObject()
                 .value(QStringLiteral("reason")).toString(),
             QStringLiteral("no-flash"));

    const int pages = 20;
    const QString firmware = inst.slowFirmware(pages);
    QProcess flash;
    inst.start(flash, {QStringLiteral("flash"), firmware, QStringLiteral("--yes")});
    // Page 3 has been reported, so both attach runs begin after the flash's first pages.
    QTRY_VERIFY_WITH_TIMEOUT(readWholeFile(inst.callLog()).contains("write page: 3 /"), 20000);

    QProcess attach;
    QByteArray err;
    connect(&attach, &QProcess::readyReadStandardError, this, [&] { err += attach.readAllStandardError(); });
    inst.start(attach, {QStringLiteral("attach")});
    // run() blocks until the JSON attach ends, which is with the flash; the text attach runs
    // alongside.
    const Installation::Result json = inst.run({QStringLiteral("attach"), QStringLiteral("--json")});
    QVERIFY(flash.waitForFinished(60000));
    QVERIFY(attach.waitForFinished(30000));
    err += attach.readAllStandardError();
    const QByteArray out = attach.readAllStandardOutput();

    QCOMPARE(flash.exitCode(), 0);
    // attach reports the flash's own exit status.
    QVERIFY2(attach.exitCode() == flash.exitCode(), out + err);
    QVERIFY(QString::fromUtf8(out).contains(windowText("升级完毕!")));
    // From the flash's first page on, though it began before the attach.
    QVERIFY2(err.contains("flash   5%") && err.contains("flash 100%") && err.contains(firmware.toUtf8()), err);
    QVERIFY2(json.exitCode == 0, qPrintable(describe(json)));
    const QJsonObject document = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(document.value(QStringLiteral("reason")).toString(), QStringLiteral("flashed"));
    QCOMPARE(document.value(QStringLiteral("package")).toString(), firmware);
    QVERIFY(inst.everyPageDelivered(pages));
}

void TestBenchCli::readRacesFlash_data()
{
    QTest::addColumn<QString>("source");  // who tells the version: "hid" reports, or the "veld" program
    QTest::addColumn<bool>("readFirst");  // else the flash

    QTest::newRow("HID read, then a flash") << "hid" << true;
    QTest::newRow("HID flash, then a read") << "hid" << false;
    QTest::newRow("VELD read, then a flash") << "veld" << true;
    QTest::newRow("VELD flash, then a read") << "veld" << false;
}

// Two front ends at one device: a slow read and a flash. Never both at it: a flash asked
// for during a read waits for it and then runs; a read during a flash is refused.
void TestBenchCli::readRacesFlash()
{
    QFETCH(QString, source);
    QFETCH(bool, readFirst);
    const bool veld = source == QLatin1String("veld");

    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    // Each HID query then takes 0.75 s, so a version read of two queries lasts about 1.5 s.
    BenchDevice device = veld ? BenchDevice::veld(QStringLiteral("Velmora X")) : BenchDevice::dac();
    // Each read is two queries (name, version) of 0.75 s, or a program that answers in 1.5 s.
    if (readFirst)
        device.answerDelayMs = 750;
    QVERIFY(inst.bench.plug(device) >= 0);
    const QString veldLog = inst.folder.filePath(QStringLiteral("veld-args.log"));
    // VELD appends one line per run with its arguments, so the log counts VELD runs and shows
    // which file each flashed.
    inst.env.insert(QStringLiteral("VELD_SIM_ARGS_LOG"), veldLog);
    if (readFirst)
        inst.env.insert(QStringLiteral("VELD_SIM_VERSION_DELAY_MS"), QStringLiteral("1500"));
    const int pages = 20;
    // Flash first: 150 ms after each of VELD's progress lines. 20 × 4096 bytes make 20 pages,
    // about 3 s.
    inst.env.insert(QStringLiteral("VELD_SIM_DELAY_MS"), readFirst ? QStringLiteral("0") : QStringLiteral("150"));
    // Read first: one 4096-byte page is enough. Flash first: 20 pages, through VELD or
    // slowFirmware.
    const QString firmware = readFirst ? inst.folder.writeFile(veld ? QStringLiteral("fw/Velmora X_2.bin") : QStringLiteral("fw/DAC_v2.bin"),
                                                               QByteArray(4096, 'x'))
                                       : (veld ? inst.folder.writeFile(QStringLiteral("fw/Velmora X_2.bin"), QByteArray(pages * 4096, 'x'))
                                               : inst.slowFirmware(pages));
    // What reached the device: its queries and the vendor library's calls, or VELD's runs.
    const auto atDevice = [&] {
        if (veld)
            return QString::fromUtf8(readWholeFile(veldLog)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList seen = inst.bench.sentReports();
        if (QFile::exists(inst.callLog()))
            seen << QStringLiteral("flash");
        return seen;
    };
    // For VELD, a run that named the firmware's file; for HID, the vendor library's log existing.
    const auto flashBegan = [&] {
        const QStringList seen = atDevice();
        return veld ? !seen.filter(QStringLiteral("Velmora X_2.bin")).isEmpty() : seen.contains(QStringLiteral("flash"));
    };

    QProcess first;
    QProcess second;
    if (readFirst) {
        inst.start(first, {QStringLiteral("version")});
        QTRY_VERIFY_WITH_TIMEOUT(!atDevice().isEmpty(), 10000);
        // 300 ms after the first query the read is still running, so the flash is asked for
        // mid-read.
        QTest::qWait(300);
        inst.start(second, {QStringLiteral("flash"), firmware, QStringLiteral("--yes")});
        // The read's own queries (its start's and the command's), and nothing else until
        // it has ended.
        QElapsedTimer clock;
        clock.start();
        while (first.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
            const QStringList seen = atDevice();
            // While the read runs, no flash and at most its own traffic: two VELD runs or four HID
            // reports.
            QVERIFY2(!flashBegan() && seen.size() <= (veld ? 2 : 4), qPrintable(seen.join(QLatin1Char('\n'))));
            QTest::qWait(20);
        }
        // Fails if the read did not end within 30 s.
        QCOMPARE(first.state(), QProcess::NotRunning);
        QVERIFY2(first.exitCode() == 0, first.readAllStandardError().constData());
        QVERIFY(QString::fromUtf8(first.readAllStandardOutput()).contains(QStringLiteral("1.05")));
        // The flash waited for it, then ran.
        QVERIFY(second.waitForFinished(60000));
        QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
        QVERIFY(flashBegan());
    } else {
        inst.start(first, {QStringLiteral("flash"), firmware, QStringLiteral("--yes")});
        QTRY_VERIFY_WITH_TIMEOUT(flashBegan(), 20000);
        const QStringList flashing = atDevice();
        for (const char *command : {"version", "reboot"}) {
            const Installation::Result refused = inst.run({QString::fromLatin1(command), QStringLiteral("--json")});
            QVERIFY2(refused.exitCode == 6, qPrintable(describe(refused)));
            QCOMPARE(QJsonDocument::fromJson(refused.out.toUtf8()).object().value(QStringLiteral("error")).toObject()
                         .value(QStringLiteral("reason")).toString(),
                     QStringLiteral("lock-held"));
        }
        // Nothing more reached the device than the flash itself, still running.
        const QStringList seen = atDevice();
        QVERIFY(first.state() != QProcess::NotRunning);
        // Nothing was added at the device by the refused commands: the same entries as when the
        // flash began.
        QCOMPARE(seen, flashing);
        QVERIFY(first.waitForFinished(60000));
        QVERIFY2(first.exitCode() == 0, first.readAllStandardError().constData());
    }
    QTRY_VERIFY_WITH_TIMEOUT(inst.lockFree(), 10000);
}

void TestBenchCli::flashNotLockedOrRecorded_data()
{
    QTest::addColumn<QString>("blocker");  // a folder or a file where the record or the lock must go
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");

    const QString record = windowText("无法写入升级记录,未升级.请检查数据文件夹是否可写.");
    // A folder where the record file goes, so the record cannot be written.
    QTest::newRow("record's place taken by a folder") << "setting/flashing.json/" << "record-failed" << record;
    // A plain file named setting, so its folder cannot be made.
    QTest::newRow("no setting folder can be made") << "setting" << "record-failed" << record;
    // Only the message's first line is compared, since the rest holds the system's error text.
    QTest::newRow("the lock's folder is a file")
        << "run-lock" << "lock-failed" << windowText("无法取得本机的升级锁,未升级:\n%1").section(QLatin1Char('\n'), 0, 0);
}

// Root writes through permissions, so the places are blocked instead.
void TestBenchCli::flashNotLockedOrRecorded()
{
    QFETCH(QString, blocker);
    QFETCH(QString, reason);
    QFETCH(QString, text);

    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    QVERIFY(inst.bench.plug(BenchDevice::dac()) >= 0);
    const QString firmware = inst.folder.writeFile(QStringLiteral("fw/DAC_v2.bin"), QByteArray(4096, 'x'));
    const QString blocked = inst.folder.filePath(blocker);
    // A trailing '/' asks for a folder in the way; otherwise any folder there is removed and a
    // file put in its place.
    if (blocker.endsWith(QLatin1Char('/'))) {
        QVERIFY(QDir().mkpath(blocked));
    } else {
        QVERIFY(QDir(blocked).removeRecursively());
        inst.folder.writeFile(blocker, "not a folder");
    }
    const bool lockBlocked = reason == QLatin1String("lock-failed");
    // The lock path then lies inside a file, so the lock cannot be created.
    if (lockBlocked)
        inst.env.insert(QStringLiteral("KESTRELUP_FLASH_LOCK"), blocked + QStringLiteral("/kestrelup-flash.lock"));

    const Installation::Result result = inst.run({QStringLiteral("flash"), firmware, QStringLiteral("--yes"), QStringLiteral("--json")});
    QVERIFY2(result.exitCode == 1, qPrintable(describe(result)));
    QVERIFY2(result.err.contains(text), qPrintable(describe(result)));
    const QJsonObject error = QJsonDocument::fromJson(result.out.toUtf8()).object().value(QStringLiteral("error")).toObject();
    QCOMPARE(error.value(QStringLiteral("reason")).toString(), reason);
    QVERIFY(!inst.flashed());
    // When the record fails the lock, once taken, must be freed again.
    if (!lockBlocked)
        QVERIFY(inst.lockFree());
}

void TestBenchCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("unknown option") << QStringList{"list", "--loud"};
    // flash without its file argument is a usage error, exit 2.
    QTest::newRow("flash without file") << QStringList{"flash", "--yes"};
    QTest::newRow("missing file") << QStringList{"flash", "/nonexistent/DAC.bin", "--yes"};
    // --force belongs to flash only, so upgrade rejects it.
    QTest::newRow("option of another command") << QStringList{"upgrade", "--force"};
    QTest::newRow("extra argument") << QStringList{"check", "now"};
}

void TestBenchCli::usageErrors()
{
    QFETCH(QStringList, arguments);

    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    QVERIFY(inst.bench.plug(BenchDevice::dac()) >= 0);
    const Installation::Result result = inst.run(arguments);
    QVERIFY2(result.exitCode == 2, qPrintable(describe(result)));
    QVERIFY(result.out.isEmpty());
    QVERIFY(!result.err.isEmpty());
    // Usage errors are rejected before any device is touched: no report reached the bench.
    QVERIFY(inst.bench.sentReports().isEmpty());
}

void TestBenchCli::jsonOnEveryPath_data()
{
    QTest::addColumn<QVector<BenchDevice>>("devices");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");

    const QVector<BenchDevice> none;
    BenchDevice twin = BenchDevice::dac(QStringLiteral("Norvo A"));
    twin.serial = QStringLiteral("0002");
    const QVector<BenchDevice> twins{BenchDevice::dac(QStringLiteral("Norvo A")), twin};
    QTest::newRow("list, no device") << none << QStringList{"list", "--json"} << 3 << "no-device";
    QTest::newRow("version, no device") << none << QStringList{"version", "--json"} << 3 << "no-device";
    QTest::newRow("check, duplicates") << twins << QStringList{"check", "--json"} << 4 << "duplicate";
    QTest::newRow("reboot, no device") << none << QStringList{"reboot", "--json"} << 3 << "no-device";
    QTest::newRow("unknown option") << none << QStringList{"list", "--json", "--loud"} << 2 << "usage";
    // A missing file counts as a usage error, 2, not as a failed flash.
    QTest::newRow("missing file") << none << QStringList{"flash", "/nonexistent/DAC.bin", "--yes", "--json"} << 2 << "usage";
    // /dev/null exists, but with no --yes and stdin closed the program cannot ask, so usage 2.
    QTest::newRow("flash, no confirmation") << QVector<BenchDevice>{BenchDevice::dac()}
                                            << QStringList{"flash", "/dev/null", "--json"} << 2 << "usage";
}

void TestBenchCli::jsonOnEveryPath()
{
    QFETCH(QVector<BenchDevice>, devices);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);

    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    for (const BenchDevice &device : qAsConst(devices))
        QVERIFY(inst.bench.plug(device) >= 0);
    const Installation::Result result = inst.run(arguments);
    QVERIFY2(result.exitCode == exitCode, qPrintable(describe(result)));
    QJsonParseError error;
    // Even on error paths standard output must hold a JSON document that parses.
    const QJsonObject answer = QJsonDocument::fromJson(result.out.toUtf8(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(describe(result)));
    const QJsonObject failure = answer.value("error").toObject();
    QCOMPARE(failure.value("code").toInt(), exitCode);
    QCOMPARE(failure.value("reason").toString(), reason);
    QVERIFY(!failure.value("message").toString().isEmpty());
    // The person's notice goes to standard error.
    QVERIFY2(result.err.contains(failure.value("message").toString().section(QLatin1Char('\n'), 0, 0)), qPrintable(describe(result)));
}

// A flash an earlier run left unfinished is told by every command that looks at the device.
void TestBenchCli::cutOffFlashWarned_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("seen");  // what the record kept of the flash's end
    QTest::addColumn<QString>("told");

    // The warning for a record with no "programSaid": the earlier flash ended without a word.
    const QString cut = windowText("上次对 %1 的升级(%2)被中断,设备的固件可能不完整!");
    QTest::newRow("version") << QStringList{"version"} << QByteArray() << cut;
    QTest::newRow("version --json") << QStringList{"version", "--json"} << QByteArray() << cut;
    QTest::newRow("check") << QStringList{"check"} << QByteArray() << cut;
    QTest::newRow("upgrade") << QStringList{"upgrade", "--yes"} << QByteArray() << cut;
    QTest::newRow("flash") << QStringList{"flash", "/nonexistent.bin", "--yes"} << QByteArray() << cut;
    // Its program told done and its front end died: told, never as cut off.
    const QByteArray done = R"(,"programSaid":"done","versionBefore":"1.04","versionExpected":"1.06")";
    const QString unconfirmed = windowText("上次对 %1 的升级(%2)已完成,尚未核实:设备下次报告它的版本时核实.");
    QTest::newRow("version, told done") << QStringList{"version"} << done << unconfirmed;
    QTest::newRow("check, told done") << QStringList{"check"} << done << unconfirmed;
}

void TestBenchCli::cutOffFlashWarned()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, seen);
    QFETCH(QString, told);

    Installation inst;
    KESTREL_REQUIRE_BENCH(inst.bench);
    QVERIFY(inst.bench.plug(BenchDevice::dac()) >= 0);
    QStringList args = arguments;
    // The flash row gets a file that exists, so the run gets past the file check and reaches the
    // device.
    if (args.first() == QLatin1String("flash"))
        args[1] = inst.folder.writeFile(QStringLiteral("fw/other.bin"), QByteArray(4096, 'x'));
    // A hand-written record of an earlier flash. vendorId 12987 is 0x32BB, productId 4, usagePage
    // 65330 is 0xFF32 and usage 3: the DAC as identify_data lists it.
    inst.folder.writeFile(QStringLiteral("setting/flashing.json"),
                          R"({"deviceName":"DAC","vendorId":12987,"productId":4,"usagePage":65330,"usage":3,)"
                          R"("packagePath":"/gone.bin","packageMd5":"00","time":"2026-01-02T03:04:05")" + seen + "}");
    const Installation::Result result = inst.run(args);
    // The record's time is expected with its 'T' shown as a space.
    QVERIFY2(result.err.contains(told.arg(QStringLiteral("DAC"), QStringLiteral("2026-01-02 03:04:05"))), qPrintable(describe(result)));
    // The warning goes to standard error only; no command's output carries the record's time.
    QVERIFY2(!result.out.contains(QStringLiteral("2026-01-02")), qPrintable(describe(result)));
}

void TestBenchCli::linksNoWidgets()
{
    QProcess ldd;
    // ldd lists the shared libraries the console program loads.
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(KESTREL_CLI_BIN)});
    QVERIFY(ldd.waitForFinished(20000));
    const QByteArray libraries = ldd.readAllStandardOutput();
    QVERIFY(libraries.contains("libQt5Core"));
    // Qt Core must be linked, but neither the GUI nor the widget libraries.
    QVERIFY2(!libraries.contains("libQt5Gui") && !libraries.contains("libQt5Widgets"), libraries.constData());
}

// KESTREL_BENCH_MAIN runs the class's tests under a QCoreApplication, without a GUI application.
KESTREL_BENCH_MAIN(TestBenchCli, QCoreApplication)
#include "tst_bench_cli.moc"
