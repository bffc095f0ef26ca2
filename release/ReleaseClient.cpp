#include "release/ReleaseClient.h"

#include "release/HttpClass.h"
#include "release/PackageDigest.h"
#include "release/ReleaseServer.h"
#include "settings/ProgramFolder.h"
#include "verify/Minisign.h"
#include "verify/ReleaseClaims.h"
#include "verify/ReleaseKey.h"
#include "verify/SequenceStore.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimer>

#include <atomic>

namespace {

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

QString httpFailure(int status, const QUrl &url)
{
    return QStringLiteral("HTTP %1 for %2").arg(status).arg(url.toDisplayString());
}

} // namespace

ReleaseRequest ReleaseRequest::lookup(const QString &productName, const QString &version, const QString &defaultVersion)
{
    ReleaseRequest request;
    request.kind = Kind::Lookup;
    request.productName = productName;
    request.version = version;
    request.defaultVersion = defaultVersion;
    return request;
}

ReleaseRequest ReleaseRequest::download(const QUrl &url, const QString &path)
{
    ReleaseRequest request;
    request.kind = Kind::Download;
    request.url = url;
    request.path = path;
    request.releaseKeyPath = ReleaseClient::releaseKeyPath();
    request.sequenceFolder = ReleaseClient::sequenceFolder();
    return request;
}

// One download under way. The lanes of the digest use the file and the check until
// the digest is finished, so it is declared after them and goes first.
struct ReleaseClient::Transfer
{
    QPointer<QNetworkReply> reply;
    QTemporaryFile file;
    std::unique_ptr<MinisignCheck> check;
    std::atomic<bool> writeFailed{false};
    MinisignKey key;
    MinisignSignature signature;
    QByteArray signatureText;
    DownloadResult result;
    QString failure;
    qint64 received = 0;
    qint64 limit = 0;
    qint64 packageSize = 0;
    bool sizeGiven = false;
    int lastPercent = -1;
    std::unique_ptr<PackageDigest> digest;
};

ReleaseClient::ReleaseClient(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<DownloadResult>();
    qRegisterMetaType<LookupResult>();
}

ReleaseClient::~ReleaseClient()
{
    cancel();
}

void ReleaseClient::setDownloadIdleTimeout(int ms)
{
    g_downloadIdleTimeoutMs.storeRelaxed(ms > 0 ? ms : kDownloadIdleTimeoutMs);
}

int ReleaseClient::downloadIdleTimeout()
{
    return g_downloadIdleTimeoutMs.loadRelaxed();
}

void ReleaseClient::setMaxPackageBytes(qint64 bytes)
{
    g_maxPackageBytes.storeRelaxed(bytes > 0 ? bytes : kMaxPackageBytes);
}

qint64 ReleaseClient::maxPackageBytes()
{
    return g_maxPackageBytes.loadRelaxed();
}

QString ReleaseClient::releaseKeyPath()
{
    return ProgramFolder::path() + QStringLiteral("/setting/release.pub");
}

QString ReleaseClient::sequenceFolder()
{
    return ProgramFolder::dataPath() + QStringLiteral("/setting");
}

bool ReleaseClient::isRunning() const
{
    return m_running;
}

