// A local upgrade end to end on the bench: the window starts the real tovrek (with the
// vendor library stand-in) or the VELD stand-in and follows what they print.
#include "BenchTest.h"
#include "ScopedEnvironment.h"
#include "TestProgramFolder.h"

#include "app/Dialogs.h"
#include "flash/ToolVersionQuery.h"
#include "WindowHelpers.h"
#include "settings/AppSettings.h"
#include "settings/ConfigFile.h"
#include "settings/ProgramFolder.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

// Registering the vector type lets stopsBeforeFlashing_data hold a list of bench devices in one
// column, which QTest::addColumn requires of any type it stores.
Q_DECLARE_METATYPE(QVector<BenchDevice>)

namespace {

// The information box and log text for a finished flash; kDoneNotBack appends a second line to it,
// and tests compare whole box texts, so the two must stay distinct.
const QString kDone = QStringLiteral("升级完毕!");
// The bench device does not restart after the stand-ins' flash: the flash is not confirmed.
const QString kDoneNotBack = kDone + QStringLiteral("\n设备没有回来;下次发现它时会检查它的版本.");
// The same box text is expected for every failing tovrek row and for the VELD "fail" and "command
// fail" rows.
const QString kError = QStringLiteral("升级出错,请重新插拔设备,重启软件再升级!");

// Keeps the texts of the scripted boxes of one kind, in the order they were shown; with no match
// it returns an empty list, which callers compare against an empty QStringList.
QStringList boxTexts(const QList<Dialogs::Shown> &shown, const QString &kind)
{
    QStringList texts;
    for (const Dialogs::Shown &box : shown) {
        if (box.kind == kind)
            texts << box.text;
    }
    return texts;
}

} // namespace

// Each test builds its own program folder, bench and window, so rows share nothing but the
// scripted Dialogs mode and the global settings object.
class TestLocalUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void tovrekUpgrade_data();
    void tovrekUpgrade();
    void veldOutcomes_data();
    void veldOutcomes();
    void veldVersion();
    void missingFlashingProgram_data();
    void missingFlashingProgram();
    void stopsBeforeFlashing_data();
    void stopsBeforeFlashing();
    void fileDialogRemembersItsFolder();
};

// Scripted mode records each box so takeShown can read it back, and takes file names and answers
// from the queues the tests fill; without it the boxes would wait for a user.
void TestLocalUpgrade::init()
{
    Dialogs::setScripted(true);
}

// Each row picks the library step that fails (passed through BTAPI_SIM_FAIL), the folder holding
// the firmware, the one information box expected and whether the progress bar ever rose above
// zero.
void TestLocalUpgrade::tovrekUpgrade_data()
{
    QTest::addColumn<QByteArray>("failingStep");
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("progressMoved");

    // The folder name holds "fail": tovrek's echo of it must not end the upgrade.
    const QString folderName = QStringLiteral("failsafe");
    // With no failing step the flash completes, but the bench device never comes back, so the box
    // is kDoneNotBack rather than kDone.
    QTest::newRow("success") << QByteArray() << folderName << kDoneNotBack << true;
    // Failing at connection means nothing is written, so the bar never leaves zero.
    QTest::newRow("connection fails") << QByteArray("connect") << folderName << kError << false;
    // Failing during the update comes after some data went out, so the bar has moved before the
    // error box.
    QTest::newRow("update fails") << QByteArray("update") << folderName << kError << true;
    // tovrek refuses it on standard error alone and exits.
    QTest::newRow("path too long for the vendor library")
        << QByteArray() << QStringLiteral("固件").repeated(45) << kError << false;
}

