// Flashes that go wrong: a flashing program that ends without an outcome, one that is
// killed, a package of zero bytes, and the tool itself killed mid-flash (its record
// offers the flash again at the next start). A device unplugged halfway is in
// tst_fault_unplug, on the bench.
#include "ScopedEnvironment.h"
#include "TestProgramFolder.h"

#include "BoxTexts.h"
#include "FlashChild.h"
#include "app/Dialogs.h"
#include "WindowHelpers.h"
#include "flash/FlashRecord.h"
#include "release/HttpClass.h"
#include "settings/ProgramFolder.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

namespace {

const QString kError = QStringLiteral("升级出错,请重新插拔设备,重启软件再升级!");
const QString kNotBack = QStringLiteral("设备没有回来;下次发现它时会检查它的版本.");
const QString kAlone = QStringLiteral("设备正在自行完成升级,请勿拔出设备,直到设备重启!");
const QString kStarted = QStringLiteral("升级开始,请勿关闭软件或断开设备连接!如果发生错误,请重新插拔设备再升级.");
const QString kVeldDevice = QStringLiteral("Velmora X");

} // namespace

class TestFaultFlash : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void endsWithoutOutcome_data();
    void endsWithoutOutcome();
    void zeroBytePackage();
    void toolKilledMidFlash_data();
    void toolKilledMidFlash();
    void hostileNames_data();
    void hostileNames();
    void windowAnswersWhileTheVersionQueryHangs();
};

void TestFaultFlash::init()
{
    Dialogs::setScripted(true);
    Dialogs::takeShown();
}

void TestFaultFlash::endsWithoutOutcome_data()
{
    QTest::addColumn<QByteArray>("outcome");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("entry");  // the newest log entry

    QTest::newRow("silent, exit code 0") << QByteArray("silent") << kError << kError;
    QTest::newRow("killed halfway") << QByteArray("killed") << kError << kError;
    // The stand-in device does not restart: the flash is not confirmed.
    QTest::newRow("loader finishes, program ends") << QByteArray("loader") << kAlone + "\n" + kNotBack << kNotBack;
    QTest::newRow("device updating, program ends") << QByteArray("updating") << kAlone + "\n" + kNotBack << kNotBack;
}

void TestFaultFlash::endsWithoutOutcome()
{
    QFETCH(QByteArray, outcome);
    QFETCH(QString, box);
    QFETCH(QString, entry);

    TestProgramFolder folder;
    folder.setDevices({TestProgramFolder::veldDevice(kVeldDevice)});
    ScopedEnvironment env;
    env.set("VELD_SIM_OUTCOME", outcome);
    const QString firmware = folder.writeFile(QStringLiteral("download/Velmora X_1.06.bin"), QByteArray(9000, 'v'));

    TestWindow window;
    startLocalFlash(window, firmware);
    QVERIFY(window.isUpgrading());
    QVERIFY(QFile::exists(FlashRecord::defaultPath()));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isUpgrading(), 15000);

    QCOMPARE(boxTexts(Dialogs::takeShown()), QStringList{QStringLiteral("information:") + box});
    QCOMPARE(flowEntries(window).value(0), entry);
    QVERIFY(window.findChild<QPushButton *>(QStringLiteral("pushButton_localUpdate"))->isEnabled());
    // An outcome, even this one, is no interrupted flash: a failure's record goes, and a
    // flash left to the device stays recorded as such until its version is read.
    FlashRecord left;
    QCOMPARE(FlashRecord::read(FlashRecord::defaultPath(), left), entry == kNotBack);
    if (entry == kNotBack)
        QCOMPARE(int(left.seenEnd()), int(FlashRecord::SeenEnd::Unconfirmed));
    // The close guard lets it go.
    QVERIFY(window.close());
}

void TestFaultFlash::zeroBytePackage()
{
    TestProgramFolder folder;
    folder.setDevices({TestProgramFolder::veldDevice(kVeldDevice)});
    qputenv("VELD_SIM_ARGS_LOG", folder.filePath(QStringLiteral("veld-args.log")).toLocal8Bit());
    const QString firmware = folder.writeFile(QStringLiteral("download/Velmora X_1.06.bin"), QByteArray());

    TestWindow window;
    QFile::remove(folder.filePath(QStringLiteral("veld-args.log")));
    startLocalFlash(window, firmware);
    qunsetenv("VELD_SIM_ARGS_LOG");

    QVERIFY(!window.isUpgrading());
    QCOMPARE(boxTexts(Dialogs::takeShown()), QStringList{QStringLiteral("critical:固件文件是空的,无法升级!")});
    QCOMPARE(flowEntries(window).value(0), QStringLiteral("固件文件是空的,无法升级!"));
    QVERIFY(isRed(window, QStringLiteral("固件文件是空的")));
    // Never flashed: only the version query ran.
    QVERIFY(!readWholeFile(folder.filePath(QStringLiteral("veld-args.log"))).contains(firmware.toUtf8()));
    QVERIFY(!QFile::exists(FlashRecord::defaultPath()));
}