void ReleaseClient::cancel()
{
    ++m_job;
    m_running = false;
    if (QNetworkReply *reply = m_lookupReply) {
        m_lookupReply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    if (m_transfer) {
        const QString path = m_request.path;
        dropTransfer();
        // As any download that did not end whole: nothing of it stays at the path.
        QFile::remove(path);
        qDebug() << "Download cancelled:" << path;
    }
}

void ReleaseClient::dropTransfer()
{
    if (!m_transfer)
        return;
    if (QNetworkReply *reply = m_transfer->reply) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    // Joins the lanes; the temporary file goes with it.
    m_transfer.reset();
}

void ReleaseClient::start(const ReleaseRequest &request)
{
    cancel();
    m_request = request;
    m_running = true;
    m_attempt = 0;
    if (request.kind == ReleaseRequest::Kind::Lookup) {
        postLookup();
        return;
    }

    // Another scheme would skip every HTTP check below (and file:// reads this machine).
    const QString scheme = request.url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        failLater(QStringLiteral("unsupported address %1").arg(request.url.toDisplayString()));
        return;
    }
    m_transfer = std::make_unique<Transfer>();
    Transfer &t = *m_transfer;
    bool sizeGiven = false;
    t.packageSize = request.packageSize.trimmed().toLongLong(&sizeGiven);
    t.sizeGiven = sizeGiven && t.packageSize > 0;
    t.limit = t.sizeGiven ? t.packageSize : maxPackageBytes();

    if (!request.releaseKeyPath.isEmpty()) {
        // Looked at without following a link: only a file truly absent turns signatures off.
        const ReleaseKey key = ReleaseKey::load(request.releaseKeyPath);
        if (key.state == ReleaseKey::State::Refused) {
            t.result.kind = DownloadResult::KeyRefused;
            failLater(key.reason);
            return;
        }
        if (key.state == ReleaseKey::State::Key) {
            t.key = key.key;
            startSignature();
            return;
        }
    }
    startPackage();
}

void ReleaseClient::failLater(const QString &failure)
{
    const quint64 job = m_job;
    QTimer::singleShot(0, this, [this, job, failure] {
        if (job == m_job)
            endDownload(failure);
    });
}

void ReleaseClient::postLookup()
{
    ++m_attempt;
    const QString version = m_request.version.isEmpty() ? m_request.defaultVersion : m_request.version;
    const int timeout = m_request.transferTimeoutMs > 0 ? m_request.transferTimeoutMs : g_httpClass.transferTimeout();
    QNetworkReply *reply = m_manager.post(HttpClass::formRequest(releaseLookupUrl(), timeout),
                                          HttpClass::encodeForm(releaseLookupFields(m_request.productName, version)));
    const quint64 job = m_job;
    connect(reply, &QNetworkReply::finished, this, [this, reply, job] {
        reply->deleteLater();
        if (job != m_job)
            return;
        m_lookupReply = nullptr;
        const QString answer = HttpClass::takeAnswer(reply);
        const QString failure = answer.isEmpty() ? HttpClass::failureOf(reply) : QString();
        if (answer.isEmpty()) {
            qDebug() << "获取网络数据错误,重新获取!";
            if (m_attempt < m_request.attempts) {
                postLookup();
                return;
            }
        }
        m_running = false;
        ++m_job;
        emit lookupFinished(LookupResult(answer, m_attempt, failure, reply->url().toDisplayString()));
    });
    m_lookupReply = reply;
}

void ReleaseClient::startSignature()
{
    Transfer &t = *m_transfer;
    QUrl signatureUrl(m_request.url);
    signatureUrl.setPath(m_request.url.path() + QStringLiteral(".minisig"));
    QNetworkRequest request(signatureUrl);
    request.setTransferTimeout(downloadIdleTimeout());
    QNetworkReply *reply = m_manager.get(request);
    t.reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        Transfer &t = *m_transfer;
        t.signatureText += reply->readAll();
        if (t.signatureText.size() > kMaxSignatureBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, &ReleaseClient::signatureArrived);
}

