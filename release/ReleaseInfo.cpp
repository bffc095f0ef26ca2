/*
 * Turns a release server's answer into a ReleaseInfo record and sorts out two kinds of server
 * failure by their text. parseReleaseInfo never fails: a field that is missing or is not a string
 * comes out empty, and a missing code comes out as 0.
 */
#include "release/ReleaseInfo.h"

#include <QJsonDocument>
#include <QJsonObject>

bool ReleaseInfo::isEmpty() const
{
    // Every field must be empty and code zero. An answer of {"code":200} with no result object
    // gives empty strings but code 200, so the record is not empty.
    return fileName.isEmpty() && downUrl.isEmpty() && showNumber.isEmpty() && packageSize.isEmpty()
        && languageCode.isEmpty() && md5Code.isEmpty() && isDownVersion.isEmpty() && describes.isEmpty()
        && versionNumber.isEmpty() && productName.isEmpty() && code == 0;
}

ReleaseInfo parseReleaseInfo(const QString &answer, bool *isJson)
{
    QJsonParseError error;
    // If parsing fails, or the JSON is an array, object() gives an empty object and every field
    // below stays empty.
    const QJsonObject root = QJsonDocument::fromJson(answer.toUtf8(), &error).object();
    if (isJson)
        *isJson = error.error == QJsonParseError::NoError;
    const QJsonObject result = root.value(QStringLiteral("result")).toObject();
    // toString gives an empty string for a value that is not a string, so a packageSize sent as
    // the number 1024 comes out empty.
    const auto text = [&result](const char *key) { return result.value(QLatin1String(key)).toString(); };
    ReleaseInfo info;
    info.fileName = text("fileName");
    info.downUrl = text("downUrl");
    info.showNumber = text("showNumber");
    info.packageSize = text("packageSize");
    info.languageCode = text("languageCode");
    info.md5Code = text("md5Code");
    info.isDownVersion = text("isDownVersion");
    info.describes = text("describes");
    info.versionNumber = text("versionNumber");
    info.productName = text("productName");
    // The code is read from the top level, beside result, not from inside it.
    info.code = root.value(QStringLiteral("code")).toInt();
    return info;
}

bool isRefusedReleaseAnswer(const QString &answer)
{
    // This is a plain, case-sensitive substring match, so it finds the phrases inside JSON, HTML
    // or bare text alike.
    return answer.contains(QLatin1String("Product isn't exist")) || answer.contains(QLatin1String("Servers error"));
}

bool isServerErrorAnswer(const QString &answer)
{
    const QJsonObject root = QJsonDocument::fromJson(answer.toUtf8()).object();
    // Unlike isRefusedReleaseAnswer, this needs a JSON object whose msg equals the text exactly.
    return root.value(QStringLiteral("msg")).toString() == QLatin1String("Servers error");
}
