// The main window on the bench: operation log, busy state, close guard, the reboot
// button, the PEQ link and the refresh after hot-plug notifications. The list at start
// and the version button are in tst_bench_window.
#include "BenchTest.h"
#include "ScopedEnvironment.h"
#include "TestProgramFolder.h"

#include "app/Dialogs.h"
#include "WindowHelpers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

// Registering BenchDevice lets peqLink_data hold a whole device in one column.
Q_DECLARE_METATYPE(BenchDevice)

namespace {

QTextEdit *logView(MainWindow &window)
{
    return window.findChild<QTextEdit *>(QStringLiteral("textEdit_info"));
}

QComboBox *deviceList(MainWindow &window)
{
    return window.findChild<QComboBox *>(QStringLiteral("comboBox_deviceList"));
}

// Walks blocks from the newest entry down and returns the colour of the first fragment in the
// first block containing text; with no match it returns an invalid QColor, which equals neither
// red nor black.
QColor colourOf(MainWindow &window, const QString &text)
{
    for (QTextBlock block = logView(window)->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().contains(text))
            return block.begin().fragment().charFormat().foreground().color();
    }
    return QColor();
}

// With the default connection and the window in this thread, the call runs at once, so the entry
// exists on return; a misspelt name makes invokeMethod return false, and that result is ignored
// here.
void log(MainWindow &window, const QString &text)
{
    QMetaObject::invokeMethod(&window, "insertStringToFirstLine", Q_ARG(QString, text));
}

// isHidden is used rather than isVisible, so the result does not depend on the test window being
// shown on screen; the button and the spacer must both be shown.
bool peqLinkShown(MainWindow &window)
{
    return !window.findChild<QPushButton *>(QStringLiteral("pushButton_url"))->isHidden()
        && !window.findChild<QWidget *>(QStringLiteral("label_space"))->isHidden();
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void logIsNewestFirstInTheCallersColour();
    void busyState();
    void closeGuard_data();
    void closeGuard();
    void rebootButton();
    void peqLink_data();
    void peqLink();
    void burstOfNotificationsGivesOneRefresh();
    void languageChangeRewritesTheNotice();
};

void TestMainWindow::init()
{
    Dialogs::setScripted(true);
}

// At start the log holds only the notice: one entry of four lines, hence three newlines.
void TestMainWindow::logIsNewestFirstInTheCallersColour()
{
    TestProgramFolder folder;
    DeviceBench bench;  // nothing plugged: the machine's own devices stay out of sight
    KESTREL_REQUIRE_BENCH(bench);
    TestWindow window;
    QCOMPARE(entries(window).size(), 1);
    QVERIFY(entries(window).at(0).startsWith(QStringLiteral("升级注意:\n1.USB")));
    QCOMPARE(entries(window).at(0).count(QLatin1Char('\n')), 3);

    // After clearing, the single entry is the whole text, and the anchored pattern shows each
    // entry is a bracketed hh:mm:ss time followed directly by the text.
    logView(window)->clear();
    log(window, QStringLiteral("oldest"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]oldest$"))
                .match(logView(window)->toPlainText())
                .hasMatch());

    // An entry takes the view's colour at the moment it is logged, so only "middle" is red;
    // entries lists them newest first.
    logView(window)->setTextColor(Qt::red);
    log(window, QStringLiteral("middle"));
    logView(window)->setTextColor(Qt::black);
    log(window, QStringLiteral("newest"));

    QCOMPARE(entries(window), (QStringList{"newest", "middle", "oldest"}));
    QCOMPARE(colourOf(window, QStringLiteral("middle")), QColor(Qt::red));
    QCOMPARE(colourOf(window, QStringLiteral("newest")), QColor(Qt::black));
    QCOMPARE(colourOf(window, QStringLiteral("oldest")), QColor(Qt::black));
}