void ReleaseClient::signatureArrived()
{
    Transfer &t = *m_transfer;
    QNetworkReply *reply = t.reply;
    t.reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    t.signatureText += reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QString failure;
    if (t.signatureText.size() > kMaxSignatureBytes) {
        t.result.kind = DownloadResult::Unsigned;
        t.result.signature = DownloadResult::Signature::Malformed;
        failure = QStringLiteral("signature file too large");
    } else if (!status.isValid() && reply->error() != QNetworkReply::NoError) {
        // The server was not reached: that says nothing about the signature.
        failure = QStringLiteral("signature: %1").arg(reply->errorString());
    } else if (status.toInt() < 200 || status.toInt() > 299 || t.signatureText.isEmpty()) {
        t.result.kind = DownloadResult::Unsigned;
        t.result.signature = DownloadResult::Signature::Missing;
        failure = QStringLiteral("no signature at %1").arg(reply->url().toDisplayString());
    } else {
        QString why;
        t.signature = parseMinisignSignature(t.signatureText, &why);
        if (!t.signature.isValid()) {
            t.result.kind = DownloadResult::Unsigned;
            t.result.signature = DownloadResult::Signature::Malformed;
            failure = QStringLiteral("malformed signature: %1").arg(why);
        } else if (t.signature.keyId != t.key.keyId) {
            // Signed with another key: nothing to fetch.
            t.result.kind = DownloadResult::Unsigned;
            t.result.signature = DownloadResult::Signature::Wrong;
            failure = QStringLiteral("signature made with another key");
        }
    }
    if (!failure.isEmpty()) {
        endDownload(failure);
        return;
    }
    t.check = std::make_unique<MinisignCheck>(t.key, t.signature);
    startPackage();
}

void ReleaseClient::startPackage()
{
    Transfer &t = *m_transfer;
    // The body goes to a temporary file of its own beside the target (two front ends
    // may fetch the same package), which becomes the target only once everything
    // arrived and was proven: a broken transfer leaves no package. It is not synced
    // to disk: a package is only ever reused after its digest was checked again, so
    // one that a power cut spoilt is fetched anew, and the sync would cost more than
    // the hashing on a slow disk.
    t.file.setFileTemplate(m_request.path + QStringLiteral(".XXXXXX.part"));
    if (!t.file.open()) {
        qDebug() << "Failed to open file for writing.";
        failLater(QStringLiteral("cannot write %1").arg(m_request.path));
        return;
    }
    std::vector<PackageDigest::Consumer> lanes;
    if (MinisignCheck *check = t.check.get())
        lanes.push_back([check](const QByteArray &chunk) { check->addData(chunk.constData(), chunk.size()); });
    // The disk may be slow too: the thread the client lives on waits for it only when
    // the lane is full.
    Transfer *transfer = &t;
    lanes.push_back([transfer](const QByteArray &chunk) {
        if (!transfer->writeFailed && transfer->file.write(chunk) != chunk.size())
            transfer->writeFailed = true;
    });
    t.digest = std::make_unique<PackageDigest>(std::move(lanes));

    QNetworkRequest request(m_request.url);
    // A server that stops sending would otherwise hold the download for ever. Qt
    // restarts this time-out whenever bytes move, so it bounds silence, not the transfer.
    request.setTransferTimeout(downloadIdleTimeout());
    QNetworkReply *reply = m_manager.get(request);
    t.reply = reply;
    // Unbounded, the reply buffers whatever the network delivers faster than the disk
    // takes it: a whole package in memory. A bounded buffer holds the socket back instead.
    reply->setReadBufferSize(256 << 10);

    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        Transfer &t = *m_transfer;
        // An error page is not a package, whatever its size: the status says what failed.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
            refuse(DownloadResult::Failed, httpFailure(status.toInt(), reply->url()));
            return;
        }
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > t.limit)
            refuse(DownloadResult::Damaged, QStringLiteral("announces %1 bytes, more than %2").arg(announced).arg(t.limit));
        else if (known && t.sizeGiven && announced != t.packageSize)
            refuse(DownloadResult::Damaged,
                   QStringLiteral("announces %1 bytes, the package has %2").arg(announced).arg(t.packageSize));
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { take(reply->readAll()); });
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 bytes, qint64 total) {
        Transfer &t = *m_transfer;
        // Without an announced size there is no percentage to tell.
        if (total <= 0 || !t.failure.isEmpty())
            return;
        const auto percent = static_cast<int>(qMin<qint64>(bytes * 100 / total, 100));
        // A fast link reads many times per percent; the front end needs each step once.
        if (percent == t.lastPercent)
            return;
        t.lastPercent = percent;
        qDebug() << "Download progress: " << bytes << " / " << total;
        emit progress(percent);
    });
    connect(reply, &QNetworkReply::finished, this, &ReleaseClient::packageArrived);
}

