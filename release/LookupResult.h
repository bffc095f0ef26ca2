#pragma once

#include <QMetaType>
#include <QString>

// What a lookup got: the server's answer text, empty when no attempt got one; then
// failure tells why the last attempt got none (the network's own words, or the HTTP
// status), and url where it was asked.
struct LookupResult
{
    LookupResult() = default;
    // An answer that arrived.
    LookupResult(const QString &answer)
        : answer(answer)
    {
    }
    LookupResult(const QString &answer, int attempts, const QString &failure, const QString &url)
        : answer(answer)
        , attempts(attempts)
        , failure(failure)
        , url(url)
    {
    }

    QString answer;
    int attempts = 0;
    QString failure;
    QString url;
};
Q_DECLARE_METATYPE(LookupResult)
