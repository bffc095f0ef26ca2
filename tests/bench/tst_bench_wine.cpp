// kestrelup-cli and the window on the bench where only the Windows flashing files exist: our tovrek.exe
// from the program folder, and the vendor's btapi.dll and the maker's VELD.exe (stand-ins
// cross-built with mingw-w64) brought with `vendor-files` into the user's vendor folder,
// run through wine. One prefix for the whole test: the first flash makes it.
#include "BenchTest.h"
#include "TestProgramFolder.h"
#include "TestWindow.h"

#include "app/Dialogs.h"

#include "settings/Language.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>

#include <algorithm>

// Needed so that QTest data columns can hold a BenchDevice and QFETCH can read it back.
Q_DECLARE_METATYPE(BenchDevice)

namespace {

// Translates a Chinese source text in the UpgradeSession context; with the English translator from
// initTestCase, this gives the English text the program prints.
QString windowText(const char *source)
{
    return QCoreApplication::translate("UpgradeSession", source);
}

// Creates the target's folder and removes any old target first, because QFile::copy does not
// overwrite an existing file.
bool copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to);
}

struct Result
{
    // Stays at -1 when the program did not finish within the limit or did not exit normally.
    int exitCode = -1;
    QString out;
    QString err;
    QString describe() const { return QStringLiteral("exit %1\n--- out\n%2--- err\n%3").arg(exitCode).arg(out, err); }
};

} // namespace

class TestBenchWine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void vendorFilesThenFirstFlash();
    void flash_data();
    void flash();
    void veldVersion();
    void noWine();
    void window_data();
    void window();
    void cleanup();
    void cleanupTestCase();

private:
    // Records each slot that was plugged, so cleanup can unplug it after the test function.
    int plug(const BenchDevice &device);

    Result run(const QStringList &arguments, const QProcessEnvironment &extra = QProcessEnvironment());

    TestProgramFolder m_folder;
    // The maker's files as they come from the maker, which vendor-files reads from.
    QTemporaryDir m_maker;   // the maker's Windows tool as it comes
    // One wine prefix, shared by every test function; the first flash creates it.
    QTemporaryDir m_prefix;
    DeviceBench m_bench;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    QString m_firmware;
    QVector<int> m_slots;
    // A member, so that it stays alive while installed, through every test function.
    QTranslator m_translator;
};

int TestBenchWine::plug(const BenchDevice &device)
{
    const int slot = m_bench.plug(device);
    if (slot >= 0)
        m_slots << slot;
    return slot;
}

// QTest runs this after each test function: unplugging its devices leaves the bench empty for the
// next one.
void TestBenchWine::cleanup()
{
    for (int slot : qAsConst(m_slots))
        m_bench.unplug(slot);
    m_slots.clear();
}

void TestBenchWine::initTestCase()
{
    KESTREL_REQUIRE_BENCH(m_bench);
    Q_INIT_RESOURCE(kestrelup);
    QVERIFY(Language::install(m_translator, QStringLiteral("English")));
    // The package's program folder: no native vendor files, no VELD.
    QVERIFY(QFile::remove(m_folder.filePath(QStringLiteral("tovrek/libbtapi.so"))));
    QVERIFY(QFile::remove(m_folder.filePath(QStringLiteral("VELD/VELD"))));
    // The native library and VELD have just been removed, so only the cross-built tovrek.exe
    // remains for flashing.
    QVERIFY(copyFile(QStringLiteral(MINGW_TOVREK), m_folder.filePath(QStringLiteral("tovrek/tovrek.exe"))));
    const QString program = m_folder.filePath(QStringLiteral("kestrelup-cli"));
    // The CLI needs its owner execute bit in the program folder, because QFile::copy may not keep
    // it.
    QVERIFY(copyFile(QStringLiteral(KESTREL_CLI_BIN), program));
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    m_folder.writeConfig("{\"lang\":\"English\",\"version\":\"1.0\"}");
    // Beside the three program files, the maker's folder gets an old copy of VELD.exe in a
    // subfolder and a helper.dll that holds plain text; vendor-files must report that file as
    // skipped.
    QVERIFY(copyFile(QStringLiteral(MINGW_BTAPI), m_maker.filePath(QStringLiteral("BtApi.dll"))));
    QVERIFY(copyFile(QStringLiteral(MINGW_VELD), m_maker.filePath(QStringLiteral("VELD.exe"))));
    QVERIFY(copyFile(QStringLiteral(MINGW_VELD), m_maker.filePath(QStringLiteral("old/VELD.exe"))));
    QFile notes(m_maker.filePath(QStringLiteral("helper.dll")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a library\n");
    notes.close();

    // Each entry is "NAME=value" and is split at the first '=', so a value that itself holds '='
    // stays whole.
    for (const QString &entry : m_bench.processEnvironment())
        m_env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    m_env.insert(QStringLiteral("KESTRELUP_WINEPREFIX"), m_prefix.filePath(QStringLiteral("wine")));
    m_env.insert(QStringLiteral("BTAPI_SIM_VID"), QStringLiteral("32bb"));
    m_env.insert(QStringLiteral("BTAPI_SIM_PID"), QStringLiteral("4"));
    // 3 * 4096 + 10 = 12298 bytes: three full 4096-byte blocks and a partial one.
    m_firmware = m_folder.writeFile(QStringLiteral("fw/DAC_v2.bin"), QByteArray(3 * 4096 + 10, 'x'));
}

// Stops wine's server for the shared prefix, so that no wine process is still running once the
// test case ends; the wait is capped at 10000 ms.
void TestBenchWine::cleanupTestCase()
{
    QProcess killer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), m_prefix.filePath(QStringLiteral("wine")));
    killer.setProcessEnvironment(env);
    killer.start(QStringLiteral("wineserver"), {QStringLiteral("-k")});
    killer.waitForFinished(10000);
}

