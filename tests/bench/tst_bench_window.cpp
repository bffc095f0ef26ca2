// The device row of the main window on the bench: the list at start, the version
// button and the PEQ link, with the devices behind the real hidapi.
#include "BenchTest.h"
#include "TestProgramFolder.h"
#include "TestReleaseServer.h"

#include "app/Dialogs.h"
#include "WindowHelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

Q_DECLARE_METATYPE(QVector<BenchDevice>)

namespace {

// Walks the device combo box from index 0 up and returns each item's text in that order; an empty
// box gives an empty list, which is what the row with two identical devices expects.
QStringList listed(MainWindow &window)
{
    auto *list = window.findChild<QComboBox *>(QStringLiteral("comboBox_deviceList"));
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

// True only when both the PEQ button and the spacer label beside it are not hidden; if either one
// is hidden, the link counts as not shown.
bool peqLinkShown(MainWindow &window)
{
    return !window.findChild<QPushButton *>(QStringLiteral("pushButton_url"))->isHidden()
        && !window.findChild<QWidget *>(QStringLiteral("label_space"))->isHidden();
}

} // namespace

class TestBenchWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void startUp_data();
    void startUp();
    void versionButton_data();
    void versionButton();
    void versionAfterSelection_data();
    void versionAfterSelection();
};

// QTest runs this before each test function: scripted dialogs keep any box from blocking, and the
// take clears boxes recorded by earlier functions, so each count starts from zero.
void TestBenchWindow::init()
{
    Dialogs::setScripted(true);
    Dialogs::takeShown();
}

// Each row gives the devices plugged before the window opens, the texts the device list must hold,
// whether one warning box appears and whether the PEQ link shows.
void TestBenchWindow::startUp_data()
{
    QTest::addColumn<QVector<BenchDevice>>("devices");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<bool>("peqLink");

    // The first device is the default DAC, but it reports the name "Tarnik One"; its list text
    // still comes from the ids, while the link depends on the reported name. The twin is a second
    // device of the same maker that differs only in its serial.
    BenchDevice tarnik = BenchDevice::dac();
    tarnik.nameAnswer = BenchDevice::jsonAnswer("0", QStringLiteral("Tarnik One"));
    BenchDevice twin = BenchDevice::dac(QStringLiteral("Norvo DAC"));
    twin.serial = QStringLiteral("0002");

    QTest::newRow("nothing plugged") << QVector<BenchDevice>{} << QStringList{"没有找到设备"} << false << false;
    QTest::newRow("the DAC") << QVector<BenchDevice>{BenchDevice::dac()}
                             << QStringList{"DAC(0x32BB/0x0004,0xFF32,0x0003)"} << false << false;
    QTest::newRow("model Velmora") << QVector<BenchDevice>{BenchDevice::veld()}
                                   << QStringList{"Velmora V2(0x0A12/0x4007,0xFF00,0x0001)"} << false << true;
    QTest::newRow("reported name Tarnik") << QVector<BenchDevice>{tarnik}
                                          << QStringList{"DAC(0x32BB/0x0004,0xFF32,0x0003)"} << false << true;
    // The selection handler never ran, so the link keeps its first state.
    QTest::newRow("two identical devices of the maker")
        << QVector<BenchDevice>{BenchDevice::dac(QStringLiteral("Norvo DAC")), twin} << QStringList{} << true << true;
}

// Every device is plugged before the window is built, so the window's first scan sees them all;
// the list, the link and the boxes are then checked right after construction.
void TestBenchWindow::startUp()
{
    QFETCH(QVector<BenchDevice>, devices);
    QFETCH(QStringList, list);
    QFETCH(bool, warned);
    QFETCH(bool, peqLink);

    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    // A negative slot means the bench could not plug the device.
    for (const BenchDevice &device : qAsConst(devices))
        QVERIFY(bench.plug(device) >= 0);
    TestWindow window;
    QCOMPARE(listed(window), list);
    QCOMPARE(peqLinkShown(window), peqLink);
    // The boxes recorded since init's take; the warning, when expected, must be the only one.
    const QList<Dialogs::Shown> shown = Dialogs::takeShown();
    QCOMPARE(shown.size(), warned ? 1 : 0);
    if (warned) {
        QCOMPARE(shown.at(0).kind, QStringLiteral("critical"));
        QCOMPARE(shown.at(0).title, QStringLiteral("提示"));
        QCOMPARE(shown.at(0).text, QStringLiteral("注意:检测到有多个相同ID值的设备,为防止升级错误,请先拔除再升级!"));
    }
}