void TestFaultFlash::toolKilledMidFlash_data()
{
    QTest::addColumn<QString>("afterwards");  // "yes", "no", "package changed"
    QTest::addColumn<bool>("offered");
    QTest::addColumn<bool>("recordKept");

    // Flashed again and not back (the stand-in does not restart): kept, not yet confirmed.
    QTest::newRow("flashed again") << "yes" << true << true;
    QTest::newRow("declined") << "no" << true << false;
    QTest::newRow("package changed") << "package changed" << false << true;
}

void TestFaultFlash::toolKilledMidFlash()
{
    QFETCH(QString, afterwards);
    QFETCH(bool, offered);
    QFETCH(bool, recordKept);

    TestProgramFolder folder;
    folder.setDevices({TestProgramFolder::veldDevice(kVeldDevice)});
    const QString firmware = folder.writeFile(QStringLiteral("download/Velmora X_1.06.bin"), QByteArray(2 * 4096, 'v'));

    QVERIFY(adoptOrphans());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELD_SIM_DELAY_MS"), QStringLiteral("15000"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--flash-until-killed"), folder.path(), firmware});
    QVERIFY(child.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(FlashRecord::defaultPath()) || child.state() == QProcess::NotRunning,
                             30000);
    QCOMPARE(child.state(), QProcess::Running);
    // The record is written before the program starts: wait until it runs.
    QTRY_VERIFY_WITH_TIMEOUT(!flashingPrograms("VELD", static_cast<pid_t>(child.processId())).isEmpty(), 30000);
    // The tool and its flashing program both gone, as after a power cut.
    child.kill();
    QVERIFY(child.waitForFinished(10000));
    int killed = 0;
    QTRY_VERIFY_WITH_TIMEOUT((killed += killOrphans(FlashLog::RunnerName)) > 0, 5000);
    QCOMPARE(killed, 1);
    QVERIFY(QFile::exists(FlashRecord::defaultPath()));

    if (afterwards == QLatin1String("package changed"))
        folder.writeFile(QStringLiteral("download/Velmora X_1.06.bin"), QByteArray(2 * 4096, 'w'));
    Dialogs::queueAnswer(afterwards == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No);
    TestWindow window;
    // The offer waits for the window to be up.
    window.show();
    const QString interrupted = QStringLiteral("上次对 %1 的升级").arg(kVeldDevice);
    QVERIFY2(flowEntries(window).value(0).startsWith(interrupted), qPrintable(entries(window).join('|')));
    QVERIFY(isRed(window, interrupted));

    if (offered) {
        QList<Dialogs::Shown> shown;
        QTRY_VERIFY_WITH_TIMEOUT((shown += Dialogs::takeShown(), !shown.isEmpty()), 10000);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, QStringLiteral("yesno"));
        QCOMPARE(shown.first().text, QStringLiteral("上次对 %1 的升级被中断,是否用固件 %2 重新升级?")
                                         .arg(kVeldDevice, QDir::toNativeSeparators(firmware)));
    } else {
        QTest::qWait(500);
        QVERIFY(Dialogs::takeShown().isEmpty());
    }
    if (afterwards == QLatin1String("yes")) {
        QVERIFY(window.isUpgrading());
        // The program may have written its pages already (the offer waits for VELD's version).
        QVERIFY(entries(window).contains(kStarted));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isUpgrading(), 15000);
        QCOMPARE(flowEntries(window).value(0), kNotBack);
        QVERIFY(entries(window).contains(QStringLiteral("升级完毕!")));
    } else {
        QVERIFY(!window.isUpgrading());
    }
    QCOMPARE(QFile::exists(FlashRecord::defaultPath()), recordKept);
    // The record is the new flash's now, which its program told done.
    FlashRecord left;
    if (afterwards == QLatin1String("yes")) {
        QVERIFY(FlashRecord::read(FlashRecord::defaultPath(), left));
        QCOMPARE(int(left.seenEnd()), int(FlashRecord::SeenEnd::Unconfirmed));
    }
}