void ReleaseClient::refuse(DownloadResult::Kind kind, const QString &why)
{
    Transfer &t = *m_transfer;
    if (!t.failure.isEmpty())
        return;
    t.result.kind = kind;
    t.failure = why;
    if (t.reply)
        t.reply->abort();
}

void ReleaseClient::take(const QByteArray &chunk)
{
    Transfer &t = *m_transfer;
    if (!t.failure.isEmpty() || chunk.isEmpty())
        return;
    t.received += chunk.size();
    // Refused as it streams: the disk must not fill before the end tells.
    if (t.received > t.limit) {
        refuse(DownloadResult::Damaged, t.sizeGiven ? QStringLiteral("more than the %1 bytes of the package").arg(t.packageSize)
                                                    : QStringLiteral("larger than %1 bytes").arg(t.limit));
        return;
    }
    if (t.writeFailed) {
        refuse(DownloadResult::Failed, QStringLiteral("cannot write %1").arg(m_request.path));
        return;
    }
    t.digest->addData(chunk);
}

void ReleaseClient::packageArrived()
{
    Transfer &t = *m_transfer;
    QNetworkReply *reply = t.reply;
    t.reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool announcedKnown = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announcedKnown);
    take(reply->readAll());
    t.digest->finish();
    t.result.md5 = t.digest->md5();
    t.result.sha256 = t.digest->sha256();
    t.result.size = t.received;
    // Whoever compares with what the maker publishes needs the name beside the digests.
    qDebug().noquote() << "Package" << QFileInfo(m_request.url.path()).fileName() << t.received << "bytes, MD5"
                       << t.result.md5 << "SHA-256" << t.result.sha256;

    QString failure = t.failure;
    if (failure.isEmpty()) {
        if (status != 0 && (status < 200 || status > 299))
            failure = httpFailure(status, reply->url());
        else if (reply->error() != QNetworkReply::NoError)
            failure = reply->errorString();
        else if (status < 200 || status > 299)
            failure = httpFailure(status, reply->url());
        else if (t.received == 0)
            failure = QStringLiteral("empty answer");
        else if (t.writeFailed)
            failure = QStringLiteral("cannot write %1").arg(m_request.path);
        else if (announcedKnown && t.received != announced)
            failure = QStringLiteral("%1 of %2 bytes received").arg(t.received).arg(announced);
        else if (t.sizeGiven && t.received != t.packageSize) {
            // A body that ends when the server hangs up cannot tell a cut from its end;
            // the release's size can.
            t.result.kind = DownloadResult::Damaged;
            failure = QStringLiteral("%1 of %2 bytes received").arg(t.received).arg(t.packageSize);
        } else if (!m_request.expectedMd5.isEmpty()
                   && t.result.md5.compare(m_request.expectedMd5.trimmed(), Qt::CaseInsensitive) != 0) {
            // Never put in place: a damaged package must not be found and flashed later.
            t.result.kind = DownloadResult::Damaged;
            failure = QStringLiteral("digest mismatch");
        } else if (t.check) {
            const QString why = t.check->result();
            if (!why.isEmpty()) {
                t.result.kind = DownloadResult::Unsigned;
                t.result.signature = DownloadResult::Signature::Wrong;
                failure = QStringLiteral("signature refused: %1").arg(why);
            } else {
                t.result.trustedComment = QString::fromUtf8(t.signature.trustedComment);
                qDebug().noquote() << "Signature verified, trusted comment:" << t.result.trustedComment;
                failure = checkClaims();
            }
        } else if (!announcedKnown && !t.sizeGiven && m_request.expectedMd5.trimmed().isEmpty()) {
            // A body that ends when the server hangs up, with no size and no digest to hold
            // it against: a cut could not be told from the end.
            failure = QStringLiteral("the server sent neither a length nor a digest");
        }
        if (failure.isEmpty() && !putInPlace(t.file, m_request.path))
            failure = QStringLiteral("cannot write %1").arg(m_request.path);
    }
    endDownload(failure);
}

