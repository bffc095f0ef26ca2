/*
 * Runs a ReleaseClient and its own event loop inside this thread, and turns the client's results
 * into threadMessage strings plus typed signals. The owner sets the m_ fields before starting the
 * thread. run() picks lookup or download from m_strFilePath, then polls for an interruption
 * request every 100 ms until a result arrives.
 */
#include "release/downloadThread.h"

#include "release/ReleaseClient.h"

#include <QEventLoop>
#include <QTimer>

namespace {
// A failure message is this prefix plus the reason, so "download failed: timeout" gives the reason
// "timeout". isFailure and failureReason depend on it.
const QString kFailurePrefix = QStringLiteral("download failed: ");
} // namespace

downloadThread::downloadThread(QObject *parent)
    : QThread(parent)
    , m_strReleaseKeyPath(releaseKeyPath())
{
    // DownloadResult must be registered so that downloadEnded can be queued to receivers in other
    // threads.
    qRegisterMetaType<DownloadResult>();
}

downloadThread::~downloadThread()
{
    // Without the interruption request, the poll in run() would never cancel the client, and
    // wait() would block until the job ended by itself.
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

QString downloadThread::failureReason(const QString &message)
{
    // Any message that is not a failure gives an empty reason.
    return isFailure(message) ? message.mid(kFailurePrefix.size()) : QString();
}

void downloadThread::setDownloadIdleTimeout(int ms)
{
    ReleaseClient::setDownloadIdleTimeout(ms);
}

int downloadThread::downloadIdleTimeout()
{
    return ReleaseClient::downloadIdleTimeout();
}

void downloadThread::setMaxPackageBytes(qint64 bytes)
{
    ReleaseClient::setMaxPackageBytes(bytes);
}

qint64 downloadThread::maxPackageBytes()
{
    return ReleaseClient::maxPackageBytes();
}

QString downloadThread::releaseKeyPath()
{
    return ReleaseClient::releaseKeyPath();
}

void downloadThread::run()
{
    ReleaseRequest request;
    // An empty path means a lookup, so the download fields are ignored.
    if (m_strFilePath.isEmpty()) {
        request = ReleaseRequest::lookup(m_strProductName, m_strFirmwareVer, m_strDefaultVer);
    } else {
        request = ReleaseRequest::download(m_url, m_strFilePath);
        request.expectedMd5 = m_strExpectedMd5;
        request.packageSize = m_strPackageSize;
        request.releaseKeyPath = m_strReleaseKeyPath;
        request.model = m_strModel;
        request.versionNumber = m_strOfferedVersion;
    }

    // The client and its loop live in this thread; the words cross as queued signals.
    ReleaseClient client;
    QEventLoop loop;
    connect(&client, &ReleaseClient::lookupFinished, &loop, [&](const LookupResult &result) {
        // An empty answer sends only lookupEnded, not threadMessage.
        if (!result.answer.isEmpty())
            emit threadMessage(result.answer, m_strFirmwareVer);
        emit lookupEnded(result.answer);
        loop.quit();
    });
    connect(&client, &ReleaseClient::progress, &loop, [&](int percent) {
        emit threadMessage(QString::number(percent), m_strFirmwareVer);
        emit downloadProgress(percent);
    });
    connect(&client, &ReleaseClient::finished, &loop, [&](const DownloadResult &result) {
        emit threadMessage(result.kind == DownloadResult::Done ? finishMessage() : kFailurePrefix + result.reason,
                           m_strFirmwareVer);
        emit downloadEnded(result);
        loop.quit();
    });
    // Interruption is only a flag, so a timer checks it. After cancel the client emits nothing
    // more, so the loop is quit here.
    QTimer interruption;
    connect(&interruption, &QTimer::timeout, &loop, [&] {
        if (isInterruptionRequested()) {
            client.cancel();
            loop.quit();
        }
    });
    interruption.start(100);
    // The client delivers its results from the event loop, never from within start, so no quit can
    // come before exec.
    client.start(request);
    loop.exec();
}
