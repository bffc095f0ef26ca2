// setting/flashing.json: the record of a flash that has not reached its outcome.
#include "TestProgramFolder.h"

#include "flash/FlashLog.h"
#include "flash/FlashRecord.h"
#include "settings/ProgramFolder.h"

#include <QtTest>

// Every test writes to FlashRecord::defaultPath(), which lies in the setting folder of the
// TestProgramFolder it creates.
class TestFlashRecord : public QObject
{
    Q_OBJECT

private slots:
    void roundTripAndMatch();
    void writeFailsWithoutSettingFolder();
    void rejectsWhatIsNoRecord_data();
    void rejectsWhatIsNoRecord();
    void keepsTheEndAsSeen();
    void endAsSeen_data();
    void endAsSeen();
    void endFromTheRunnersLog_data();
    void endFromTheRunnersLog();
};

namespace {

// Row 0 of the device table; roundTripAndMatch needs rows 0 and 1 to differ in what isFor()
// compares.
SupportedDevice dacRow()
{
    return supportedDeviceTable().at(0);
}

} // namespace

// The package lies in a folder whose name has a blank; packageMd5 is the hex MD5 of the file's
// 5000 bytes.
void TestFlashRecord::roundTripAndMatch()
{
    TestProgramFolder folder;
    const QString package = folder.writeFile(QStringLiteral("download/NV DAC/fw 1.bin"), QByteArray(5000, 'x'));
    SupportedDevice device = dacRow();
    device.name = QStringLiteral("NV DAC-X1");

    const FlashRecord written = FlashRecord::forFlash(device, VerifiedPackage::readFile(package));
    QCOMPARE(written.packageMd5, QString::fromLatin1(QCryptographicHash::hash(QByteArray(5000, 'x'),
                                                                             QCryptographicHash::Md5).toHex()));
    QVERIFY(written.write(FlashRecord::defaultPath()));

    FlashRecord read;
    QVERIFY(FlashRecord::read(FlashRecord::defaultPath(), read));
    QCOMPARE(read.deviceName, device.name);
    QCOMPARE(read.packagePath, package);
    // Compared as ISODate text, which drops milliseconds, so a record that keeps its time only to
    // the second still passes.
    QCOMPARE(read.time.toString(Qt::ISODate), written.time.toString(Qt::ISODate));
    QVERIFY(read.isFor(device));
    SupportedDevice other = supportedDeviceTable().at(1);
    QVERIFY(!read.isFor(other));
    // Another model on the same row's numbers is not the device that was cut off.
    SupportedDevice sibling = device;
    sibling.name = QStringLiteral("NV DAC-X2");
    // The sibling has the same ids but a different name, so isFor() compares the name as well as
    // the ids.
    QVERIFY(!read.isFor(sibling));
    QVERIFY(read.packageMatches());

    // One byte changed, then the file gone: it is no longer the package that was cut off.
    folder.writeFile(QStringLiteral("download/NV DAC/fw 1.bin"), QByteArray(4999, 'x') + 'y');
    // packageMatches() hashes the file at packagePath again, so changing one byte of 5000 is
    // enough to fail, and so is a missing file.
    QVERIFY(!read.packageMatches());
    QVERIFY(QFile::remove(package));
    QVERIFY(!read.packageMatches());

    QVERIFY(FlashRecord::remove(FlashRecord::defaultPath()));
    QVERIFY(!QFile::exists(FlashRecord::defaultPath()));
    // Removing a record that no longer exists still returns true.
    QVERIFY(FlashRecord::remove(FlashRecord::defaultPath()));
    QVERIFY(!FlashRecord::read(FlashRecord::defaultPath(), read));
}

// The folder is built with tools only, so the write has no setting folder to go to; it returns
// false and leaves no file behind.
void TestFlashRecord::writeFailsWithoutSettingFolder()
{
    TestProgramFolder folder(TestProgramFolder::WithTools);
    QVERIFY(!FlashRecord::forFlash(dacRow(), VerifiedPackage::readFile(QStringLiteral("/nowhere.bin"))).write(FlashRecord::defaultPath()));
    QVERIFY(!QFile::exists(FlashRecord::defaultPath()));
}

// Each content must make read() fail: empty, binary, a top-level array, no deviceName, an id given
// as text, an id above the 16-bit range, and a file padded with 10 << 20 bytes (10 MiB) even
// though its fields are valid.
void TestFlashRecord::rejectsWhatIsNoRecord_data()
{
    QTest::addColumn<QByteArray>("contents");
    const QByteArray ids = "\"vendorId\":13019,\"productId\":4,\"usagePage\":65330,\"usage\":3";
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("binary") << QByteArray("\xff\xfe\x00{", 4);
    QTest::newRow("array") << QByteArray("[{\"deviceName\":\"A\"," + ids + "}]");
    QTest::newRow("no name") << QByteArray("{" + ids + "}");
    QTest::newRow("id as text") << QByteArray("{\"deviceName\":\"A\",\"vendorId\":\"13019\",\"productId\":4,"
                                              "\"usagePage\":65330,\"usage\":3}");
    QTest::newRow("id out of range") << QByteArray("{\"deviceName\":\"A\",\"vendorId\":70000,\"productId\":4,"
                                                   "\"usagePage\":65330,\"usage\":3}");
    QTest::newRow("10 MB") << QByteArray("{\"deviceName\":\"A\"," + ids + ",\"pad\":\"" + QByteArray(10 << 20, 'a')
                                         + "\"}");
}