// setControlsEnabled toggles the six named controls, leaves the link button and path field usable,
// and resets the bar to zero in both directions.
void TestMainWindow::busyState()
{
    TestProgramFolder folder;
    DeviceBench bench;  // nothing plugged: the machine's own devices stay out of sight
    KESTREL_REQUIRE_BENCH(bench);
    TestWindow window;
    const QStringList controls{"comboBox_deviceList", "pushButton_getVer", "pushButton_reboot",
                               "pushButton_localUpdate", "btn_download", "comboBox_lang"};
    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("progressBar"));
    bar->setValue(40);

    window.setControlsEnabled(false);
    for (const QString &name : controls)
        QVERIFY2(!window.findChild<QWidget *>(name)->isEnabled(), qPrintable(name));
    QVERIFY(window.findChild<QPushButton *>(QStringLiteral("pushButton_url"))->isEnabled());
    QVERIFY(window.findChild<QLineEdit *>(QStringLiteral("lineEdit_filepath"))->isEnabled());
    QCOMPARE(bar->value(), 0);

    bar->setValue(70);
    window.setControlsEnabled(true);
    for (const QString &name : controls)
        QVERIFY2(window.findChild<QWidget *>(name)->isEnabled(), qPrintable(name));
    QCOMPARE(bar->value(), 0);
}

// A close should succeed only while idle; during a flash it is refused, even once the device has
// dropped out of the list.
void TestMainWindow::closeGuard_data()
{
    QTest::addColumn<bool>("flashing");
    QTest::addColumn<bool>("unplugged");
    QTest::addColumn<bool>("closes");

    QTest::newRow("idle") << false << false << true;
    QTest::newRow("flashing a listed device") << true << false << false;
    // The program still writes (or waits for) the device: closing would cut it off.
    QTest::newRow("flashing, device gone from the list") << true << true << false;
}

void TestMainWindow::closeGuard()
{
    QFETCH(bool, flashing);
    QFETCH(bool, unplugged);
    QFETCH(bool, closes);

    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    const int slot = bench.plug(BenchDevice::veld(QStringLiteral("Velmora X")));
    QVERIFY(slot >= 0);
    ScopedEnvironment env;
    // The 400 ms delay keeps VELD running long enough for the close event to arrive mid-flash.
    env.set("VELD_SIM_DELAY_MS", "400");
    const QString firmware = folder.writeFile(QStringLiteral("download/Velmora X_1.06.bin"), QByteArray(9000, 'v'));
    TestWindow window;
    if (flashing) {
        startLocalFlash(window, firmware);
        QVERIFY(window.isUpgrading());
    }
    if (unplugged) {
        QVERIFY(bench.unplug(slot));
        QTRY_COMPARE_WITH_TIMEOUT(deviceList(window)->currentText(), QStringLiteral("没有找到设备"), 5000);
    }
    // Boxes from the flash start are discarded, so only the close guard's box is counted below.
    Dialogs::takeShown();

    // The event is sent directly, and a QCloseEvent starts out accepted, so closes is true only if
    // the handler leaves it accepted.
    QCloseEvent event;
    QApplication::sendEvent(&window, &event);
    QCOMPARE(event.isAccepted(), closes);
    const QList<Dialogs::Shown> shown = Dialogs::takeShown();
    QCOMPARE(shown.size(), closes ? 0 : 1);
    if (!closes)
        QCOMPARE(shown.at(0).text, QStringLiteral("正在升级中,请勿关闭软件!"));
    // Refusing the close leaves the flash running; it is not cancelled.
    QCOMPARE(window.isUpgrading(), flashing);
}

void TestMainWindow::rebootButton()
{
    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    const int slot = bench.plug(BenchDevice::dac());
    QVERIFY(slot >= 0);
    // The node name is the last part of the device path, and sent reports are prefixed with it.
    const QString node = QFileInfo(bench.devicePath(slot)).fileName();
    TestWindow window;
    bench.clearSentReports();
    QSignalSpy reboots(&bench, &DeviceBench::rebootRequested);

    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("pushButton_reboot")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(reboots.count(), 1, 5000);
    const QStringList sent = bench.sentReports();
    QCOMPARE(sent.size(), 1);
    // The reboot is exactly one report to this node, and it is not logged.
    QVERIFY2(sent.at(0).startsWith(node + QStringLiteral(": 05 0A 00 00 10 00 00 00")), qPrintable(sent.at(0)));
    QCOMPARE(entries(window).size(), 1);  // nothing logged
}

// The link shows for the Velmora and Sorvik models and for a device whose reported name is Tarnik;
// the lower-case row shows the name match is case-sensitive.
void TestMainWindow::peqLink_data()
{
    QTest::addColumn<BenchDevice>("device");
    QTest::addColumn<bool>("shown");

    BenchDevice tarnik = BenchDevice::dac();
    tarnik.nameAnswer = BenchDevice::jsonAnswer("0", QStringLiteral("Tarnik One"));
    QTest::newRow("model Velmora") << BenchDevice::veld(QStringLiteral("Velmora V2")) << true;
    QTest::newRow("model Sorvik") << BenchDevice::veld(QStringLiteral("Sorvik"), 0x1243) << true;
    QTest::newRow("other model") << BenchDevice::dac() << false;
    QTest::newRow("reported name Tarnik") << tarnik << true;
    QTest::newRow("case matters") << BenchDevice::veld(QStringLiteral("velmora")) << false;
}