// A package's name reaches the flashing program as one argument: exactly the chosen
// file is flashed, or the name is refused as it is read and nothing runs. The VELD
// stand-in writes down what it was handed.
void TestFaultFlash::hostileNames_data()
{
    QTest::addColumn<QString>("programFolder");  // below the temporary folder; empty: the folder itself
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("flashed");

    QTest::newRow("blanks") << QString() << "Velmora X v2 final.bin" << true;
    QTest::newRow("a single quote") << QString() << "Velmora X_v2's.bin" << true;
    QTest::newRow("two double quotes") << QString() << "Velmora X_v1.00\"\".bin" << false;
    QTest::newRow("a backslash") << QString() << "Velmora X\\v2.bin" << false;
    QTest::newRow("a line feed") << QString() << "Velmora X_v2\n.bin" << false;
    QTest::newRow("an escape") << QString() << "Velmora X_v2\x1b[0m.bin" << false;
    QTest::newRow("program folder with a blank") << "My Tools/kestrelup" << "Velmora X_v2.bin" << true;
    QTest::newRow("program folder with a blank and a quote")
        << "My Tools/kestrel\"up" << "Velmora X_v2.bin" << true;
    QTest::newRow("program folder with a blank and a quote, quoted name")
        << "My Tools/kestrel\"up" << "Velmora X_v2\".bin" << false;
}

void TestFaultFlash::hostileNames()
{
    QFETCH(QString, programFolder);
    QFETCH(QString, name);
    QFETCH(bool, flashed);

    TestProgramFolder folder(TestProgramFolder::Everything, programFolder);
    folder.setDevices({TestProgramFolder::veldDevice(kVeldDevice)});
    const QString argsLog = folder.filePath(QStringLiteral("veld-args.log"));
    ScopedEnvironment env;
    env.set("VELD_SIM_ARGS_LOG", argsLog.toLocal8Bit());
    // The file a broken command line would have named instead.
    folder.writeFile(QStringLiteral("download/Velmora X_v1.00.bin"), QByteArray(4096, 'u'));
    const QString firmware = folder.writeFile(QStringLiteral("download/") + name, QByteArray(2 * 4096, 'v'));
    QVERIFY(QFile::exists(firmware));

    TestWindow window;
    waitForDeviceRead(window);
    // The version query ran from this program folder too.
    QCOMPARE(window.session().firmware().version, QStringLiteral("1.05"));
    QCOMPARE(QString::fromUtf8(readWholeFile(argsLog)), QStringLiteral("version a12 4007 1 ff00\n"));
    QFile::remove(argsLog);
    if (!flashed) {
        // Refused before the confirmation is asked.
        Dialogs::queueFileName(firmware);
        clickLocalUpdate(window);
        QVERIFY(!window.isUpgrading());
        const QString refusal = QStringLiteral("固件文件名含有引号、反斜杠或控制字符,未升级.请给文件改名后再升级.");
        QCOMPARE(boxTexts(Dialogs::takeShown()), QStringList{QStringLiteral("critical:") + refusal});
        QCOMPARE(flowEntries(window).value(0), refusal);
        QVERIFY(!QFile::exists(argsLog));
        QVERIFY(!QFile::exists(FlashRecord::defaultPath()));
        return;
    }
    startLocalFlash(window, firmware);
    QVERIFY(window.isUpgrading());
    QTRY_VERIFY_WITH_TIMEOUT(!window.isUpgrading(), 15000);
    QVERIFY(entries(window).contains(QStringLiteral("升级完毕!")));
    // Flashed once, exactly that file; the version queries after it are no flash.
    const QStringList runs = QString::fromUtf8(readWholeFile(argsLog)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(runs.value(0), firmware + QStringLiteral(" a12 4007 1 ff00"));
    for (const QString &run : runs.mid(1))
        QCOMPARE(run, QStringLiteral("version a12 4007 1 ff00"));
}

// The version of a VELD device comes from its flashing program; while that hangs the
// window goes on taking events (a timer, a click) and refuses to flash meanwhile.
void TestFaultFlash::windowAnswersWhileTheVersionQueryHangs()
{
    TestProgramFolder folder;
    folder.setDevices({TestProgramFolder::veldDevice(kVeldDevice)});
    ScopedEnvironment env;
    env.set("VELD_SIM_VERSION", "1,09");
    env.set("VELD_SIM_VERSION_DELAY_MS", "4000");

    TestWindow window;
    window.show();
    QVERIFY(window.session().isReadingFirmware());
    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, &timer, [&ticks] { ++ticks; });
    timer.start();
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 3000);
    // A click during the query is taken, and told to wait.
    QTest::mouseClick(button(window, "pushButton_localUpdate"), Qt::LeftButton);
    const bool stillReading = window.session().isReadingFirmware();
    const QList<Dialogs::Shown> shown = Dialogs::takeShown();
    if (stillReading) {
        QCOMPARE(boxTexts(shown), QStringList{QStringLiteral("information:正在读取设备的固件版本,请稍候再试.")});
        QVERIFY(!window.isUpgrading());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window.session().isReadingFirmware(), 30000);
    QCOMPARE(window.session().firmware().version, QStringLiteral("1.09"));
}

int main(int argc, char **argv)
{
    if (isFlashChild(argc, argv))
        return runFlashChild(argv);
    QApplication application(argc, argv);
    TestFaultFlash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fault_flash.moc"
