// A window on a 192 dpi screen (Xvfb, 2560x1600): with the high-DPI attributes set
// before the application object, as both programs do, Qt scales the window as a
// whole, so no label or button text is cut off. The window is built in a child
// process on the Xvfb display, since the attributes count only before QApplication.
// Built twice: for kestrelup's frame, and (KESTREL_DPI_UPDATER) for the updater, whose
// window class has the same name.
#include "TestProgramFolder.h"
#include "TestReleaseServer.h"

#ifdef KESTREL_DPI_UPDATER
#include "update/MainWindow.h"
#else
#include "app/MainFrame.h"
#include "TestWindow.h"
#include "frame/QUIWidget.h"
#include "settings/AppSettings.h"
#endif

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QTextDocument>
#include <QtTest>

#include <cstdio>

namespace {

const QByteArray kConfig = R"({"lang":"English","lastDir":"","productName":"NorvoUpgradeTool","theme":"","version":"1.0"})";

// Every visible label and button whose text does not fit inside it.
QStringList cutTexts(const QWidget *root)
{
    QStringList cut;
    const auto check = [&cut](const QWidget *widget, const QString &text, int margin) {
        if (!widget->isVisible() || text.isEmpty() || Qt::mightBeRichText(text))
            return;
        const QSize need = widget->fontMetrics().size(Qt::TextShowMnemonic, text);
        const QRect room = widget->contentsRect();
        if (need.width() + margin > room.width() || need.height() > room.height())
            cut << QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6")
                       .arg(widget->objectName(), text)
                       .arg(need.width() + margin).arg(need.height())
                       .arg(room.width()).arg(room.height());
    };
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->wordWrap())
            check(label, label->text(), 0);
    }
    for (const QAbstractButton *button : root->findChildren<QAbstractButton *>())
        check(button, button->text(), 4);  // the button's frame
    return cut;
}

// The child: the window on the display it was given; prints the pixel ratio and what
// is cut off.
int showWindow(int argc, char **argv)
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication application(argc, argv);

    TestProgramFolder folder;
    folder.writeConfig(kConfig);
    TestReleaseServer server;
    server.setCatalogue({{QStringLiteral("NorvoUpgradeTool"),
                          QJsonObject{{QStringLiteral("versionNumber"), QStringLiteral("1.1")},
                                      {QStringLiteral("downUrl"), QStringLiteral("{base}/packages/kestrelup-1.1.zip")},
                                      {QStringLiteral("md5Code"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                                      {QStringLiteral("describes"), QStringLiteral("Fixes for 192 dpi screens")}}}});
    if (!server.start())
        return 2;

#ifdef KESTREL_DPI_UPDATER
    MainWindow window;
    window.show();
    QWidget *shown = &window;
#else
    // As kestrelup builds its window.
    QFont font = QApplication::font();
    font.setPointSize(14);
    QApplication::setFont(font);
    auto *tool = new TestWindow;
    QApplication::setFont(QFont(QStringLiteral("Microsoft Yahei"), 10));
    QScopedPointer<QUIWidget> frame(createMainFrame(tool, g_appSettings.getConfig().version));
    frame->show();
    QWidget *shown = frame.data();
#endif
    if (!QTest::qWaitForWindowExposed(shown))
        return 3;
    QTest::qWait(300);

    std::printf("ratio %.1f\n", shown->devicePixelRatioF());
    for (const QString &line : cutTexts(shown))
        std::printf("cut %s\n", qPrintable(line));
    return 0;
}
} // namespace

class TestHighDpi : public QObject
{
    Q_OBJECT

private slots:
    void windowScalesWhole();
};

void TestHighDpi::windowScalesWhole()
{
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("2560x1600x24"), QStringLiteral("-dpi"),
                                        QStringLiteral("192"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(10000))
        QSKIP("Xvfb is not installed");
    QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine(), 20000);
    const QByteArray display = xvfb.readLine().trimmed();

    QProcess windows;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const char *name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_FONT_DPI"})
        env.remove(QString::fromLatin1(name));
    windows.setProcessEnvironment(env);
    windows.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windows.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--show-window")});
    const bool finished = windows.waitForFinished(60000);
    const QByteArray out = windows.readAllStandardOutput();
    xvfb.terminate();
    xvfb.waitForFinished(5000);

    QVERIFY(finished);
    QCOMPARE(windows.exitCode(), 0);
    // The screen's 192 dpi reached Qt: every logical pixel is two.
    QVERIFY2(out.startsWith("ratio 2.0\n"), out.constData());
    QVERIFY2(!out.contains("cut "), out.constData());
}

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--show-window") == 0)
        return showWindow(argc, argv);
    QCoreApplication application(argc, argv);
    TestHighDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_high_dpi.moc"
