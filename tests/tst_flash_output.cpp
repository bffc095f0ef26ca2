// What the tool makes of a flashing program: the jobs it starts and the
// interpretation of what the program prints.
#include "flash/FlashJob.h"
#include "flash/FlashOutput.h"
#include "flash/ToolVersionQuery.h"

#include <QProcess>
#include <QtTest>

using ByteChunks = QList<QByteArray>;
// These declarations let the test columns hold byte chunk lists, error kinds and device rows,
// because QFETCH can only take types known to QMetaType.
Q_DECLARE_METATYPE(ByteChunks)
Q_DECLARE_METATYPE(FlashOutput::ErrorKind)
Q_DECLARE_METATYPE(SupportedDevice)

namespace {

// Builds a device row from a tool path and the four USB ids, leaving every other field at its
// default.
SupportedDevice row(const char *tool, quint16 vid, quint16 pid, quint16 page, quint16 usage)
{
    SupportedDevice device;
    device.toolPath = QString::fromLatin1(tool);
    device.vendorId = vid;
    device.productId = pid;
    device.usagePage = page;
    device.usage = usage;
    return device;
}

// Turns events into short text so a failed QCOMPARE shows a readable list; a progress event shows
// its percent, the other kinds only their name.
QStringList describe(const QVector<FlashOutput::Event> &events)
{
    QStringList out;
    for (const FlashOutput::Event &event : events) {
        switch (event.kind) {
        case FlashOutput::Event::Progress:
            out << QStringLiteral("progress %1").arg(event.percent);
            break;
        case FlashOutput::Event::Success:
            out << QStringLiteral("success");
            break;
        case FlashOutput::Event::LoaderUpdate:
            out << QStringLiteral("loader");
            break;
        case FlashOutput::Event::Failure:
            out << QStringLiteral("failure");
            break;
        }
    }
    return out;
}

} // namespace

class TestFlashOutput : public QObject
{
    Q_OBJECT

private slots:
    void commandLines_data();
    void commandLines();
    void packageNames_data();
    void packageNames();
    void versionChunk_data();
    void versionChunk();
    void standardOutput_data();
    void standardOutput();
    void standardError_data();
    void standardError();
};

// The expected arguments give the order: package (or "version"), vendor id, product id, usage,
// then usage page, each in lowercase hex without leading zeros; row() takes the page before the
// usage, so page 0xFF32 and usage 0x0003 come out as "3", "ff32".
void TestFlashOutput::commandLines_data()
{
    QTest::addColumn<SupportedDevice>("device");
    QTest::addColumn<QString>("package");
    QTest::addColumn<QStringList>("flashArguments");
    QTest::addColumn<QStringList>("versionArguments");

    QTest::newRow("row 1") << row("tovrek/tovrek.exe", 0x32BB, 0x0004, 0xFF32, 0x0003) << "D:/fw/new.bin"
                           << QStringList{"D:/fw/new.bin", "32bb", "4", "3", "ff32"}
                           << QStringList{"version", "32bb", "4", "3", "ff32"};
    // The blank stays inside a single argument because the arguments are a list, not one command
    // string.
    QTest::newRow("row 2, package in a folder with a blank")
        << row("VELD/VELD.exe", 0x0A12, 0x4007, 0xFF00, 0x0001) << "C:/Program Files/Up/new.bin"
        << QStringList{"C:/Program Files/Up/new.bin", "a12", "4007", "1", "ff00"}
        << QStringList{"version", "a12", "4007", "1", "ff00"};
    // Each part is one argument as it is: nothing is joined and split again.
    QTest::newRow("quotes and backslashes in the folder")
        << row("VELD/VELD", 0x0A12, 0x1243, 0x000C, 0x0001) << "/tmp/a \"b\" c\\d/DAC_v2.bin"
        << QStringList{"/tmp/a \"b\" c\\d/DAC_v2.bin", "a12", "1243", "1", "c"}
        << QStringList{"version", "a12", "1243", "1", "c"};
}

// Both jobs take the program from the device's tool path and keep row index 2; only the flash job
// carries the package.
void TestFlashOutput::commandLines()
{
    QFETCH(SupportedDevice, device);
    QFETCH(QString, package);
    QFETCH(QStringList, flashArguments);
    QFETCH(QStringList, versionArguments);

    const FlashJob flash = FlashJob::flash(device, 2, package);
    QCOMPARE(flash.program, device.toolPath);
    QCOMPARE(flash.arguments, flashArguments);
    QCOMPARE(flash.package, package);
    QCOMPARE(flash.deviceRow, 2);
    const FlashJob version = FlashJob::versionQuery(device, 2);
    QCOMPARE(version.program, device.toolPath);
    QCOMPARE(version.arguments, versionArguments);
    QVERIFY(version.package.isEmpty());
}

