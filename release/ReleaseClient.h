#pragma once

#include "release/DownloadResult.h"
#include "release/LookupResult.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

// What a release client is asked to do: look a product's release up, or fetch a
// package into a file.
struct ReleaseRequest
{
    enum class Kind { Lookup, Download };
    Kind kind = Kind::Lookup;

    // Lookup: the product at its version; defaultVersion is sent when version is empty.
    QString productName;
    QString version;
    QString defaultVersion;
    int attempts = 3;            // posts in a row, without pause, until one gets an answer
    int transferTimeoutMs = 0;   // without bytes moving; 0: g_httpClass.transferTimeout()

    // Download: url into path.
    QUrl url;
    QString path;
    // When set, a package whose bytes do not match it is discarded as damaged.
    QString expectedMd5;
    // The release's packageSize: when it is a number of bytes, exactly that many must arrive.
    QString packageSize;
    // When this file exists, the package is taken only with a minisign signature
    // (url + ".minisig") that verifies with the key in it and whose claims hold. Anything
    // at the path that is not a readable key (a link, a folder...) refuses the download.
    QString releaseKeyPath;
    // What the signed claims are held against: the model of the device the package is
    // for ("kestrelup" for the tool's own zip) and the versionNumber the lookup offered.
    QString model;
    QString versionNumber;
    // Where the highest seq accepted per key and model is kept (the user's setting/).
    QString sequenceFolder;

    static ReleaseRequest lookup(const QString &productName, const QString &version,
                                 const QString &defaultVersion = QString());
    // With the program folder's release key and the user's sequence file; the caller
    // names the model and the offered version.
    static ReleaseRequest download(const QUrl &url, const QString &path);
};


// Runs one release request at a time on the thread it lives on, without blocking it:
// the network is Qt's, and the package's digests, signature check and file writes
// run in lanes of their own (PackageDigest). A request ends in exactly one result,
// finished for a download, lookupFinished for a lookup, always delivered from the
// event loop (never from within start). A download leaves no package at its path
// unless it arrived whole and was proven; it goes to a temporary ".part" file beside
// it first.
class ReleaseClient : public QObject
{
    Q_OBJECT

public:
    explicit ReleaseClient(QObject *parent = nullptr);
    // Cancels a running request.
    ~ReleaseClient() override;

    // A request still running is cancelled first.
    void start(const ReleaseRequest &request);
    // Stops the request at once: the reply is aborted, the lanes joined, the partial
    // file removed. Nothing more is emitted for it. From within one of its own signals,
    // cancel and deleteLater it; never delete it there.
    void cancel();
    bool isRunning() const;

    // A download gives up after this long without data (30 s); tests shorten it, 0
    // restores it.
    static void setDownloadIdleTimeout(int ms);
    static int downloadIdleTimeout();
    // The largest package taken when the release names no size; tests lower it, 0
    // restores 256 MiB.
    static void setMaxPackageBytes(qint64 bytes);
    static qint64 maxPackageBytes();
    // Where the release key lies: in the program folder, which the user cannot change
    // in an installed copy, never in the data folder.
    static QString releaseKeyPath();
    // The user's folder of the sequence file, beside the flash history.
    static QString sequenceFolder();

signals:
    // A download's percentage, each value once; none when the server tells no size.
    void progress(int percent);
    void finished(const DownloadResult &result);
    void lookupFinished(const LookupResult &result);

private:
    struct Transfer;

    void postLookup();
    void startSignature();
    void signatureArrived();
    void startPackage();
    void take(const QByteArray &chunk);
    void refuse(DownloadResult::Kind kind, const QString &why);
    void packageArrived();
    // Holds the verified signature's claims against the request and the bytes, and
    // admits its seq when all hold; the failure, or empty.
    QString checkClaims();
    void endDownload(const QString &failure);
    // Delivers a failure found before any transfer from the event loop.
    void failLater(const QString &failure);
    void dropTransfer();

    QNetworkAccessManager m_manager;
    ReleaseRequest m_request;
    // Bumped by every start and cancel; a word of an older request is dropped.
    quint64 m_job = 0;
    bool m_running = false;
    int m_attempt = 0;
    QPointer<QNetworkReply> m_lookupReply;
    std::unique_ptr<Transfer> m_transfer;
};
