/*
 * Serves update lookups and package downloads over local HTTP or HTTPS, with faults that can be
 * switched on to test clients. incomingConnection wraps each accepted descriptor in a plain or TLS
 * socket and sends its readyRead to onReadyRead, which gathers bytes per socket in m_buffers until
 * the headers and the announced body are complete, then hands one request to handle. handle logs
 * it, settles the fault from the options or the control file, and answers a lookup through
 * lookupAnswer or a download through sendPackage. Buffers are dropped and sockets deleted when the
 * peer disconnects.
 */
#include "ReleaseServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

// TLS is on exactly when a certificate was given; the key is not checked here.
ReleaseServer::ReleaseServer(const Options &options, QObject *parent)
    : QTcpServer(parent)
    , m_options(options)
    , m_tls(!options.certificate.isNull())
{
}

QString ReleaseServer::baseUrl() const
{
    // Always the loopback address with the bound port, so the value only means something after
    // listen succeeded; it also fills "{base}" in catalogue texts.
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(serverPort());
}

void ReleaseServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (m_tls) {
        auto *tls = new QSslSocket(this);
        if (!tls->setSocketDescriptor(descriptor)) {
            delete tls;
            return;
        }
        tls->setLocalCertificate(m_options.certificate);
        tls->setPrivateKey(m_options.key);
        // A client that refuses the certificate just goes away.
        connect(tls, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), tls,
                [tls] { tls->ignoreSslErrors(); });
        // Encryption starts before readyRead is connected; the readyRead handler then gets the
        // decrypted bytes.
        tls->startServerEncryption();
        socket = tls;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    // On disconnect the socket's partial buffer is dropped, and the socket is deleted later
    // because its own signal is still being delivered.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_buffers.remove(socket);
        socket->deleteLater();
    });
}

// A request may come in over several readyRead calls; nothing is parsed until the blank line
// ending the headers is in the buffer.
void ReleaseServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    // Lines are split on '\n' and trimmed, so CRLF and bare LF both work; "GET /packages/a.bin
    // HTTP/1.1" gives method GET and path /packages/a.bin.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        // Lines without a colon, or starting with one, are ignored; a repeated header name keeps
        // its last value.
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed());
    }
    qint64 length = 0;
    // Content-Length is matched in any case, and a missing one means an empty body. With the
    // headers ending at offset 100 and Content-Length 20, the buffer must hold at least 124 bytes
    // before the request is handled.
    for (auto it = request.headers.constBegin(); it != request.headers.constEnd(); ++it) {
        if (it.key().toLower() == "content-length")
            length = it.value().toLongLong();
    }
    if (buffer.size() - headerEnd - 4 < length)
        return;
    request.body = buffer.mid(headerEnd + 4, static_cast<int>(length));
    buffer.clear();
    // One request per connection: once dispatched, later bytes on this socket are never read.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    handle(socket, request);
}

static QByteArray header(int status, qint64 length, const QByteArray &type);

void ReleaseServer::handle(QTcpSocket *socket, const Request &request)
{
    logRequest(request);

    // A readable control file replaces both the fault and the fault path at every request; a
    // member it lacks clears that setting.
    QString fault = m_options.fault;
    QString faultPath = m_options.faultPath;
    QFile control(m_options.control);
    if (!m_options.control.isEmpty() && control.open(QIODevice::ReadOnly)) {
        const QJsonObject settings = QJsonDocument::fromJson(control.readAll()).object();
        fault = settings.value(QStringLiteral("fault")).toString();
        faultPath = settings.value(QStringLiteral("faultPath")).toString();
    }
    // The raw path, query included, is compared before decoding; an empty fault path matches every
    // request.
    if (!request.path.startsWith(faultPath.toUtf8()))
        fault.clear();

    if (fault == QLatin1String("silent"))
        return;  // the client gives up on its own
    if (fault == QLatin1String("404")) {
        send(socket, 404, "not found", "text/plain");
        return;
    }
    if (fault == QLatin1String("empty")) {
        send(socket, 200, QByteArray(), "text/plain");
        return;
    }

    // Decoded and cut at '?', so "/packages/a%20b.bin?x=1" becomes "/packages/a b.bin".
    const QString path = QUrl::fromPercentEncoding(request.path).section(QLatin1Char('?'), 0, 0);
    if (request.method == "POST" && path == QLatin1String("/app/ota/getOtaInfo")) {
        const QByteArray answer = lookupAnswer(request.body);
        if (fault == QLatin1String("drop")) {
            // Announces the whole answer, then hangs up halfway through it.
            socket->write(header(200, answer.size(), "application/json") + answer.left(answer.size() / 2));
            socket->disconnectFromHost();
            return;
        }
        if (fault == QLatin1String("pause")) {
            // The whole answer, pauseMs late.
            QTimer::singleShot(m_options.pauseMs, socket, [this, socket, answer] { send(socket, 200, answer, "application/json"); });
            return;
        }
        send(socket, 200, answer, "application/json");
        return;
    }
    const QString prefix = QStringLiteral("/packages/");
    const QString relative = path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
    // Anything but GET, an empty name or a name with a ".." segment gets 404.
    if (request.method != "GET" || relative.isEmpty() || relative.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        send(socket, 404, "not found", "text/plain");
        return;
    }
    // The whole file is read into memory before any byte is sent.
    QFile package(QDir(m_options.packages).filePath(relative));
    if (!package.open(QIODevice::ReadOnly)) {
        send(socket, 404, "not found", "text/plain");
        return;
    }
    sendPackage(socket, package.readAll(), fault);
}