Result TestBenchWine::run(const QStringList &arguments, const QProcessEnvironment &extra)
{
    // Entries of extra override those of m_env with the same name. The write channel is closed, so
    // a program that reads standard input meets its end at once. A run longer than 120000 ms
    // returns a Result with exit -1 and empty output.
    QProcess process;
    QProcessEnvironment env = m_env;
    for (const QString &name : extra.keys())
        env.insert(name, extra.value(name));
    process.setProcessEnvironment(env);
    process.start(m_folder.filePath(QStringLiteral("kestrelup-cli")), arguments);
    process.closeWriteChannel();
    Result result;
    if (!process.waitForFinished(120000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The way a user gets there: the flash says what is missing, vendor-files brings it, the
// next flash makes wine's prefix (and says so) and flashes.
void TestBenchWine::vendorFilesThenFirstFlash()
{
    // Before vendor-files has run, the flash fails with exit 1, names the missing btapi.dll and
    // points to the command that brings it.
    QVERIFY(plug(BenchDevice::dac()) >= 0);
    Result result = run({QStringLiteral("flash"), m_firmware, QStringLiteral("--yes")});
    QVERIFY2(result.exitCode == 1, qPrintable(result.describe()));
    QVERIFY2(result.err.contains(QStringLiteral("missing: tovrek/btapi.dll")), qPrintable(result.describe()));
    QVERIFY2(result.err.contains(QStringLiteral("kestrelup-cli vendor-files")), qPrintable(result.describe()));

    result = run({QStringLiteral("vendor-files"), m_maker.path()});
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    const QString vendor = m_folder.filePath(QStringLiteral("vendor"));
    const QStringList lines = result.out.trimmed().split(QLatin1Char('\n'));
    // BtApi.dll is taken twice, once for tovrek and once beside VELD.exe; the copy in old/ gives
    // no line, and helper.dll is skipped.
    QCOMPARE(lines, (QStringList{QStringLiteral("took BtApi.dll -> ") + vendor + QStringLiteral("/tovrek/btapi.dll"),
                                 QStringLiteral("took VELD.exe -> ") + vendor + QStringLiteral("/VELD/VELD.exe"),
                                 QStringLiteral("took BtApi.dll -> ") + vendor + QStringLiteral("/VELD/BtApi.dll"),
                                 QStringLiteral("skipped helper.dll: not a Windows program file")}));

    // This is the first flash through wine, so the prefix is created here.
    result = run({QStringLiteral("flash"), m_firmware, QStringLiteral("--yes")});
    QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
    // Notices and progress on standard error, the outcome on standard output.
    QVERIFY(result.err.contains(QStringLiteral("Using wine for the first time")));
    // The first-time notice must come before the progress reaches 100%.
    QVERIFY(result.err.indexOf(QStringLiteral("Using wine")) < result.err.indexOf(QStringLiteral("flash 100%")));
    QVERIFY(result.out.contains(windowText("升级完毕!")));
    // Our tovrek.exe went beside the vendor's library.
    QVERIFY(QFile::exists(vendor + QStringLiteral("/tovrek/tovrek.exe")));
}

void TestBenchWine::flash_data()
{
    QTest::addColumn<BenchDevice>("device");
    QTest::addColumn<QString>("fileName");  // the model in it; a blank too
    QTest::addColumn<QString>("setting");   // NAME=value for the stand-in
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("progress");

    const QString failed = windowText("升级出错,请重新插拔设备,重启软件再升级!");
    // A write failure comes after progress has started; a failed connection comes before any
    // progress, so it shows no progress line.
    QTest::newRow("tovrek fails writing") << BenchDevice::dac() << "DAC_v2.bin" << "BTAPI_SIM_FAIL=update" << 1 << failed << true;
    QTest::newRow("tovrek cannot connect") << BenchDevice::dac() << "DAC_v2.bin" << "BTAPI_SIM_FAIL=connect" << 1 << failed << false;
    QTest::newRow("VELD success") << BenchDevice::veld() << "Velmora V2 1.2.bin" << "" << 0 << windowText("升级完毕!") << true;
    QTest::newRow("VELD: the device is gone") << BenchDevice::veld() << "Velmora V2 1.2.bin" << "VELD_SIM_OUTCOME=unable-to-read" << 1
                                              << QStringLiteral("Unable to read, err 1167") << true;
}

// QTest runs test functions in the order they are declared, so the prefix already exists from the
// first test and no row may print the first-time notice.
void TestBenchWine::flash()
{
    QFETCH(BenchDevice, device);
    QFETCH(QString, fileName);
    QFETCH(QString, setting);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    QFETCH(bool, progress);

    QVERIFY(plug(device) >= 0);
    QProcessEnvironment extra;
    if (!setting.isEmpty())
        extra.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    const QString firmware = m_folder.writeFile(QStringLiteral("fw/") + fileName, QByteArray(3 * 4096 + 10, 'x'));
    const Result result = run({QStringLiteral("flash"), firmware, QStringLiteral("--yes")}, extra);
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.describe()));
    // A success message goes to standard output, a failure to standard error.
    QVERIFY2((exitCode == 0 ? result.out : result.err).contains(text), qPrintable(result.describe()));
    // The percentage is padded to three places, as in "flash 100%", hence the two spaces before
    // 25.
    QCOMPARE(result.err.contains(QStringLiteral("flash  25%")), progress);
    QVERIFY(!result.out.contains(QStringLiteral("Using wine")) && !result.err.contains(QStringLiteral("Using wine")));
}

void TestBenchWine::veldVersion()
{
    QVERIFY(plug(BenchDevice::veld()) >= 0);
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("VELD_SIM_VERSION"), QStringLiteral("2,10"));
    const Result result = run({QStringLiteral("version")}, extra);
    QVERIFY2(result.exitCode == 0 && result.out.contains(QStringLiteral("2.10")), qPrintable(result.describe()));
}

