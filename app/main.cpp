#include "app/MainFrame.h"
#include "app/MainWindow.h"
#include "app/ToolUpdate.h"
#include "frame/QUIWidget.h"
#include "release/ToolRelease.h"
#include "session/HardwarePorts.h"
#include "settings/LogFile.h"
#include "settings/ProgramFolder.h"
#include "settings/Theme.h"
#include "update/InstallJournal.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char **argv)
{
    // Qt reads these only before the application object exists: the whole window
    // then scales with the screen instead of just its fonts.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    // The window draws no OpenGL, yet on X11 Qt loads the graphics driver for it before
    // the first frame (about 35 ms of a 90 ms start here). The variable is read as the
    // first window is made; the programs the tool starts later get the user's back.
    const bool skipGlx = !qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION");
    if (skipGlx)
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication application(argc, argv);
    const InstallJournal::Recovery recovery = recoverInterruptedUpdate();
    ProgramFolder::prepareDataFolder();
    initLogFile();
    // The program's own resources come from a library.
    Q_INIT_RESOURCE(kestrelup);

    // The window is built in its font and theme: set after it, each restyled and laid
    // out every widget again.
    QApplication::setFont(QFont(QStringLiteral("Microsoft Yahei"), 10));
    Theme::apply(Theme::readSavedStyle());

    // Outlives the window: the application deletes it as it goes.
    auto *ports = new HardwarePorts(&application);
    auto *mainWindow = new MainWindow(*ports, nullptr);
    // What the window wrote while it was built stays out of the file.
    qInstallMessageHandler(outputMessage);
    logUpdateRecovery(recovery);

    // The window shows first; the tool's own release check answers from the event loop.
    offerToolUpdateLater(*mainWindow);

    QApplication::setWindowIcon(QIcon(QStringLiteral("://LOGO_Norvo.ico")));

    createMainFrame(mainWindow, g_appConfig.version);
    g_mainFrame->show();
    if (skipGlx)
        qunsetenv("QT_XCB_GL_INTEGRATION");
    return application.exec();
}
