#pragma once

#include <QAtomicInt>
#include <QMap>
#include <QObject>

class QNetworkReply;
class QNetworkRequest;

// The form post to the release server. postForm waits for its answer; the release
// client (ReleaseClient) posts the same form without waiting.
class HttpClass : public QObject
{
    Q_OBJECT

public:
    explicit HttpClass(QObject *parent = nullptr);

    // Posts the fields as an url-encoded form and waits for the answer; empty on any
    // failure, a time-out or an empty body. Callable from any thread with an event loop.
    QString postForm(QString url, QMap<QString, QString> fields);
    static QByteArray encodeForm(const QMap<QString, QString> &fields);
    // The request of a form post; a transfer time-out of 0 waits for Qt.
    static QNetworkRequest formRequest(const QString &url, int transferTimeoutMs);
    // The answer of a finished post, logged: empty on an error or an empty body.
    static QString takeAnswer(QNetworkReply *reply);
    // Why a finished post brought no answer, for the user: the HTTP status, the
    // network's own reason, a time-out or an empty body.
    static QString failureOf(QNetworkReply *reply);

    // Milliseconds without bytes moving before a post is abandoned; 0 waits for Qt.
    void setTransferTimeout(int ms);
    int transferTimeout() const;

private:
    // Read by other threads (a downloadThread's lookup) while the GUI thread may set it.
    QAtomicInt m_transferTimeout{2000};
};

extern HttpClass g_httpClass;