void TestMainWindow::peqLink()
{
    QFETCH(BenchDevice, device);
    QFETCH(bool, shown);

    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    QVERIFY(bench.plug(device) >= 0);
    TestWindow window;
    QCOMPARE(peqLinkShown(window), shown);

    if (shown) {
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("pushButton_url")), Qt::LeftButton);
        const QList<Dialogs::Shown> opened = Dialogs::takeShown();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0).kind, QStringLiteral("url"));
        // The opened address is exactly MainWindow::PeqToolUrl, and it uses https.
        QCOMPARE(opened.at(0).text, QString::fromLatin1(MainWindow::PeqToolUrl));
        QVERIFY(opened.at(0).text.startsWith(QStringLiteral("https://")));
    }
}

// Three manual notifications plus the bench's own add events must collapse into one refresh, made
// after a delay.
void TestMainWindow::burstOfNotificationsGivesOneRefresh()
{
    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    TestWindow window;
    auto *notifier = window.findChild<DeviceNotifier *>();
    QVERIFY(notifier);
    QSignalSpy listChanges(deviceList(window), &QComboBox::currentTextChanged);

    // Plugging one device raises several notifications within the second; the bench's
    // own add events join the ones sent here.
    emit notifier->deviceChanged();
    const int dac = bench.plug(BenchDevice::dac());
    QVERIFY(dac >= 0);
    emit notifier->deviceChanged();
    emit notifier->deviceChanged();
    // The schedule is made straight from the emit, before the event loop runs.
    QVERIFY(window.isRefreshPending());
    QTest::qWait(500);
    QCOMPARE(listChanges.count(), 0);  // not before the second has passed

    QTRY_VERIFY_WITH_TIMEOUT(!window.isRefreshPending(), 3000);
    // The extra 1200 ms would catch a second, late refresh, which would raise the count above two.
    QTest::qWait(1200);
    // One refresh: the list is cleared once and filled once, with the device seen.
    QCOMPARE(listChanges.count(), 2);
    QCOMPARE(deviceList(window)->currentText(), QStringLiteral("DAC(0x32BB/0x0004,0xFF32,0x0003)"));

    // A notification after the refresh schedules a new one, duplicates included. The
    // refresh the bench's own events bring is let pass first.
    BenchDevice twin = BenchDevice::dac(QStringLiteral("Norvo A"));
    // Three devices' events at once overflow the monitor's socket: let the loop read
    // them in between.
    QVERIFY(bench.unplug(dac));
    // Unplugging the DAC and plugging two twins that differ only in serial leaves two devices with
    // the same ids.
    QTest::qWait(200);
    QVERIFY(bench.plug(twin) >= 0);
    QTest::qWait(200);
    twin.serial = QStringLiteral("0002");
    QVERIFY(bench.plug(twin) >= 0);
    QTest::qWait(500);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isRefreshPending(), 3000);
    // Drops the duplicate warning from the refresh the bench events caused, so the one counted
    // below comes from the manual notification.
    Dialogs::takeShown();
    emit notifier->deviceChanged();
    QVERIFY(window.isRefreshPending());
    QTRY_VERIFY_WITH_TIMEOUT(!window.isRefreshPending(), 3000);
    // With duplicates present the list stays empty and the warning is shown again.
    QCOMPARE(deviceList(window)->count(), 0);
    QCOMPARE(Dialogs::takeShown().size(), 1);
}

// Changing the language replaces the whole log with the notice alone, dropping earlier entries;
// the notice at index 1 still starts with the same heading.
void TestMainWindow::languageChangeRewritesTheNotice()
{
    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    TestWindow window;
    log(window, QStringLiteral("something"));
    QCOMPARE(entries(window).size(), 2);

    window.findChild<QComboBox *>(QStringLiteral("comboBox_lang"))->setCurrentIndex(1);
    QCOMPARE(entries(window).size(), 1);
    QVERIFY(entries(window).at(0).startsWith(QStringLiteral("升级注意:")));
}

KESTREL_BENCH_MAIN(TestMainWindow, QApplication)
#include "tst_bench_mainwindow.moc"
