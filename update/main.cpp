#include "flash/MachineLock.h"
#include "settings/ProgramFolder.h"
#include "update/InstallJournal.h"
#include "update/MainWindow.h"

#include <QApplication>
#include <QDebug>

int main(int argc, char *argv[])
{
    // Before the application object, or Qt ignores them: the window scales as a whole.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication application(argc, argv);
    // A flash or a read elsewhere runs the files an interrupted swap left: they are put
    // right at the next start of any program of the suite.
    if (MachineLock().probe().kind == MachineLock::Result::Kind::HeldElsewhere)
        qInfo() << "The machine's flash lock is held: an interrupted update is left for later";
    else
        logUpdateRecovery(recoverInterruptedUpdate());
    // The suite's name: where the folder cannot hold them, settings and downloads are
    // in the same data folder as the tool's.
    QCoreApplication::setApplicationName(QStringLiteral("kestrelup"));
    ProgramFolder::prepareDataFolder();
    MainWindow window;
    window.show();
    return application.exec();
}