// The record is filled in beforehand to show that a failed read() leaves the caller's record
// untouched.
void TestFlashRecord::rejectsWhatIsNoRecord()
{
    QFETCH(QByteArray, contents);
    TestProgramFolder folder;
    folder.writeFile(QStringLiteral("setting/flashing.json"), contents);
    FlashRecord record;
    record.deviceName = QStringLiteral("kept");
    QVERIFY(!FlashRecord::read(FlashRecord::defaultPath(), record));
    QCOMPARE(record.deviceName, QStringLiteral("kept"));
}

// Every end field must survive a write and a read; the times are compared exactly, and
// deviceLeftTime is set 1500 ms after programSaidTime.
void TestFlashRecord::keepsTheEndAsSeen()
{
    TestProgramFolder folder;
    SupportedDevice device = dacRow();
    device.name = QStringLiteral("DAC");
    FlashRecord written = FlashRecord::forFlash(device, VerifiedPackage::readFile(QStringLiteral("/nowhere.bin")));
    written.serial = QStringLiteral("0001");
    written.versionBefore = QStringLiteral("1.05");
    written.versionExpected = QStringLiteral("1.06");
    written.historyId = 42;
    written.programSaid = FlashRecord::ProgramSaid::Done;
    written.programSaidTime = QDateTime::currentDateTime();
    written.deviceLeft = true;
    written.deviceLeftTime = written.programSaidTime.addMSecs(1500);
    written.deviceBack = true;
    written.versionBack = QStringLiteral("V1.06");
    QVERIFY(written.write(FlashRecord::defaultPath()));

    FlashRecord read;
    QVERIFY(FlashRecord::read(FlashRecord::defaultPath(), read));
    QCOMPARE(read.serial, written.serial);
    QCOMPARE(read.versionBefore, written.versionBefore);
    QCOMPARE(read.versionExpected, written.versionExpected);
    QCOMPARE(read.historyId, written.historyId);
    QCOMPARE(int(read.programSaid), int(written.programSaid));
    QCOMPARE(read.programSaidTime, written.programSaidTime);
    QVERIFY(read.deviceLeft);
    QCOMPARE(read.deviceLeftTime, written.deviceLeftTime);
    QVERIFY(read.deviceBack);
    QCOMPARE(read.versionBack, written.versionBack);
    QVERIFY(read.sameFlash(written));
}

// Each row's bytes are appended after the fields an older build writes, and each row expects a
// SeenEnd value: no word, or only deviceLeft, means Interrupted; "failed" means Failed; "done"
// becomes Returned only with both deviceBack and versionBack.
void TestFlashRecord::endAsSeen_data()
{
    QTest::addColumn<QByteArray>("seen");  // what follows the record's fields of an older build
    QTest::addColumn<int>("end");

    using End = FlashRecord::SeenEnd;
    QTest::newRow("an older build's record") << QByteArray() << int(End::Interrupted);
    QTest::newRow("gone without a word") << QByteArray(R"(,"deviceLeft":true)") << int(End::Interrupted);
    QTest::newRow("failed") << QByteArray(R"(,"programSaid":"failed")") << int(End::Failed);
    QTest::newRow("done") << QByteArray(R"(,"programSaid":"done","programSaidTime":"2026-01-02T03:05:00.000")")
                          << int(End::Unconfirmed);
    QTest::newRow("finishes alone, left") << QByteArray(R"(,"programSaid":"finishes-alone","deviceLeft":true)")
                                          << int(End::Unconfirmed);
    QTest::newRow("done, back with its version")
        << QByteArray(R"(,"programSaid":"done","deviceLeft":true,"deviceBack":true,"versionBack":"1.06")") << int(End::Returned);
    QTest::newRow("done, back without a version") << QByteArray(R"(,"programSaid":"done","deviceBack":true)")
                                                  << int(End::Unconfirmed);
    // A word this build does not know is not taken for silence: no re-flash is offered on it.
    QTest::newRow("a newer build's word") << QByteArray(R"(,"programSaid":"verified")") << int(End::Unconfirmed);
}

// parse() takes JSON text directly; each appended row starts with a comma, and an empty row still
// leaves the object valid.
void TestFlashRecord::endAsSeen()
{
    QFETCH(QByteArray, seen);
    QFETCH(int, end);
    FlashRecord record;
    QVERIFY(FlashRecord::parse(R"({"deviceName":"DAC","vendorId":13019,"productId":4,"usagePage":65330,"usage":3,)"
                               R"("packagePath":"/p.bin","packageMd5":"00","time":"2026-01-02T03:04:05")" + seen + "}",
                               record));
    QCOMPARE(int(record.seenEnd()), end);
}

