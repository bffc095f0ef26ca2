#include "settings/ProgramFolder.h"
#include "update/InstallJournal.h"
#include "update/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before the application object, or Qt ignores them: the window scales as a whole.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication application(argc, argv);
    logUpdateRecovery(recoverInterruptedUpdate());
    // The suite's name: where the folder cannot hold them, settings and downloads are
    // in the same data folder as the tool's.
    QCoreApplication::setApplicationName(QStringLiteral("kestrelup"));
    ProgramFolder::prepareDataFolder();
    MainWindow window;
    window.show();
    return application.exec();
}