// Blanks, an apostrophe and non-ASCII letters pass; a double quote, a backslash or any control
// character, including DEL and a C1 control, makes the name unsafe.
void TestFlashOutput::packageNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");

    QTest::newRow("plain") << "DAC_v2.bin" << true;
    QTest::newRow("blanks") << "DAC v2 final.bin" << true;
    QTest::newRow("single quote") << "DAC_v2's.bin" << true;
    QTest::newRow("non-ASCII") << "DAC_固件_v2.bin" << true;
    QTest::newRow("double quotes") << "DAC_v1.00\"\".bin" << false;
    QTest::newRow("one double quote") << "DAC\"v2.bin" << false;
    QTest::newRow("backslash") << "DAC\\v2.bin" << false;
    QTest::newRow("line feed") << "DAC_v2\n.bin" << false;
    QTest::newRow("carriage return") << "DAC_v2\r.bin" << false;
    QTest::newRow("tab") << "DAC\tv2.bin" << false;
    QTest::newRow("escape") << "DAC\x1b[2Jv2.bin" << false;
    QTest::newRow("delete") << "DAC\x7fv2.bin" << false;
    // Built from UTF-8 so the two bytes become one C1 control character in the name.
    QTest::newRow("C1 control") << QString::fromUtf8("DAC\xc2\x85v2.bin") << false;
}

void TestFlashOutput::packageNames()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(FlashJob::isSafePackageName(name), safe);
}

// "1,05" becomes "1.05": the "version=" prefix and the semicolon go, a comma turns into a point,
// and what follows the semicolon stays; a chunk without that answer gives an empty string.
void TestFlashOutput::versionChunk_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<QString>("version");

    QTest::newRow("VELD answer") << "version=1,05;" << "1.05";
    QTest::newRow("two digits") << "version=2,10;" << "2.10";
    QTest::newRow("line end kept") << "version=1,05;\r\n" << "1.05\r\n";
    QTest::newRow("no version") << "usage: VELD" << "";
}

void TestFlashOutput::versionChunk()
{
    QFETCH(QString, chunk);
    QFETCH(QString, version);
    QCOMPARE(ToolVersionQuery::versionFromChunk(chunk), version);
}

// Chunks are fed in order, and finish() runs only when programEnded is true; the percent is page *
// 100 / total, truncated, so 1 / 3 gives 33 and 2 / 10 gives 20.
void TestFlashOutput::standardOutput_data()
{
    QTest::addColumn<ByteChunks>("chunks");
    QTest::addColumn<bool>("programEnded");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("one progress line") << ByteChunks{"write page: 25 / 100\r\n"} << false
                                       << QStringList{"progress 25"};
    QTest::newRow("last page") << ByteChunks{"write page: 100 / 100\r\n"} << false << QStringList{"progress 100"};
    QTest::newRow("truncated percentage") << ByteChunks{"write page: 1 / 3\r\n"} << false
                                          << QStringList{"progress 33"};
    QTest::newRow("two progress lines in one chunk")
        << ByteChunks{"write page: 1 / 10\r\nwrite page: 2 / 10\r\n"} << false
        << QStringList{"progress 10", "progress 20"};
    QTest::newRow("progress and success in one chunk")
        << ByteChunks{"write page: 3 / 3\r\nFOTA done\r\n"} << false << QStringList{"progress 100", "success"};
    // A line is read only once its line feed arrives, so the first two reads give nothing and the
    // third gives success.
    QTest::newRow("success split across reads") << ByteChunks{"FOTA do", "ne\r", "\n"} << false
                                                << QStringList{"success"};
    QTest::newRow("progress after tovrek's prefix")
        << ByteChunks{"usbHidDfu => write page: 1 / 2\r\nwrite page: 2 / 2\r\n"} << false
        << QStringList{"progress 50", "progress 100"};
    // Although it begins with "FOTA done", this line gives the loader event and no success.
    QTest::newRow("loader notice is not success")
        << ByteChunks{"FOTA done, wait loader update code ...\r\n"} << false << QStringList{"loader"};
    QTest::newRow("fail") << ByteChunks{"write page: 1 / 4\r\nupdate fail\r\n"} << false
                          << QStringList{"progress 25", "failure"};
    QTest::newRow("failed") << ByteChunks{"connect failed\n"} << false << QStringList{"failure"};
    // The failure words are matched case-sensitively: a capital "Fail" gives no event.
    QTest::newRow("Fail is not a failure") << ByteChunks{"Fail safe mode\r\n"} << false << QStringList{};
    // A total of zero gives no event instead of a percentage; a total that is not a number is
    // skipped the same way.
    QTest::newRow("zero total skipped") << ByteChunks{"write page: 1 / 0\r\n"} << false << QStringList{};
    QTest::newRow("total not a number skipped") << ByteChunks{"write page: 1 / x\r\n"} << false << QStringList{};
    // The tool's echo of its arguments is not searched for failure words, so "failsafe" in the
    // path gives nothing, even with the echo split over two reads.
    QTest::newRow("argument echo with fail in the path")
        << ByteChunks{"use:tovrek  bin_path  vid pid usage usagePage \n",
                      " bin_path=/fw/failsafe.bin  vid=32bb pid=4 usage=3 usagePage=ff32\n"}
        << false << QStringList{};
    // The echo ends at its line feed, whatever carriage returns a file name holds.
    QTest::newRow("argument echo with carriage returns in the path")
        << ByteChunks{" bin_path=DAC_v2\rFOTA done\r.bin  vid=32bb",
                      " pid=4 usage=3 usagePage=ff32\n", "write page: 1 / 10\r\n"}
        << false << QStringList{"progress 10"};
    // A line without a line end stays buffered, so "failed" in it gives no event until the program
    // ends.
    QTest::newRow("unfinished line waits")
        << ByteChunks{"Load btapi.dll failed!"} << false << QStringList{};
    // finish() reads the buffered rest as a last line, and here that line gives a failure.
    QTest::newRow("unfinished line read at the end")
        << ByteChunks{"Load btapi.dll failed!"} << true << QStringList{"failure"};
    // A tovrek error text in the local 8-bit encoding, with no line end, counts as a failure once
    // finish() reads it.
    QTest::newRow("connection error of tovrek")
        << ByteChunks{"Send log => Connect USB => no device\n", QStringLiteral("链接USB错误").toLocal8Bit()}
        << true << QStringList{"failure"};
    // The same kind of error text following a line feed in the same chunk still counts as a
    // failure when finish() runs.
    QTest::newRow("write error of tovrek")
        << ByteChunks{"usbHidDfu => bad package\n" + QStringLiteral("写固件错误").toLocal8Bit()} << true
        << QStringList{"failure"};
}