void TestLocalUpgrade::tovrekUpgrade()
{
    QFETCH(QByteArray, failingStep);
    QFETCH(QString, folderName);
    QFETCH(QString, box);
    QFETCH(bool, progressMoved);

    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    // The vendor and product ids set below, 32bb and 4, are the ones in the DAC's list text
    // 0x32BB/0x0004.
    QVERIFY(bench.plug(BenchDevice::dac()) >= 0);
    ScopedEnvironment env;
    env.set("BTAPI_SIM_VID", "32bb");
    env.set("BTAPI_SIM_PID", "4");
    env.set("BTAPI_SIM_FAIL", failingStep);
    // The library writes its calls to this file; only the success row reads it back.
    env.set("BTAPI_SIM_LOG", folder.filePath(QStringLiteral("btapi.log")).toLocal8Bit());
    // 3 * 4096 + 10 = 12298 bytes: three whole 4096-byte blocks and a ten-byte tail.
    const QString firmware = folder.writeFile(folderName + QStringLiteral("/DAC_v2.bin"), QByteArray(3 * 4096 + 10, 'x'));

    TestWindow window;
    auto *list = window.findChild<QComboBox *>(QStringLiteral("comboBox_deviceList"));
    // Both spies are made before the flash starts so every progress value and every list rebuild
    // during the run is counted.
    QSignalSpy progress(window.findChild<QProgressBar *>(QStringLiteral("progressBar")), &QProgressBar::valueChanged);
    QSignalSpy listChanges(list, &QComboBox::currentTextChanged);
    startLocalFlash(window, firmware);

    // startLocalFlash returns while the program still runs; the wait below is what lets it finish.
    QVERIFY(window.isUpgrading());
    QCOMPARE(entries(window).value(0), QStringLiteral("升级开始,请勿关闭软件或断开设备连接!如果发生错误,请重新插拔设备再升级."));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isUpgrading(), 15000);

    const QList<Dialogs::Shown> shown = Dialogs::takeShown();
    // Every row, errors included, expects exactly one information box with the row's text.
    QCOMPARE(boxTexts(shown, QStringLiteral("information")), QStringList{box});
    // section('\n', -1) takes the text after the last newline: for kDoneNotBack that is the
    // "device not back" line, for a one-line box the whole text, so the newest flow entry must
    // match it.
    QCOMPARE(flowEntries(window).value(0), box.section(QLatin1Char('\n'), -1));
    QVERIFY(list->isEnabled());
    // moved turns true once any emitted value is above zero; values that only return to zero leave
    // it false.
    bool moved = false;
    for (const QList<QVariant> &value : qAsConst(progress))
        moved = moved || value.at(0).toInt() > 0;
    QCOMPARE(moved, progressMoved);
    // Lines that arrive together are painted once; the bar must paint again after them.
    QTRY_VERIFY(window.findChild<QProgressBar *>(QStringLiteral("progressBar"))->updatesEnabled());

    // Only the success row checks the wait notice, the rebuilt list and the library's log.
    if (box == kDoneNotBack) {
        QVERIFY(entries(window).contains(QStringLiteral("数据下载完毕,等待设备重启.....请稍候!")));
        QVERIFY(listChanges.count() >= 2);  // the list was rebuilt
        QCOMPARE(list->currentText(), QStringLiteral("DAC(0x32BB/0x0004,0xFF32,0x0003)"));
        QFile transactions(folder.filePath(QStringLiteral("btapi.log")));
        QVERIFY(transactions.open(QIODevice::ReadOnly));
        const QByteArray log = transactions.readAll();
        // The library records the ids in hex without leading zeros, matching the environment
        // values set above.
        QVERIFY(log.contains("vendor_id=0x32bb product_id=0x4"));
        // The full firmware path, including the row's folder name, must reach the library
        // unchanged.
        QVERIFY(log.contains("fota_package_filename=" + firmware.toUtf8()));
    }
}

// VELD_SIM_OUTCOME picks what the program prints; box is the one information box expected (empty:
// none), and entry is a log line that must appear (empty: the box text must not be logged).
void TestLocalUpgrade::veldOutcomes_data()
{
    QTest::addColumn<QByteArray>("outcome");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("entry");

    QTest::newRow("success") << QByteArray("success") << kDoneNotBack << kDone;
    // Once the program has ended the window is idle again and says the device goes on alone.
    QTest::newRow("loader finishes on its own")
        << QByteArray("loader") << QStringLiteral("设备正在自行完成升级,请勿拔出设备,直到设备重启!\n设备没有回来;下次发现它时会检查它的版本.")
        << QStringLiteral("固件更新中,请等待设备自动升级.....");
    QTest::newRow("fail") << QByteArray("fail") << kError << kError;
    // An error box is shown for a command failure, but its text must not appear among the log
    // entries.
    QTest::newRow("command fail") << QByteArray("command-fail") << kError << "";
    // The box shows the program's own error line as printed, trailing newline included, and that
    // text must not be logged.
    QTest::newRow("device not readable") << QByteArray("unable-to-read")
                                         << "Error: Unable to read, err 1167\n" << "";
    QTest::newRow("chip answered") << QByteArray("received") << kDoneNotBack << kDone;
    QTest::newRow("device updating, then done") << QByteArray("no-device") << kDoneNotBack
                                                << QStringLiteral("设备更新中.....请稍候!");
}

