// The thirteen compiled-in themes and the icon font: every sheet parses, names only
// images that exist and carries its colours where the programs read them.
#include "TestProgramFolder.h"

#include "app/Dialogs.h"
#include "app/MainFrame.h"
#include "TestWindow.h"
#include "frame/IconHelper.h"
#include "frame/QUIWidget.h"
#include "settings/Theme.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

namespace {

// Filled by collectWarnings and cleared at the start of each applyAndCollect run.
QStringList s_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Debug and info messages are ignored. Any other message type is recorded and counts as a
    // failure where the test expects an empty list.
    if (type != QtDebugMsg && type != QtInfoMsg)
        s_warnings << message;
}

QString readSheet(const QString &resource)
{
    QFile file(resource);
    // A missing resource yields an empty string, so the checks that follow fail instead of
    // crashing.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Counts the restyling a widget receives.
class StyleChanges : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++count;
        // Returning false lets the event reach the widget unchanged; the filter only counts.
        return false;
    }
};

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sheet_data();
    void sheet();
    void brokenSheetIsNoticed();
    void unknownNumberChoosesBlue_data();
    void unknownNumberChoosesBlue();
    void glyphSizesStayPerWidget();

private:
    void applyAndCollect(const std::function<void()> &apply);

    TestProgramFolder *m_folder = nullptr;
    QUIWidget *m_frame = nullptr;
};

void TestTheme::initTestCase()
{
    Dialogs::setScripted(true);
    m_folder = new TestProgramFolder;
    m_folder->setDevices({TestProgramFolder::tovrekDevice(QStringLiteral("DAC"))});
    // A real, shown frame supplies the widgets whose polishing applyAndCollect forces.
    m_frame = createMainFrame(new TestWindow, QStringLiteral("1.0"));
    m_frame->show();
    // Waiting for exposure makes the later repaint actually paint, so warnings raised while
    // painting are caught.
    QVERIFY(QTest::qWaitForWindowExposed(m_frame));
}

void TestTheme::cleanupTestCase()
{
    delete m_frame;
    // The global is cleared with the frame it pointed to, before the folder is deleted.
    g_mainFrame = nullptr;
    delete m_folder;
}

void TestTheme::applyAndCollect(const std::function<void()> &apply)
{
    s_warnings.clear();
    // The previous handler is saved and restored at the end. Everything emitted during apply,
    // polishing, repainting and event processing is therefore collected.
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    apply();
    // Every widget of the frame and the main window is polished with the new sheet.
    const QList<QWidget *> widgets = m_frame->findChildren<QWidget *>();
    // Forcing every child to polish makes each widget's rules get evaluated while the handler is
    // still installed.
    for (QWidget *widget : widgets)
        widget->ensurePolished();
    m_frame->repaint();
    // Pending events are delivered before the handler is restored, so messages they cause are
    // still recorded.
    QCoreApplication::processEvents();
    qInstallMessageHandler(previous);
}

void TestTheme::sheet_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QString>("palette");
    QTest::addColumn<QString>("text");

    // Columns: the theme number, the resource it maps to, the expected window colour and the
    // expected text colour.
    QTest::newRow("silvery") << 0 << ":/qss/silvery.css" << "#F5F5F5" << "#000000";
    QTest::newRow("blue") << 1 << ":/qss/blue.css" << "#CFDDEE" << "#324C6C";
    QTest::newRow("light blue") << 2 << ":/qss/lightblue.css" << "#EAF7FF" << "#386487";
    QTest::newRow("dark blue") << 3 << ":/qss/darkblue.css" << "#0E1A32" << "#7AAFE3";
    QTest::newRow("gray") << 4 << ":/qss/gray.css" << "#F0F0F0" << "#000000";
    QTest::newRow("light gray") << 5 << ":/qss/lightgray.css" << "#F0F0F0" << "#6F6F6F";
    QTest::newRow("dark gray") << 6 << ":/qss/darkgray.css" << "#EBECF0" << "#5D5C6C";
    QTest::newRow("black") << 7 << ":/qss/black.css" << "#464646" << "#949698";
    QTest::newRow("light black") << 8 << ":/qss/lightblack.css" << "#616F76" << "#949698";
    QTest::newRow("deep black") << 9 << ":/qss/darkblack.css" << "#1F2026" << "#949698";
    QTest::newRow("PS black") << 10 << ":/qss/psblack.css" << "#444444" << "#949698";
    QTest::newRow("flat black") << 11 << ":/qss/flatblack.css" << "#2E2F30" << "#BEC0C2";
    QTest::newRow("flat white") << 12 << ":/qss/flatwhite.css" << "#FFFFFF" << "#57595B";
}

