#include "release/downloadThread.h"

#include "release/HttpClass.h"
#include "release/PackageDigest.h"
#include "release/ReleaseServer.h"
#include "settings/ProgramFolder.h"
#include "verify/Minisign.h"

#include <QAtomicInt>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

const QString kFailurePrefix = QStringLiteral("download failed: ");

// A package server may stall for seconds on a slow or far link; only a transfer that
// stands still this long is given up. The lookup keeps its own, shorter time-out.
constexpr int kDownloadIdleTimeoutMs = 30000;
QAtomicInt g_downloadIdleTimeoutMs{kDownloadIdleTimeoutMs};

// No firmware or tool release comes near this; a server that sends more is not
// sending a package, and the disk must not fill with it.
constexpr qint64 kMaxPackageBytes = qint64(256) << 20;
QAtomicInteger<qint64> g_maxPackageBytes{kMaxPackageBytes};
// A .minisig is a few hundred bytes.
constexpr qint64 kMaxSignatureBytes = 64 * 1024;

// Renames the finished temporary file to the target, replacing an older copy. On
// failure the temporary file stays owned by file, which removes it.
bool putInPlace(QTemporaryFile &file, const QString &target)
{
    if (!file.flush())
        return false;
    file.close();
    if (QFile::exists(target) && !QFile::remove(target))
        return false;
    file.setAutoRemove(false);
    if (QFile::rename(file.fileName(), target))
        return true;
    file.setAutoRemove(true);
    return false;
}

} // namespace

downloadThread::downloadThread(QObject *parent)
    : QThread(parent)
    , m_strReleaseKeyPath(releaseKeyPath())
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

void downloadThread::setMaxPackageBytes(qint64 bytes)
{
    g_maxPackageBytes.storeRelaxed(bytes > 0 ? bytes : kMaxPackageBytes);
}

qint64 downloadThread::maxPackageBytes()
{
    return g_maxPackageBytes.loadRelaxed();
}

