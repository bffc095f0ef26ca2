// kestrel_frameshot --folder <program folder> --theme <n> [--catalogue <file.qm>] --out <file.png>
//
// Starts the window as kestrelup does, with the theme number saved in the folder's
// style.dat and the catalogue installed, and saves a picture of the frame.
#include "app/MainFrame.h"
#include "TestWindow.h"
#include "frame/QUIWidget.h"
#include "settings/AppSettings.h"
#include "settings/ProgramFolder.h"
#include "settings/Theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

int main(int argc, char **argv)
{
    // These attributes only take effect when set before the QApplication is constructed.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication application(argc, argv);
    Q_INIT_RESOURCE(kestrelup);

    QCommandLineParser parser;
    const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("program folder"), QStringLiteral("path"));
    const QCommandLineOption theme(QStringLiteral("theme"), QStringLiteral("theme number"), QStringLiteral("n"));
    const QCommandLineOption catalogue(QStringLiteral("catalogue"), QStringLiteral("catalogue"), QStringLiteral("file"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("picture"), QStringLiteral("file"));
    parser.addOptions({folder, theme, catalogue, out});
    parser.process(application);
    // --theme is not required. A missing value reads as an empty string, toInt gives 0, and theme
    // 0 is saved.
    if (!parser.isSet(folder) || !parser.isSet(out)) {
        std::fprintf(stderr, "usage: kestrel_frameshot --folder <dir> --theme <n> [--catalogue <qm>] --out <png>\n");
        return 2;
    }
    // The folder override is set before the style is saved and before the window is built, so both
    // use the given folder.
    ProgramFolder::setOverride(parser.value(folder));
    Theme::saveStyle(parser.value(theme).toInt());

    // The translator lives in main's scope, so it stays installed through exec().
    QTranslator translator;
    if (parser.isSet(catalogue)) {
        if (!translator.load(parser.value(catalogue))) {
            std::fprintf(stderr, "cannot load %s\n", qPrintable(parser.value(catalogue)));
            return 1;
        }
        QCoreApplication::installTranslator(&translator);
    }

    // Widgets built while the 14 pt font is the application font take it. The font is then
    // switched to Microsoft Yahei 10 for what is created afterwards.
    QFont font = QApplication::font();
    font.setPointSize(14);
    QApplication::setFont(font);
    auto *mainWindow = new TestWindow;
    QApplication::setFont(QFont(QStringLiteral("Microsoft Yahei"), 10));
    QApplication::setWindowIcon(QIcon(QStringLiteral("://LOGO_Norvo.ico")));
    createMainFrame(mainWindow, g_appSettings.getConfig().version)->show();

    int result = 1;
    // After 2 s the frame is grabbed and saved, and the loop quits either way. result stays 1 if
    // the save fails. The reference capture is valid because main is still inside exec().
    QTimer::singleShot(2000, &application, [&] {
        if (g_mainFrame->grab().save(parser.value(out)))
            result = 0;
        application.quit();
    });
    application.exec();
    return result;
}