QString ReleaseClient::checkClaims()
{
    Transfer &t = *m_transfer;
    const auto refuse = [&t](ClaimsVerdict verdict, const QString &why) {
        t.result.kind = DownloadResult::ClaimsRefused;
        t.result.claims = verdict;
        return QStringLiteral("release claims refused: %1").arg(why);
    };
    const ParsedClaims parsed = parseReleaseClaims(t.signature.trustedComment);
    if (!parsed.isOk())
        return refuse(parsed.verdict, parsed.reason);
    const ReleaseClaims &claims = parsed.claims;
    // Without a place to keep the sequence, no replay could be told.
    if (m_request.sequenceFolder.isEmpty())
        return refuse(ClaimsVerdict::Replayed, QStringLiteral("no sequence file to hold seq against"));
    const SequenceStore store(m_request.sequenceFolder);
    const SequenceStore::Highest highest = store.highest(t.key.keyId, m_request.model);
    if (!highest.known)
        return refuse(ClaimsVerdict::Replayed, highest.reason);

    ReleaseOffer offer;
    offer.model = m_request.model;
    offer.versionNumber = m_request.versionNumber;
    offer.size = t.received;
    offer.sha256 = t.result.sha256;
    offer.highestSeq = highest.seq;
    offer.today = QDateTime::currentDateTimeUtc().date();
    switch (checkReleaseClaims(claims, offer)) {
    case ClaimsVerdict::Ok:
        break;
    case ClaimsVerdict::Malformed:
    case ClaimsVerdict::MissingClaim:
        return refuse(ClaimsVerdict::Malformed, QStringLiteral("unreadable"));
    case ClaimsVerdict::WrongModel:
        return refuse(ClaimsVerdict::WrongModel,
                      QStringLiteral("model=%1 does not name the model %2").arg(claims.model, offer.model));
    case ClaimsVerdict::WrongVersion:
        return refuse(ClaimsVerdict::WrongVersion, QStringLiteral("version=%1, the server offered %2")
                                                       .arg(claims.version, offer.versionNumber));
    case ClaimsVerdict::WrongSize:
        return refuse(ClaimsVerdict::WrongSize,
                      QStringLiteral("size=%1, %2 bytes arrived").arg(claims.size).arg(offer.size));
    case ClaimsVerdict::WrongDigest:
        return refuse(ClaimsVerdict::WrongDigest, QStringLiteral("sha256=%1 is not the package's").arg(claims.sha256));
    case ClaimsVerdict::Replayed:
        return refuse(ClaimsVerdict::Replayed, QStringLiteral("seq=%1 is lower than %2, accepted before")
                                                   .arg(claims.seq).arg(highest.seq.value_or(0)));
    case ClaimsVerdict::Expired:
        return refuse(ClaimsVerdict::Expired, QStringLiteral("expired on %1")
                                                  .arg(claims.expires.toString(Qt::ISODate)));
    }
    // Only now, with everything else proven: a refused package never raises the sequence.
    const SequenceStore::Result admitted = store.admit(t.key.keyId, m_request.model, claims.seq);
    if (admitted.admission != SequenceStore::Admission::Admitted)
        return refuse(ClaimsVerdict::Replayed, admitted.reason);
    return QString();
}

void ReleaseClient::endDownload(const QString &failure)
{
    DownloadResult result = m_transfer ? m_transfer->result : DownloadResult();
    dropTransfer();
    if (failure.isEmpty()) {
        result.kind = DownloadResult::Done;
        qDebug() << "File downloaded to: " << m_request.path;
    } else {
        if (result.kind == DownloadResult::Done)
            result.kind = DownloadResult::Failed;
        result.size = -1;
        // Nothing of a refused package stays where it could be taken for one.
        QFile::remove(m_request.path);
        qDebug() << "Download failed:" << failure;
    }
    result.reason = failure;
    m_running = false;
    ++m_job;
    emit finished(result);
}