void TestBenchWindow::versionButton_data()
{
    // Each row gives the version reply the device sends, the faults injected on its slot, and the
    // log entry expected after the click (empty means none).
    QTest::addColumn<QByteArray>("versionAnswer");
    QTest::addColumn<int>("faults");
    QTest::addColumn<QString>("entry");

    const QByteArray version = BenchDevice::jsonAnswer("3", QStringLiteral("V1.05"));
    // The reply "V1.05" must show as the entry "1.05"; a failed read, a failed send or a reply
    // without a version member adds no entry.
    QTest::newRow("answers") << version << 0 << "[当前固件版本:1.05]";
    QTest::newRow("read fails") << version << int(BenchDevice::FailRead) << "";
    QTest::newRow("send fails") << version << int(BenchDevice::FailSend) << "";
    QTest::newRow("no version member") << BenchDevice::jsonAnswer("0", QStringLiteral("DAC")) << 0 << "";
}

void TestBenchWindow::versionButton()
{
    QFETCH(QByteArray, versionAnswer);
    QFETCH(int, faults);
    QFETCH(QString, entry);

    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    // The answers and faults are set after the window is built, so the reading at start-up uses
    // the plug's defaults and only the button's reading sees them.
    const int slot = bench.plug(BenchDevice::dac());
    TestWindow window;
    bench.setAnswers(slot, bench.device(slot).nameAnswer, versionAnswer);
    bench.setFaults(slot, faults);
    auto *path = window.findChild<QLineEdit *>(QStringLiteral("lineEdit_filepath"));
    // A path is set first, so the check that the click empties it means something.
    path->setText(QStringLiteral("/old.bin"));

    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("pushButton_getVer")), Qt::LeftButton);
    QVERIFY(path->text().isEmpty());
    // The log already holds one entry; a successful reading puts the version line on top as a
    // second entry.
    QCOMPARE(entries(window).size(), entry.isEmpty() ? 1 : 2);
    if (!entry.isEmpty())
        QCOMPARE(entries(window).at(0), entry);
}

void TestBenchWindow::versionAfterSelection_data()
{
    QTest::addColumn<QString>("server");  // "nothing" offered, "refused" connections, an "error" answer
    QTest::addColumn<QString>("failure"); // the red entry's start; empty: none
    QTest::addColumn<QString>("box");     // what the network upgrade says

    // The box text the download button must show after any failed lookup.
    const QString notAsked = QStringLiteral("无法询问升级服务器,不知道是否有更新的固件.请检查网络连接后重新选择设备.");
    QTest::newRow("nothing offered") << "nothing" << "" << "此设备无最新的固件";
    // Nothing listens on port 9, so the connection is refused and the entry names that exact
    // address.
    QTest::newRow("server refuses connections") << "refused" << "无法询问升级服务器 http://127.0.0.1:9/" << notAsked;
    // The stand's port changes from run to run, so only the text up to the colon is fixed.
    QTest::newRow("server error answer") << "error" << "无法询问升级服务器 http://127.0.0.1:" << notAsked;
}

// Every selection tells the version, offer or not; a lookup that failed is told in red
// and never read as "nothing newer".
void TestBenchWindow::versionAfterSelection()
{
    QFETCH(QString, server);
    QFETCH(QString, failure);
    QFETCH(QString, box);

    TestProgramFolder folder;
    DeviceBench bench;
    KESTREL_REQUIRE_BENCH(bench);
    QVERIFY(bench.plug(BenchDevice::dac()) >= 0);
    // For the "error" row, the stand's catalogue answers the model "DAC" with code 500.
    TestReleaseServer stand;
    if (server == QLatin1String("error"))
        stand.setCatalogue({{QStringLiteral("DAC"), QStringLiteral(R"({"code":500,"msg":"Servers error","result":{}})")}});
    QVERIFY(stand.start());
    // The variable is set before the window is built, because the window's start-up lookup is what
    // must be refused.
    if (server == QLatin1String("refused"))
        qputenv("KESTRELUP_RELEASE_SERVER", "http://127.0.0.1:9");
    TestWindow window;
    // The version line comes after the lookup has ended either way; waiting for it (up to 15000
    // ms) means the lookup's outcome is already in the log.
    const bool ended = QTest::qWaitFor([&] { return entries(window).contains(QStringLiteral("[当前固件版本:1.05]")); }, 15000);
    // The variable is pointed back at the live stand before any check can return early, so later
    // rows never inherit port 9.
    qputenv("KESTRELUP_RELEASE_SERVER", stand.baseUrl().toLatin1());
    QVERIFY2(ended, qPrintable(entries(window).join(QLatin1Char('|'))));
    const QStringList shown = entries(window);
    const QStringList failures = shown.filter(QStringLiteral("无法询问升级服务器"));
    QCOMPARE(failures.size(), failure.isEmpty() ? 0 : 1);
    if (!failure.isEmpty()) {
        QVERIFY2(failures.at(0).startsWith(failure), qPrintable(failures.at(0)));
        QVERIFY(isRed(window, failure));
    }

    // Boxes from start-up are dropped so that only the download button's box is counted.
    Dialogs::takeShown();
    QTest::mouseClick(button(window, "btn_download"), Qt::LeftButton);
    const QList<Dialogs::Shown> boxes = Dialogs::takeShown();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).text, box);
}

KESTREL_BENCH_MAIN(TestBenchWindow, QApplication)
#include "tst_bench_window.moc"