QString downloadThread::releaseKeyPath()
{
    return ProgramFolder::path() + QStringLiteral("/setting/release.pub");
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
    m_result = DownloadResult();
    const QString failure = downloadFile(m_url, m_strFilePath);
    emit threadMessage(failure.isEmpty() ? finishMessage() : kFailurePrefix + failure, m_strFirmwareVer);
    DownloadResult result = m_result;
    if (failure.isEmpty())
        result.kind = DownloadResult::Done;
    else if (result.kind == DownloadResult::Done)
        result.kind = DownloadResult::Failed;
    result.reason = failure;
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

QByteArray downloadThread::fetchSignature(QNetworkAccessManager &manager, const QUrl &url, QString &failure)
{
    QUrl signatureUrl(url);
    signatureUrl.setPath(url.path() + QStringLiteral(".minisig"));
    QNetworkRequest request(signatureUrl);
    request.setTransferTimeout(downloadIdleTimeout());
    QNetworkReply *reply = manager.get(request);
    QByteArray text;
    QEventLoop loop;
    connect(reply, &QNetworkReply::readyRead, reply, [&] {
        text += reply->readAll();
        if (text.size() > kMaxSignatureBytes)
            reply->abort();
    }, Qt::DirectConnection);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    text += reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    reply->deleteLater();
    if (text.size() > kMaxSignatureBytes) {
        m_result.kind = DownloadResult::Unsigned;
        m_result.signature = DownloadResult::Signature::Malformed;
        failure = QStringLiteral("signature file too large");
    } else if (!status.isValid() && error != QNetworkReply::NoError) {
        // The server was not reached: that says nothing about the signature.
        failure = QStringLiteral("signature: %1").arg(errorText);
    } else if (status.toInt() < 200 || status.toInt() > 299 || text.isEmpty()) {
        m_result.kind = DownloadResult::Unsigned;
        m_result.signature = DownloadResult::Signature::Missing;
        failure = QStringLiteral("no signature at %1").arg(signatureUrl.toDisplayString());
    }
    return text;
}

QString downloadThread::downloadFile(const QUrl &url, const QString &path)
{
    m_result = DownloadResult();
    const QString failure = [&]() -> QString {
        // Another scheme would skip every HTTP check below (and file:// reads this machine).
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return QStringLiteral("unsupported address %1").arg(url.toDisplayString());

        bool sizeGiven = false;
        const qint64 packageSize = m_strPackageSize.trimmed().toLongLong(&sizeGiven);
        sizeGiven = sizeGiven && packageSize > 0;
        const qint64 limit = sizeGiven ? packageSize : maxPackageBytes();

        QNetworkAccessManager manager;
        std::unique_ptr<MinisignCheck> signatureCheck;
        MinisignSignature signature;
        if (!m_strReleaseKeyPath.isEmpty() && QFile::exists(m_strReleaseKeyPath)) {
            QFile keyFile(m_strReleaseKeyPath);
            QString why;
            const MinisignKey key = keyFile.open(QIODevice::ReadOnly) ? parseMinisignKey(keyFile.read(kMaxSignatureBytes), &why)
                                                                      : MinisignKey();
            // A key that cannot be read must not turn the check off.
            if (!key.isValid())
                return QStringLiteral("cannot read the release key %1").arg(m_strReleaseKeyPath);
            QString fetchFailure;
            const QByteArray text = fetchSignature(manager, url, fetchFailure);
            if (!fetchFailure.isEmpty())
                return fetchFailure;
            signature = parseMinisignSignature(text, &why);
            if (!signature.isValid()) {
                m_result.kind = DownloadResult::Unsigned;
                m_result.signature = DownloadResult::Signature::Malformed;
                return QStringLiteral("malformed signature: %1").arg(why);
            }
            // Signed with another key: nothing to fetch.
            if (signature.keyId != key.keyId) {
                m_result.kind = DownloadResult::Unsigned;
                m_result.signature = DownloadResult::Signature::Wrong;
                return QStringLiteral("signature made with another key");
            }
            signatureCheck = std::make_unique<MinisignCheck>(key, signature);
        }

        // The body goes to a temporary file of its own beside the target (two front ends
        // may fetch the same package), which becomes the target only once everything
        // arrived and was proven: a broken transfer leaves no package. It is not synced
        // to disk: a package is only ever reused after its digest was checked again, so
        // one that a power cut spoilt is fetched anew, and the sync would cost more than
        // the hashing on a slow disk.
        QTemporaryFile file(path + QStringLiteral(".XXXXXX.part"));
        if (!file.open()) {
            qDebug() << "Failed to open file for writing.";
            return QStringLiteral("cannot write %1").arg(path);
        }

        QNetworkRequest request(url);
        // A server that stops sending would otherwise hold the download for ever. Qt
        // restarts this time-out whenever bytes move, so it bounds silence, not the transfer.
        request.setTransferTimeout(downloadIdleTimeout());
        QNetworkReply *reply = manager.get(request);
        // Unbounded, the reply buffers whatever the network delivers faster than the disk
        // takes it: a whole package in memory. A bounded buffer holds the socket back instead.
        reply->setReadBufferSize(256 << 10);
        QString failure;
        qint64 received = 0;
        MinisignCheck *check = signatureCheck.get();
        PackageDigest digest(check ? std::function<void(const QByteArray &)>(
                                         [check](const QByteArray &chunk) { check->addData(chunk.constData(), chunk.size()); })
                                   : std::function<void(const QByteArray &)>());
        QEventLoop loop;

        const auto refuse = [&](const QString &why) {
            if (!failure.isEmpty())
                return;
            m_result.kind = DownloadResult::Damaged;
            failure = why;
            reply->abort();
        };
        const auto take = [&](const QByteArray &chunk) {
            if (!failure.isEmpty() || chunk.isEmpty())
                return;
            received += chunk.size();
            // Refused as it streams: the disk must not fill before the end tells.
            if (received > limit) {
                refuse(sizeGiven ? QStringLiteral("more than the %1 bytes of the package").arg(packageSize)
                                 : QStringLiteral("larger than %1 bytes").arg(limit));
                return;
            }
            digest.addData(chunk);
            if (file.write(chunk) != chunk.size()) {
                failure = QStringLiteral("cannot write %1").arg(path);
                reply->abort();
            }
        };
        connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
            bool known = false;
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && announced > limit)
                refuse(QStringLiteral("announces %1 bytes, more than %2").arg(announced).arg(limit));
            else if (known && sizeGiven && announced != packageSize)
                refuse(QStringLiteral("announces %1 bytes, the package has %2").arg(announced).arg(packageSize));
        }, Qt::DirectConnection);
        connect(reply, &QNetworkReply::readyRead, reply, [&] { take(reply->readAll()); }, Qt::DirectConnection);
        int lastPercent = -1;
        connect(reply, &QNetworkReply::downloadProgress, reply, [this, &lastPercent](qint64 bytes, qint64 total) {
            // Without an announced size there is no percentage to tell.
            if (total <= 0)
                return;
            const auto percent = static_cast<int>(qMin<qint64>(bytes * 100 / total, 100));
            // A fast link reads many times per percent; the front end needs each step once.
            if (percent == lastPercent)
                return;
            lastPercent = percent;
            qDebug() << "Download progress: " << bytes << " / " << total;
            emit threadMessage(QString::number(percent), m_strFirmwareVer);
            emit downloadProgress(percent);
        }, Qt::DirectConnection);
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

        QTimer interruption;
        connect(&interruption, &QTimer::timeout, reply, [&] {
            if (isInterruptionRequested() && failure.isEmpty()) {
                failure = QStringLiteral("interrupted");
                reply->abort();
            }
        });
        interruption.start(100);
        if (!reply->isFinished())
            loop.exec();
        interruption.stop();

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        bool announcedKnown = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announcedKnown);
        take(reply->readAll());
        const QNetworkReply::NetworkError error = reply->error();
        const QString errorText = reply->errorString();
        reply->deleteLater();
        digest.finish();
        m_result.md5 = digest.md5();
        m_result.sha256 = digest.sha256();
        m_result.size = received;
        // Whoever compares with what the maker publishes needs the name beside the digests.
        qDebug().noquote() << "Package" << QFileInfo(url.path()).fileName() << received << "bytes, MD5"
                           << m_result.md5 << "SHA-256" << m_result.sha256;

        if (failure.isEmpty()) {
            if (error != QNetworkReply::NoError)
                failure = errorText;
            else if (status < 200 || status > 299)
                failure = QStringLiteral("HTTP status %1").arg(status);
            else if (received == 0)
                failure = QStringLiteral("empty answer");
            else if (announcedKnown && received != announced)
                failure = QStringLiteral("%1 of %2 bytes received").arg(received).arg(announced);
            else if (sizeGiven && received != packageSize) {
                // A body that ends when the server hangs up cannot tell a cut from its end;
                // the release's size can.
                m_result.kind = DownloadResult::Damaged;
                failure = QStringLiteral("%1 of %2 bytes received").arg(received).arg(packageSize);
            } else if (!m_strExpectedMd5.isEmpty()
                       && m_result.md5.compare(m_strExpectedMd5.trimmed(), Qt::CaseInsensitive) != 0) {
                // Never put in place: a damaged package must not be found and flashed later.
                m_result.kind = DownloadResult::Damaged;
                failure = QStringLiteral("digest mismatch");
            } else if (check) {
                const QString why = check->result();
                if (!why.isEmpty()) {
                    m_result.kind = DownloadResult::Unsigned;
                    m_result.signature = DownloadResult::Signature::Wrong;
                    failure = QStringLiteral("signature refused: %1").arg(why);
                } else {
                    m_result.trustedComment = QString::fromUtf8(signature.trustedComment);
                    qDebug().noquote() << "Signature verified, trusted comment:" << m_result.trustedComment;
                }
            }
            if (failure.isEmpty() && !putInPlace(file, path))
                failure = QStringLiteral("cannot write %1").arg(path);
        }
        return failure;
    }();

    if (!failure.isEmpty()) {
        // Nothing of a refused package stays where it could be taken for one.
        QFile::remove(path);
        m_result.size = -1;
        qDebug() << "Download failed:" << failure;
        return failure;
    }
    qDebug() << "File downloaded to: " << path;
    return QString();
}