void TestLocalUpgrade::veldOutcomes()
{
    QFETCH(QByteArray, outcome);
    QFETCH(QString, box);
    QFETCH(QString, entry);

    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    // The plugged device's name, Velmora X, is also the prefix of the firmware file name below.
    QVERIFY(bench.plug(BenchDevice::veld(QStringLiteral("Velmora X"))) >= 0);
    ScopedEnvironment env;
    env.set("VELD_SIM_OUTCOME", outcome);
    env.set("VELD_SIM_ARGS_LOG", folder.filePath(QStringLiteral("veld-args.log")).toLocal8Bit());
    const QString firmware = folder.writeFile(QStringLiteral("download/Velmora X_1.06.bin"), QByteArray(9000, 'v'));

    TestWindow window;
    // The file is then written only if the flash itself starts VELD, so the open below fails when
    // it never ran.
    QFile::remove(folder.filePath(QStringLiteral("veld-args.log")));  // drop the version query's line
    startLocalFlash(window, firmware);
    QVERIFY(window.isUpgrading());

    QTRY_VERIFY_WITH_TIMEOUT(!window.isUpgrading(), 15000);
    const QList<Dialogs::Shown> shown = Dialogs::takeShown();
    // An empty box column means no information box at all, not one with empty text.
    QCOMPARE(boxTexts(shown, QStringLiteral("information")), box.isEmpty() ? QStringList{} : QStringList{box});
    // On failure the message lists every entry, newest first, joined by '|'.
    if (!entry.isEmpty())
        QVERIFY2(entries(window).contains(entry), qPrintable(entries(window).join(QLatin1Char('|'))));
    else
        QVERIFY(!entries(window).contains(box));

    QFile arguments(folder.filePath(QStringLiteral("veld-args.log")));
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    // Whatever the outcome, VELD must have been started with this argument sequence.
    QVERIFY(arguments.readAll().contains("a12 4007 1 ff00"));
}

// The version and name come from VELD when the window first reads the device; the second half
// checks that a failed read clears the version instead of leaving 1.05 in place.
void TestLocalUpgrade::veldVersion()
{
    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    QVERIFY(bench.plug(BenchDevice::veld(QStringLiteral("Velmora X"))) >= 0);
    // Asked of VELD, answered from the event loop.
    TestWindow window;
    waitForDeviceRead(window);
    QCOMPARE(window.session().firmware().version, QStringLiteral("1.05"));
    QCOMPARE(window.session().firmware().name, QStringLiteral("Velmora X"));

    ScopedEnvironment env;
    env.set("VELD_SIM_VERSION_FAIL", "1");
    // The failure variable is set after the window exists, so this explicit read is what starts
    // VELD again with it in its environment.
    window.session().readVersion();
    waitForDeviceRead(window);
    QCOMPARE(window.session().firmware().version, QString());
}

// Rows vary what the program folder holds, which files are then deleted, how the red entry begins
// and whether a critical box appears.
void TestLocalUpgrade::missingFlashingProgram_data()
{
    QTest::addColumn<int>("content");          // of the program folder
    QTest::addColumn<QStringList>("remove");   // files taken out of it
    QTest::addColumn<QString>("entry");        // the start of the red entry
    QTest::addColumn<bool>("box");

    // Used when the native program is present but fails to start; that row shows no critical box.
    const QString generic = QStringLiteral("升级发生了错误,可能是设备没正确连接或者工具路径问题.\n"
                                           "1.设备没正确连接问题请重新插拔设备再重试\n"
                                           "2.工具路径问题请安装到非中文路径并且不带空格符号的路径下面再重试.");
    // Rows compare only the start of the entry; the folder and command it names are checked
    // separately when a box is expected.
    const QString bothMissing = QStringLiteral("在 Linux 上升级缺少所需的 Windows 文件: tovrek/tovrek.exe, tovrek/btapi.dll\n");
    // Without the native pair the Windows files are looked for; they are named.
    QTest::newRow("no flashing program") << int(TestProgramFolder::WithSettingFolder) << QStringList() << bothMissing << true;
    // Removing just the native library is enough to fall back to naming both Windows files.
    QTest::newRow("vendor library missing")
        << int(TestProgramFolder::Everything) << QStringList{QStringLiteral("tovrek/libbtapi.so")} << bothMissing << true;
    // The native pair is there but the program cannot start.
    QTest::newRow("program not executable") << int(TestProgramFolder::Everything) << QStringList() << generic << false;
}

