#include "app/ToolUpdate.h"

#include "app/Dialogs.h"
#include "app/MainWindow.h"
#include "release/ReleaseClient.h"
#include "release/ToolRelease.h"
#include "settings/AppSettings.h"
#include "settings/ProgramFolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QProcess>
#include <QTimer>

namespace {

// What a lookup answered (offered: the release's version, empty when none) decides.
bool takeOffer(MainWindow &window, const QString &offered)
{
    // The package manager updates an installed copy, whoever runs it: a newer release is
    // only told about, never installed over its files.
    if (!ProgramFolder::updatesAllowed()) {
        if (offered.isEmpty()) {
            qDebug() << "tool update not offered: this copy is installed, and no newer release is known";
            return false;
        }
        const QString notice = QObject::tr("kestrelup %1 已发布,请用软件包管理器安装").arg(offered);
        qDebug() << "tool update not offered: this copy is installed, the package manager updates it;" << notice;
        Dialogs::information(nullptr, QCoreApplication::translate("MainWindow", "提示"), notice);
        return false;
    }
    if (offered.isEmpty())
        return false;
    // Handing over would end a running flash with the process.
    if (window.session().isFlashing()) {
        qDebug() << "tool update not offered: a flash runs";
        return false;
    }
    // The updater replaces the files that flash and read the devices: not while anyone,
    // here or in another process, is at a device.
    if (!window.session().mayHandOver()) {
        const QString notice = QObject::tr("正在升级或读取设备,请等它完成后再更新本软件.");
        qDebug() << "tool update not offered: the machine's flash lock is held;" << notice;
        Dialogs::information(nullptr, QCoreApplication::translate("MainWindow", "提示"), notice);
        return false;
    }
    if (!window.askYesNo(QObject::tr("有新的版本,需要立即更新吗?")))
        return false;

    // The program as a path of its own: a folder with blanks or quotes still works.
    const QString program = ProgramFolder::path() + QLatin1Char('/') + ProgramFolder::executableName(QStringLiteral("update"));
    if (!QProcess::startDetached(program, QStringList())) {
        // Quitting now would leave the user with neither tool.
        qDebug() << "Failed to start" << program;
        Dialogs::information(nullptr, QCoreApplication::translate("MainWindow", "提示"),
                             QCoreApplication::translate("QObject", "无法启动升级程序,软件将正常启动."));
        return false;
    }
    qDebug() << "程序退出!";
    QCoreApplication::quit();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
}

} // namespace

bool offerToolUpdate(MainWindow &window)
{
    // The title shows the version whether or not the release check runs.
    g_appConfig = g_appSettings.getConfig();
    // Handing over would end a running flash with the process: the server is not even asked.
    if (ProgramFolder::updatesAllowed() && window.session().isFlashing()) {
        qDebug() << "tool update not offered: a flash runs";
        return false;
    }
    QString offered;
    checkNewVersion(&offered);
    return takeOffer(window, offered);
}

void offerToolUpdateLater(MainWindow &window)
{
    g_appConfig = g_appSettings.getConfig();
    // The client's network stack loads its plugins and scans the interfaces when it is
    // made: from the event loop, that stays off the window's first frame.
    QTimer::singleShot(0, &window, [&window] {
        auto *client = new ReleaseClient(&window);
        QObject::connect(client, &ReleaseClient::lookupFinished, &window, [client, &window](const LookupResult &result) {
            client->deleteLater();
            takeOffer(window, offeredToolVersion(result.answer));
        });
        // One post, as the blocking check makes.
        ReleaseRequest request = ReleaseRequest::lookup(g_appConfig.productName, g_appConfig.version);
        request.attempts = 1;
        client->start(request);
    });
}