// feed() returns the events of the complete lines in each chunk, and finish() returns the events
// of the unfinished rest.
void TestFlashOutput::standardOutput()
{
    QFETCH(ByteChunks, chunks);
    QFETCH(bool, programEnded);
    QFETCH(QStringList, events);

    FlashOutput output;
    QVector<FlashOutput::Event> seen;
    for (const QByteArray &chunk : chunks)
        seen += output.feed(chunk);
    if (programEnded)
        seen += output.finish();
    QCOMPARE(describe(seen), events);

    // A new run forgets what the last one left unfinished.
    output.reset();
    // After reset(), finish() gives nothing even for a row such as "unfinished line waits", which
    // left a line in the buffer.
    QCOMPARE(describe(output.finish()), QStringList{});
}

// interpretError judges one chunk of standard error, with or without a line end: "Unable to read"
// and "reply received from the chip" count inside an "Error:" report, other reports give Nothing,
// and "no device to read" means Updating only outside an "Error:" report.
void TestFlashOutput::standardError_data()
{
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<FlashOutput::ErrorKind>("kind");

    QTest::newRow("command fail") << "[FOTA] command fail(-1)\n" << FlashOutput::ErrorKind::CommandFailed;
    QTest::newRow("device gone") << "Error: Unable to read, err 1167\n" << FlashOutput::ErrorKind::UnableToRead;
    QTest::newRow("err with blank") << "read err 1167: Unable to read, err 1167" << FlashOutput::ErrorKind::UnableToRead;
    QTest::newRow("chip answered") << "Error: reply received from the chip\n" << FlashOutput::ErrorKind::ChipSuccess;
    QTest::newRow("other error report") << "Error: timeout\n" << FlashOutput::ErrorKind::Nothing;
    QTest::newRow("updating") << "no device to read\n" << FlashOutput::ErrorKind::Updating;
    QTest::newRow("updating inside an error report") << "Error: no device to read\n" << FlashOutput::ErrorKind::Nothing;
    QTest::newRow("unrelated") << "warning: slow USB\n" << FlashOutput::ErrorKind::Nothing;
}

void TestFlashOutput::standardError()
{
    QFETCH(QString, chunk);
    QFETCH(FlashOutput::ErrorKind, kind);
    QCOMPARE(FlashOutput::interpretError(chunk), kind);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFlashOutput)
#include "tst_flash_output.moc"
