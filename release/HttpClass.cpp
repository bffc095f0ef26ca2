/*
 * Posts a url-encoded form and returns the server's answer text. The static helpers for the form
 * body, the request, the answer and the failure reason are shared with ReleaseClient, which posts
 * without waiting. postForm blocks in a local event loop until its reply finishes. The transfer
 * time-out sits in an atomic, so other threads can read it while the GUI thread sets it.
 */
#include "release/HttpClass.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

// The single shared instance, made visible to other files through the extern in the header.
HttpClass g_httpClass;

HttpClass::HttpClass(QObject *parent)
    : QObject(parent)
{
}

QByteArray HttpClass::encodeForm(const QMap<QString, QString> &fields)
{
    QByteArray body;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        qDebug() << it.key() << it.value();
        // Blanks become %20, never '+': the server decodes strictly.
        const QByteArray value = QUrl::toPercentEncoding(it.value(), QByteArray(), QByteArray());
        // Each pair ends in '&', and the chop below removes the last one; with no fields the body
        // stays empty. Keys go in unencoded and in QMap's sorted order, so {a: "x y", b: "1"}
        // gives "a=x%20y&b=1".
        body += QStringLiteral("%1=%2&").arg(it.key(), QString::fromLatin1(value)).toUtf8();
    }
    body.chop(1);
    return body;
}

QNetworkRequest HttpClass::formRequest(const QString &url, int transferTimeoutMs)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    // Zero or a negative value leaves Qt's default transfer time-out in place.
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    return request;
}

QString HttpClass::takeAnswer(QNetworkReply *reply)
{
    QString result;
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "Network error:" << reply->errorString();
    } else {
        const QByteArray body = reply->readAll();
        // An empty body leaves the result empty, just as an error does, so callers use failureOf
        // to tell the two apart.
        if (!body.isEmpty())
            result = QString::fromUtf8(body);
        qDebug() << "Response:" << body;
    }
    return result;
}

QString HttpClass::failureOf(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is checked before the error, so a 404 reads "HTTP 404" rather than Qt's own text.
    // A server that was never reached gives no valid status and falls through to the switch.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        return QStringLiteral("HTTP %1").arg(status.toInt());
    switch (reply->error()) {
    case QNetworkReply::NoError:
        // No error and a 2xx status means the body was empty.
        return QStringLiteral("empty answer");
    // Qt aborts a post whose transfer time-out passed; nothing else aborts one that is still heard.
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return QStringLiteral("no answer in time");
    default:
        return reply->errorString();
    }
}

QString HttpClass::postForm(QString url, QMap<QString, QString> fields)
{
    QString result;
    auto *manager = new QNetworkAccessManager;
    QNetworkReply *reply = manager->post(formRequest(url, transferTimeout()), encodeForm(fields));
    QEventLoop loop;
    // Capturing by reference is sound because loop.exec below does not return until this lambda
    // has run.
    connect(reply, &QNetworkReply::finished, &loop, [&] {
        result = takeAnswer(reply);
        reply->deleteLater();
        loop.quit();
    });
    // User input is held back so the interface cannot be re-entered during the wait, while network
    // and timer events still run.
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    qDebug() << "release manage";
    delete manager;
    qDebug() << "exit strResponse=" << result;
    return result;
}

void HttpClass::setTransferTimeout(int ms)
{
    // Relaxed ordering is enough because the value is a lone int and nothing else is published
    // with it.
    m_transferTimeout.storeRelaxed(ms);
}

int HttpClass::transferTimeout() const
{
    return m_transferTimeout.loadRelaxed();
}