// Appends one compact JSON line per request, opening the log anew each time; header names and
// values are taken as Latin-1, the body as UTF-8.
void ReleaseServer::logRequest(const Request &request)
{
    if (m_options.log.isEmpty())
        return;
    QJsonObject headers;
    for (auto it = request.headers.constBegin(); it != request.headers.constEnd(); ++it)
        headers.insert(QString::fromLatin1(it.key()), QString::fromLatin1(it.value()));
    const QJsonObject entry{
        {QStringLiteral("method"), QString::fromLatin1(request.method)},
        {QStringLiteral("path"), QString::fromLatin1(request.path)},
        {QStringLiteral("headers"), headers},
        {QStringLiteral("body"), QString::fromUtf8(request.body)},
    };
    QFile log(m_options.log);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

// The body is read as a form, e.g. "productName=DAC". The catalogue is read again at every lookup,
// so edits apply at once; an unreadable or non-object catalogue acts as empty and every lookup
// then gets the code 500 answer.
QByteArray ReleaseServer::lookupAnswer(const QByteArray &body)
{
    const QUrlQuery form(QString::fromUtf8(body));
    const QString product = form.queryItemValue(QStringLiteral("productName"), QUrl::FullyDecoded);
    QFile file(m_options.catalogue);
    const QJsonObject catalogue = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                                                 : QJsonObject();
    QByteArray answer;
    const QJsonValue entry = catalogue.value(product);
    if (entry.isString()) {
        answer = entry.toString().toUtf8();
    } else if (entry.isObject()) {
        const QJsonObject reply{{QStringLiteral("code"), 200}, {QStringLiteral("msg"), QStringLiteral("success")},
                                {QStringLiteral("result"), entry}};
        answer = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    } else {
        const QJsonObject reply{{QStringLiteral("code"), 500}, {QStringLiteral("msg"), QStringLiteral("Product isn't exist")},
                                {QStringLiteral("result"), QJsonObject()}};
        answer = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    }
    return answer.replace("{base}", baseUrl().toUtf8());
}

static QByteArray header(int status, qint64 length, const QByteArray &type)
{
    // Only 200 and 404 are sent; any other status would be labelled "Not Found".
    const QByteArray reason = status == 200 ? "OK" : "Not Found";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type
        + "\r\nContent-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
}

void ReleaseServer::send(QTcpSocket *socket, int status, const QByteArray &body, const QByteArray &type)
{
    // disconnectFromHost closes the connection only after pending data has been written, matching
    // the announced "Connection: close".
    socket->write(header(status, body.size(), type) + body);
    socket->disconnectFromHost();
}

void ReleaseServer::sendPackage(QTcpSocket *socket, const QByteArray &body, const QString &fault)
{
    const QByteArray type = "application/octet-stream";
    if (fault == QLatin1String("drop")) {
        // Announces the whole package, then hangs up halfway.
        socket->write(header(200, body.size(), type) + body.left(body.size() / 2));
        socket->disconnectFromHost();
        return;
    }
    if (fault == QLatin1String("cut")) {
        // No size told, half the package, then a hang-up: the client cannot tell this
        // end from the real one.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nConnection: close\r\n\r\n"
                      + body.left(body.size() / 2));
        socket->disconnectFromHost();
        return;
    }
    if (fault == QLatin1String("pause") || fault == QLatin1String("stall")) {
        // Half the package, then silence with the connection open: for pauseMs, or for
        // as long as the client waits.
        socket->write(header(200, body.size(), type) + body.left(body.size() / 2));
        if (fault == QLatin1String("pause")) {
            QTimer::singleShot(m_options.pauseMs, socket, [socket, body] {
                socket->write(body.mid(body.size() / 2));
                socket->disconnectFromHost();
            });
        }
        return;
    }
    // "404", "silent" and "empty" were answered in handle, so besides the cases above only
    // "trickle" and "nolength" go on; every other value sends the package whole.
    if (fault != QLatin1String("trickle") && fault != QLatin1String("nolength")) {
        send(socket, 200, body, type);
        return;
    }
    if (fault == QLatin1String("trickle"))
        socket->write(header(200, body.size(), type));
    else  // ends by hanging up, without telling the size first
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nConnection: close\r\n\r\n");
    // The timer is parented to the socket so it goes away with it, and the counter is shared
    // because the lambda is copied. A 1200-byte package in 512-byte steps sends 512, 512 and 176
    // bytes and hangs up on the third tick, when the count reaches 1536; an empty package hangs up
    // on the first tick.
    auto *timer = new QTimer(socket);
    auto sent = QSharedPointer<int>::create(0);
    connect(timer, &QTimer::timeout, socket, [this, socket, timer, body, sent] {
        socket->write(body.mid(*sent, m_options.trickleBytes));
        *sent += m_options.trickleBytes;
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(m_options.trickleMs);
}
