#include "release/downloadThread.h"

#include "release/HttpClass.h"
#include "release/ReleaseServer.h"

#include <QAtomicInt>
#include <QCryptographicHash>
#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

namespace {

const QString kFailurePrefix = QStringLiteral("download failed: ");

// A package server may stall for seconds on a slow or far link; only a transfer that
// stands still this long is given up. The lookup keeps its own, shorter time-out.
constexpr int kDownloadIdleTimeoutMs = 30000;
QAtomicInt g_downloadIdleTimeoutMs{kDownloadIdleTimeoutMs};

} // namespace

downloadThread::downloadThread(QObject *parent)
    : QThread(parent)
{
    qRegisterMetaType<DownloadResult>();
}

downloadThread::~downloadThread()
{
    requestInterruption();
    wait();
}

QString downloadThread::finishMessage()
{
    return QStringLiteral("download finish");
}

bool downloadThread::isFinish(const QString &message)
{
    return message == finishMessage();
}

bool downloadThread::isFailure(const QString &message)
{
    return message.startsWith(kFailurePrefix);
}

void downloadThread::setDownloadIdleTimeout(int ms)
{
    g_downloadIdleTimeoutMs.storeRelaxed(ms > 0 ? ms : kDownloadIdleTimeoutMs);
}

int downloadThread::downloadIdleTimeout()
{
    return g_downloadIdleTimeoutMs.loadRelaxed();
}

QString downloadThread::failureReason(const QString &message)
{
    return isFailure(message) ? message.mid(kFailurePrefix.size()) : QString();
}

void downloadThread::run()
{
    if (m_strFilePath.isEmpty()) {
        lookUp();
        return;
    }
    const QString failure = downloadFile(m_url, m_strFilePath);
    emit threadMessage(failure.isEmpty() ? finishMessage() : kFailurePrefix + failure, m_strFirmwareVer);
    DownloadResult result;
    result.kind = failure.isEmpty() ? DownloadResult::Done : m_damaged ? DownloadResult::Damaged : DownloadResult::Failed;
    result.reason = failure;
    result.md5 = m_receivedMd5;
    emit downloadEnded(result);
}

void downloadThread::lookUp()
{
    for (int attempt = 0; attempt < 3 && !isInterruptionRequested(); ++attempt) {
        const QString version = m_strFirmwareVer.isEmpty() ? m_strDefaultVer : m_strFirmwareVer;
        const QString answer = g_httpClass.postForm(releaseLookupUrl(), releaseLookupFields(m_strProductName, version));
        if (!answer.isEmpty()) {
            emit threadMessage(answer, m_strFirmwareVer);
            emit lookupEnded(answer);
            return;
        }
        qDebug() << "获取网络数据错误,重新获取!";
    }
    emit lookupEnded(QString());
}

QString downloadThread::downloadFile(const QUrl &url, const QString &path)
{
    // The body goes to a temporary file beside the target, which replaces the target
    // only once everything arrived: a broken transfer leaves no package behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug() << "Failed to open file for writing.";
        return QStringLiteral("cannot write %1").arg(path);
    }

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // A server that stops sending would otherwise hold the download for ever. Qt
    // restarts this time-out whenever bytes move, so it bounds silence, not the transfer.
    request.setTransferTimeout(downloadIdleTimeout());
    QNetworkReply *reply = manager.get(request);
    // Unbounded, the reply buffers whatever the network delivers faster than the disk
    // takes it: a whole package in memory. A bounded buffer holds the socket back instead.
    reply->setReadBufferSize(1 << 20);
    QString failure;
    qint64 received = 0;
    QCryptographicHash digest(QCryptographicHash::Md5);
    m_damaged = false;
    m_receivedMd5.clear();
    QEventLoop loop;

    connect(reply, &QNetworkReply::readyRead, reply, [&] {
        const QByteArray chunk = reply->readAll();
        received += chunk.size();
        digest.addData(chunk);
        if (failure.isEmpty() && file.write(chunk) != chunk.size()) {
            failure = QStringLiteral("cannot write %1").arg(path);
            reply->abort();
        }
    }, Qt::DirectConnection);
    connect(reply, &QNetworkReply::downloadProgress, reply, [this](qint64 bytes, qint64 total) {
        qDebug() << "Download progress: " << bytes << " / " << total;
        // Without an announced size there is no percentage to tell.
        if (total <= 0)
            return;
        const auto percent = static_cast<quint32>(bytes * 100 / total);
        emit threadMessage(QString::number(percent), m_strFirmwareVer);
        emit downloadProgress(static_cast<int>(percent));
    }, Qt::DirectConnection);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    QTimer interruption;
    connect(&interruption, &QTimer::timeout, reply, [&] {
        if (isInterruptionRequested()) {
            failure = QStringLiteral("interrupted");
            reply->abort();
        }
    });
    interruption.start(100);
    if (!reply->isFinished())
        loop.exec();
    interruption.stop();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    const QByteArray rest = reply->readAll();
    received += rest.size();
    digest.addData(rest);
    m_receivedMd5 = QString::fromLatin1(digest.result().toHex());
    if (failure.isEmpty() && file.write(rest) != rest.size())
        failure = QStringLiteral("cannot write %1").arg(path);

    if (failure.isEmpty()) {
        if (reply->error() != QNetworkReply::NoError)
            failure = reply->errorString();
        else if (url.scheme().startsWith(QLatin1String("http")) && (status < 200 || status > 299))
            failure = QStringLiteral("HTTP status %1").arg(status);
        else if (announced > 0 && received < announced)
            failure = QStringLiteral("%1 of %2 bytes received").arg(received).arg(announced);
        else if (received == 0)
            failure = QStringLiteral("empty answer");
        else if (!m_strExpectedMd5.isEmpty()
                 && m_receivedMd5.compare(m_strExpectedMd5.trimmed(), Qt::CaseInsensitive) != 0) {
            // Never put in place: a damaged package must not be found and flashed later.
            m_damaged = true;
            failure = QStringLiteral("digest mismatch");
        } else if (!file.commit())
            failure = QStringLiteral("cannot write %1").arg(path);
    }
    reply->deleteLater();

    if (!failure.isEmpty()) {
        file.cancelWriting();
        qDebug() << "Download failed:" << failure;
        return failure;
    }
    qDebug() << "File downloaded to: " << path;
    return QString();
}