void TestBenchWine::noWine()
{
    QVERIFY(plug(BenchDevice::dac()) >= 0);
    QTemporaryDir emptyPath;
    QProcessEnvironment extra;
    // PATH points to an empty folder, so the CLI cannot find wine on it.
    extra.insert(QStringLiteral("PATH"), emptyPath.path());
    // With --json, the error arrives on standard output as an object with a reason code and a
    // message.
    const Result result = run({QStringLiteral("flash"), m_firmware, QStringLiteral("--yes"), QStringLiteral("--json")}, extra);
    QVERIFY2(result.exitCode == 1, qPrintable(result.describe()));
    const QJsonObject error = QJsonDocument::fromJson(result.out.toUtf8()).object().value(QStringLiteral("error")).toObject();
    QCOMPARE(error.value(QStringLiteral("reason")).toString(), QStringLiteral("wine-missing"));
    QVERIFY(error.value(QStringLiteral("message")).toString().contains(QStringLiteral("apt install wine")));
}

void TestBenchWine::window_data()
{
    QTest::addColumn<QByteArray>("failingStep");
    QTest::addColumn<QString>("box");

    // An empty failing step sets BTAPI_SIM_FAIL to an empty value, which this row expects to lead
    // to success.
    QTest::newRow("success") << QByteArray() << windowText("升级完毕!");
    QTest::newRow("write fails") << QByteArray("update") << windowText("升级出错,请重新插拔设备,重启软件再升级!");
}

// The window in this process, on the same folders: tovrek.exe through wine.
void TestBenchWine::window()
{
    QFETCH(QByteArray, failingStep);
    QFETCH(QString, box);

    QVERIFY(plug(BenchDevice::dac()) >= 0);
    // The window runs in this process, so these variables are set here, where the programs it
    // starts can take them over.
    qputenv("KESTRELUP_WINEPREFIX", m_prefix.filePath(QStringLiteral("wine")).toLocal8Bit());
    qputenv("BTAPI_SIM_FAIL", failingStep);
    Dialogs::setScripted(true);
    TestWindow window;
    QSignalSpy progress(window.findChild<QProgressBar *>(QStringLiteral("progressBar")), &QProgressBar::valueChanged);
    // The scripted dialogs hand back the queued file name to the file dialog and the queued Yes to
    // the confirmation box.
    Dialogs::queueFileName(m_firmware);
    Dialogs::queueAnswer(QMessageBox::Yes);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("pushButton_localUpdate")), Qt::LeftButton);
    // Waits up to 30000 ms for the flash through wine to finish, whether it succeeds or fails.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isUpgrading(), 30000);
    // Unset here so that the failure does not carry over into any later test function.
    qunsetenv("BTAPI_SIM_FAIL");

    QStringList boxes;
    for (const Dialogs::Shown &shown : Dialogs::takeShown())
        boxes << shown.text;
    // (A success box also says that the device has not come back yet: the bench's does not.)
    QVERIFY2(std::any_of(boxes.cbegin(), boxes.cend(), [&box](const QString &text) { return text.startsWith(box); }),
             qPrintable(boxes.join(QLatin1Char('|'))));
    // The progress bar must have moved at least once, even in the row where writing fails.
    QVERIFY(progress.count() > 0);
    // The same text as the box must also appear in the log.
    QVERIFY(logEntries(window.findChild<QTextEdit *>(QStringLiteral("textEdit_info"))).contains(box));
}

KESTREL_BENCH_MAIN(TestBenchWine, QApplication)
#include "tst_bench_wine.moc"