void TestLocalUpgrade::missingFlashingProgram()
{
    QFETCH(int, content);
    QFETCH(QStringList, remove);
    QFETCH(QString, entry);
    QFETCH(bool, box);

    // content selects what TestProgramFolder creates; WithSettingFolder leaves out the flashing
    // program.
    TestProgramFolder folder(content);
    for (const QString &file : qAsConst(remove))
        QVERIFY(QFile::remove(folder.filePath(file)));
    // Leaving only owner read on tovrek keeps the file in place but stops it from being run, which
    // gives the generic message.
    if (!box)
        QVERIFY(QFile::setPermissions(folder.filePath(QStringLiteral("tovrek/tovrek")), QFile::ReadOwner));
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    QVERIFY(bench.plug(BenchDevice::dac()) >= 0);
    // One byte of firmware is enough, because flashing never begins in any row.
    const QString firmware = folder.writeFile(QStringLiteral("download/DAC.bin"), "x");
    TestWindow window;
    startLocalFlash(window, firmware);

    // Told from the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isUpgrading(), 10000);
    QVERIFY2(flowEntries(window).value(0).startsWith(entry), qPrintable(flowEntries(window).value(0)));
    if (box) {
        // Where they go and the command that brings them.
        QVERIFY(flowEntries(window).value(0).contains(folder.filePath(QStringLiteral("vendor"))));
        QVERIFY(flowEntries(window).value(0).contains(QStringLiteral("kestrelup-cli vendor-files")));
    }
    // A critical box appears only for the missing-files rows.
    QCOMPARE(boxTexts(Dialogs::takeShown(), QStringLiteral("critical")).size(), box ? 1 : 0);
    auto *view = window.findChild<QTextEdit *>(QStringLiteral("textEdit_info"));
    // The first block is the newest entry, and it must be red, while the view's current colour is
    // back to black so that later entries are not red.
    const QTextBlock first = view->document()->begin();
    QCOMPARE(first.begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
    QCOMPARE(view->textColor(), QColor(Qt::black));
}

// Answers are taken in order: the first answers the confirmation, the second the model warning.
void TestLocalUpgrade::stopsBeforeFlashing_data()
{
    QTest::addColumn<QVector<BenchDevice>>("devices");
    QTest::addColumn<QString>("fileName");      // empty: the dialog is cancelled
    QTest::addColumn<QList<int>>("answers");    // confirmation, then model warning
    QTest::addColumn<QStringList>("boxes");     // kinds of the boxes shown, in order
    QTest::addColumn<QString>("boxText");       // text of the last box
    QTest::addColumn<bool>("folderStored");

    // Which questions and boxes stop a local upgrade, in which order, is the session's
    // (tst_session_flows); the window shows them and keeps the confirmed file's folder.
    const QVector<BenchDevice> dac{BenchDevice::dac(QStringLiteral("Norvo Q9Z"))};
    const QString warning = QStringLiteral("注意:选择的固件可能不是设备的升级固件,\n继续升级可能会导致错误,设备无法启动, 是否继续升级?");
    // Refusing the confirmation stops before the file is accepted, so its folder is not stored and
    // the path field stays empty.
    QTest::newRow("confirmation refused") << dac << "Q9Z_v2.bin" << QList<int>{QMessageBox::No}
                                          << QStringList{"file", "yesno"} << "确定要升级本固件吗?" << false;
    // "update.bin" does not carry the device's model, so after the confirmation a warning question
    // follows; the folder is stored because the file was already confirmed.
    QTest::newRow("unrelated file warns") << dac << "update.bin" << QList<int>{QMessageBox::Yes, QMessageBox::No}
                                          << QStringList{"file", "yesno", "question"} << warning << true;
}

void TestLocalUpgrade::stopsBeforeFlashing()
{
    QFETCH(QVector<BenchDevice>, devices);
    QFETCH(QString, fileName);
    QFETCH(QList<int>, answers);
    QFETCH(QStringList, boxes);
    QFETCH(QString, boxText);
    QFETCH(bool, folderStored);

    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    for (const BenchDevice &device : qAsConst(devices))
        QVERIFY(bench.plug(device) >= 0);
    // The config starts with no lastDir, so any lastDir found afterwards was written by this
    // click.
    folder.writeConfig("{\"version\":\"1.0\"}");
    TestWindow window;
    // An empty file name queues an empty path, which the dialog returns as a cancel.
    const QString firmware = fileName.isEmpty() ? QString() : folder.writeFile(QStringLiteral("fw/") + fileName, "x");
    // The queues are filled before the click, because the dialogs run during clickLocalUpdate and
    // take their answers from them then.
    Dialogs::queueFileName(firmware);
    for (int answer : answers)
        Dialogs::queueAnswer(QMessageBox::StandardButton(answer));
    clickLocalUpdate(window);

    QVERIFY(!window.isUpgrading());
    QCOMPARE(entries(window).size(), 1);  // only the notice
    const QList<Dialogs::Shown> shown = Dialogs::takeShown();
    QStringList kinds;
    for (const Dialogs::Shown &box : shown)
        kinds << box.kind;
    QCOMPARE(kinds, boxes);
    if (!boxText.isEmpty())
        QCOMPARE(shown.last().text, boxText);
    // The check matches the config text literally, including the space after the colon, so it
    // depends on how the file is written.
    QCOMPARE(folder.readConfig().contains("\"lastDir\": \"" + folder.filePath(QStringLiteral("fw")).toUtf8()),
             folderStored);
    // The path stays shown once the file is confirmed, even when the warning stops it.
    QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("lineEdit_filepath"))->text(),
             folderStored ? firmware : QString());
}

