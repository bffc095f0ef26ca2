/*
 * Asks the release server, with one blocking form post, whether it offers a version of the tool
 * itself, using the product name and version read from the settings.
 */
#include "release/ToolRelease.h"

#include "release/HttpClass.h"
#include "release/ReleaseInfo.h"
#include "release/ReleaseServer.h"
#include "settings/AppSettings.h"

#include <QDebug>

AppConfig g_appConfig;

bool checkNewVersion(QString *offeredVersion)
{
    // The global config is reloaded on each call, so it always holds the settings of the latest
    // check.
    g_appConfig = g_appSettings.getConfig();
    const QString answer = g_httpClass.postForm(releaseLookupUrl(),
                                                releaseLookupFields(g_appConfig.productName, g_appConfig.version));
    const QString version = offeredToolVersion(answer);
    if (offeredVersion)
        *offeredVersion = version;
    return !version.isEmpty();
}

QString offeredToolVersion(const QString &answer)
{
    // An empty answer counts as no offer, not as an error for the caller.
    if (answer.isEmpty()) {
        qDebug() << "获取网络数据错误,重新获取!";
        return QString();
    }
    qDebug() << answer;
    bool isJson = false;
    const ReleaseInfo release = parseReleaseInfo(answer, &isJson);
    // An answer that is not JSON gives no version, even if it happens to contain one.
    if (!isJson) {
        qDebug() << "Failed to parse JSON data.";
        return QString();
    }
    // The server decides what is newer; any release it names is offered.
    return release.versionNumber;
}