// The test definitions below this point still compile because their slots are declared in the
// class above.
QTEST_GUILESS_MAIN(TestFlashRecord)
#include "tst_flash_record.moc"

void TestFlashRecord::endFromTheRunnersLog_data()
{
    // The two-character prefix is removed with mid(2) and decides whether a chunk is written as an
    // Output record or an Error record.
    QTest::addColumn<QByteArrayList>("output");  // "O:" standard output, "E:" standard error
    QTest::addColumn<bool>("ended");             // the runner wrote its end record
    QTest::addColumn<QString>("logOf");          // "this", "other package", "earlier"
    QTest::addColumn<QString>("said");           // programSaidName(); "" for nothing taken

    const QByteArrayList done{"O:write page: 1 / 2\r\n", "O:write page: 2 / 2\r\n", "O:FOTA done\r"};
    // The first outcome in the log wins: "update fail" before "FOTA done" gives "failed", and an
    // end record with no outcome before it also gives "failed".
    QTest::newRow("done") << done << true << "this" << "done";
    QTest::newRow("a failure told first") << QByteArrayList{"O:write page: 1 / 2\r\nupdate fail\r\n", "O:FOTA done\r"}
                                          << true << "this" << "failed";
    QTest::newRow("the chip's success on standard error") << QByteArrayList{"E:Error: reply received from the chip\n"} << true << "this" << "done";
    QTest::newRow("left to the device") << QByteArrayList{"O:FOTA done, wait loader update code ...\r\n"} << true
                                        << "this" << "finishes-alone";
    QTest::newRow("ended without a word") << QByteArrayList{"O:write page: 1 / 2\r\n"} << true << "this" << "failed";
    // Without the runner's end record nothing is taken, and the same holds for a log of another
    // package or a log that starts before the record's time.
    QTest::newRow("runner cut off mid-flash") << QByteArrayList{"O:write page: 1 / 2\r\n"} << false << "this" << "";
    QTest::newRow("another package's log") << done << true << "other package" << "";
    QTest::newRow("a flash before the record") << done << true << "earlier" << "";
}

// A front end killed mid-flash never wrote down what its program told; the runner's log
// of that flash did, and a later start reads it instead of calling the flash cut off.
void TestFlashRecord::endFromTheRunnersLog()
{
    QFETCH(QByteArrayList, output);
    QFETCH(bool, ended);
    QFETCH(QString, logOf);
    QFETCH(QString, said);

    TestProgramFolder folder;
    const QString package = folder.writeFile(QStringLiteral("download/DAC_v2.bin"), QByteArray(100, 'x'));
    FlashRecord record = FlashRecord::forFlash(dacRow(), VerifiedPackage::readFile(package));
    // The record's time is set 30 s in the past so a log header 1 s later falls after it, while
    // "earlier" puts the header 600 s before it.
    record.time = QDateTime::currentDateTime().addSecs(-30);

    FlashLog::Header header;
    header.time = logOf == QLatin1String("earlier") ? record.time.addSecs(-600) : record.time.addSecs(1);
    header.runnerPid = 4242;
    header.device = record.deviceName;
    // Adding ".old" makes the log's package path differ from the record's packagePath.
    header.package = logOf == QLatin1String("other package") ? package + QStringLiteral(".old") : package;
    const QString logPath = folder.filePath(QStringLiteral("setting/flashing.log"));
    {
        FlashLog::Writer log;
        QVERIFY(log.open(logPath, header));
        QVERIFY(log.write(FlashLog::Record::Kind::Started, FlashLog::startedBytes(4243)));
        for (const QByteArray &chunk : qAsConst(output))
            QVERIFY(log.write(chunk.startsWith("E:") ? FlashLog::Record::Kind::Error : FlashLog::Record::Kind::Output,
                              chunk.mid(2)));
        if (ended) {
            FlashLog::End end;
            // Exit code 0 with no outcome in the output still gives "failed" in the row "ended
            // without a word".
            end.exitCode = 0;
            end.time = header.time.addSecs(20);
            QVERIFY(log.write(FlashLog::Record::Kind::End, end.toBytes()));
        }
    }

    // takeEndFromLog() returns true exactly when it set programSaid; programSaidName() gives an
    // empty string when nothing was taken.
    QCOMPARE(record.takeEndFromLog(logPath), !said.isEmpty());
    QCOMPARE(FlashRecord::programSaidName(record.programSaid), said);
    // What the record already saw is never overwritten by a log.
    FlashRecord told = FlashRecord::forFlash(dacRow(), VerifiedPackage::readFile(package));
    told.time = record.time;
    told.programSaid = FlashRecord::ProgramSaid::Failed;
    QVERIFY(!told.takeEndFromLog(logPath));
    QCOMPARE(told.programSaid, FlashRecord::ProgramSaid::Failed);
}