void TestLocalUpgrade::fileDialogRemembersItsFolder()
{
    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    QVERIFY(bench.plug(BenchDevice::dac()) >= 0);
    folder.writeConfig("{\"productName\":\"Tool\",\"version\":\"1.0\",\"lastDir\":\"\"}");
    const QString firmware = folder.writeFile(QStringLiteral("my firmware/other.bin"), "x");
    {
        TestWindow window;
        Dialogs::queueFileName(firmware);
        Dialogs::queueAnswer(QMessageBox::Yes);
        Dialogs::queueAnswer(QMessageBox::No);  // the model warning stops it
        clickLocalUpdate(window);
        // The file dialog's recorded text is the folder it opens in; with lastDir empty it opens
        // in the program folder's download directory.
        QCOMPARE(Dialogs::takeShown().value(0).text, folder.filePath(QStringLiteral("download")));

        // The second dialog opens in the folder of the confirmed file, even though the warning
        // stopped that upgrade.
        clickLocalUpdate(window);  // cancelled
        QCOMPARE(Dialogs::takeShown().value(0).text, folder.filePath(QStringLiteral("my firmware")));
    }
    // productName must survive, so storing lastDir keeps the file's other keys.
    AppConfig stored;
    QVERIFY(ConfigFile::read(ConfigFile::defaultPath(), stored));
    QCOMPARE(stored.lastDir, folder.filePath(QStringLiteral("my firmware")));
    QCOMPARE(stored.productName, QStringLiteral("Tool"));

    // The next run reads it back from the file.
    g_appSettings.setLastDir(QString());
    folder.writeConfig(QByteArray("{\"lastDir\":\"") + folder.filePath(QStringLiteral("my firmware")).toUtf8() + "\"}");
    TestWindow next;
    clickLocalUpdate(next);
    QCOMPARE(Dialogs::takeShown().value(0).text, folder.filePath(QStringLiteral("my firmware")));
}

KESTREL_BENCH_MAIN(TestLocalUpgrade, QApplication)
#include "tst_bench_local_upgrade.moc"
