#pragma once

#include <QString>

// One getOtaInfo answer of the release server; the empty record means no release is offered.
struct ReleaseInfo
{
    QString fileName;
    QString downUrl;
    QString showNumber;
    QString packageSize;
    QString languageCode;
    QString md5Code;
    QString isDownVersion;
    QString describes;
    QString versionNumber;
    QString productName;
    int code = 0;

    bool isEmpty() const;
};

// The one reader of a getOtaInfo answer, for a device and for the tool alike. Anything
// that is not a JSON object with a "result" object gives the empty record; isJson,
// when given, tells whether the answer was JSON at all.
ReleaseInfo parseReleaseInfo(const QString &answer, bool *isJson = nullptr);

// The server's refusals are told apart by text, wherever they stand in the answer.
bool isRefusedReleaseAnswer(const QString &answer);

// The server tells it failed (a JSON answer whose msg is "Servers error"): it was asked,
// but said nothing about a release.
bool isServerErrorAnswer(const QString &answer);