void TestTheme::sheet()
{
    QFETCH(int, style);
    QFETCH(QString, resource);
    QFETCH(QString, palette);
    QFETCH(QString, text);

    QCOMPARE(Theme::sheetResource(style), resource);
    const QString sheet = readSheet(resource);
    // The palette colour is the seven characters "#RRGGBB" starting at offset 20 of each sheet.
    QCOMPARE(sheet.mid(20, 7), palette);
    QCOMPARE(Theme::paletteColour(sheet), palette);
    QCOMPARE(Theme::textColour(sheet), text);

    // The frame is styled by its names, and each theme has its own 18 images.
    for (const char *name : {"[form=\"true\"]", "#widget_title", "#lab_Title", "#widget_menu", "#btnMenu",
                             "#btnMenu_Min", "#btnMenu_Max", "#btnMenu_Close"})
        QVERIFY2(sheet.contains(QLatin1String(name)), name);
    // Dropping ".css" gives the image folder. For example, ":/qss/blue.css" becomes ":/qss/blue".
    const QString folder = resource.chopped(4);
    QStringList named;
    // Captures the path between the parentheses of every url(...).
    static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    for (auto it = url.globalMatch(sheet); it.hasNext();) {
        const QString image = it.next().captured(1);
        QVERIFY2(image.startsWith(folder + QLatin1Char('/')), qPrintable(image));
        QVERIFY2(QFile::exists(image), qPrintable(image));
        named << image;
    }
    // One image may be referenced by several rules, so only distinct paths are counted.
    named.removeDuplicates();
    QCOMPARE(named.size(), 18);
    // The folder holds exactly the 18 referenced files, so no image goes unused.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 18);

    // From no sheet: a theme already applied is not applied again, and this one must be
    // parsed here.
    qApp->setStyleSheet(QString());
    bool applied = false;
    // The sheet was cleared just before, so apply must really set and parse this theme and report
    // success.
    applyAndCollect([&] { applied = Theme::apply(style); });
    QVERIFY(applied);
    QCOMPARE(s_warnings, QStringList());
    // The application's sheet is the resource text exactly, with nothing added.
    QCOMPARE(qApp->styleSheet(), sheet);
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(palette));

    // The same theme again restyles nothing: the frame's start-up relies on it.
    StyleChanges changes;
    // Only the frame itself is watched, not its children.
    m_frame->installEventFilter(&changes);
    QVERIFY(Theme::apply(style));
    m_frame->removeEventFilter(&changes);
    QCOMPARE(changes.count, 0);
}

// The parse check above would pass vacuously if Qt stayed quiet about bad sheets.
void TestTheme::brokenSheetIsNoticed()
{
    // The missing closing brace must produce at least one warning.
    applyAndCollect([] { qApp->setStyleSheet(QStringLiteral("QPushButton{color:#000000;")); });
    QVERIFY(!s_warnings.isEmpty());
    // Restores a valid theme so later tests do not start from the broken sheet.
    Theme::applySilvery();
}

void TestTheme::unknownNumberChoosesBlue_data()
{
    QTest::addColumn<int>("style");
    // 13 is one past the last theme number.
    QTest::newRow("13") << 13;
    QTest::newRow("-1") << -1;
    QTest::newRow("large") << 100000;
}

void TestTheme::unknownNumberChoosesBlue()
{
    QFETCH(int, style);
    QCOMPARE(Theme::sheetResource(style), QStringLiteral(":/qss/blue.css"));
    QVERIFY(Theme::apply(style));
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(QStringLiteral("#CFDDEE")));
}

void TestTheme::glyphSizesStayPerWidget()
{
    QLabel label;
    QPushButton button;
    IconHelper::Instance()->setIcon(&label, QChar(0xF001), 11);
    IconHelper::Instance()->setIcon(&button, QChar(0xF00D), 9);
    // Instance returns the same object on every call.
    QCOMPARE(IconHelper::Instance(), IconHelper::Instance());
    // Each widget keeps its own size: setting 9 on the button leaves the label at 11.
    QCOMPARE(label.font().pointSize(), 11);
    QCOMPARE(button.font().pointSize(), 9);
    QCOMPARE(label.font().family(), QStringLiteral("FontAwesome"));
    QCOMPARE(label.text(), QString(QChar(0xF001)));
    QCOMPARE(button.text(), QString(QChar(0xF00D)));
}

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
