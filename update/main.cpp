#include "update/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before the application object, or Qt ignores them: the window scales as a whole.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication application(argc, argv);
    MainWindow window;
    window.show();
    return application.exec();
}
