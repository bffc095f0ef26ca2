#pragma once

#include <QMetaType>
#include <QString>
#include <QThread>
#include <QUrl>

class QNetworkAccessManager;

// How a download ended. The digest is taken while the bytes arrive, so checking it
// costs no second read of the file.
struct DownloadResult
{
    enum Kind {
        Done,
        Failed,    // nothing or not everything arrived
        Damaged,   // the bytes arrived but are not the package: digest or size differ
        Unsigned,  // a release key is installed and the package's signature does not prove it
    };
    enum class Signature { None, Missing, Malformed, Wrong };
    Kind kind = Failed;
    Signature signature = Signature::None;  // why an Unsigned package was refused
    QString reason;  // what failed, for the user
    QString md5;     // lower-case hex of the bytes received
    QString sha256;
    QString trustedComment;  // of a signature that verified
    qint64 size = -1;        // bytes received; -1 when nothing was put in place
};
Q_DECLARE_METATYPE(DownloadResult)

// One network job in a thread of its own: the firmware lookup of a device (when
// m_strFilePath is empty) or the download of m_url into m_strFilePath. Everything it
// has to say goes through threadMessage: the server's answer in lookup mode; in
// download mode percentages, then either "download finish" or a failure message
// (see isFailure), after which no package is left at the path. A lookup gives up once
// no bytes moved for g_httpClass.transferTimeout(), a download after
// downloadIdleTimeout() (30 s) without data.
//
// Destroying the object interrupts the job and waits for the thread, so an owner
// that deletes it (or a parent window that closes) never leaves the thread running.
class downloadThread : public QThread
{
    Q_OBJECT

public:
    explicit downloadThread(QObject *parent = nullptr);
    ~downloadThread() override;

    static QString finishMessage();
    static bool isFinish(const QString &message);
    static bool isFailure(const QString &message);
    // Tests shorten the download's idle time-out; 0 restores the 30 s.
    static void setDownloadIdleTimeout(int ms);
    static int downloadIdleTimeout();
    // What failed, for the user: the text after the failure prefix.
    static QString failureReason(const QString &message);
    // The largest package taken when the release names no size; tests lower it, 0
    // restores 256 MiB.
    static void setMaxPackageBytes(qint64 bytes);
    static qint64 maxPackageBytes();
    // Where the release key lies: in the program folder, which the user cannot change
    // in an installed copy, never in the data folder.
    static QString releaseKeyPath();

    // Fetches url into path; empty when the whole body arrived and was put in place,
    // otherwise what failed. Emits percentages while it runs.
    QString downloadFile(const QUrl &url, const QString &path);

    QString m_strProductName;
    QString m_strFirmwareVer;
    QString m_strDefaultVer;
    QUrl m_url;
    QString m_strFilePath;
    // When set, a package whose bytes do not match it is discarded as damaged.
    QString m_strExpectedMd5;
    // The release's packageSize: when it is a number of bytes, exactly that many must arrive.
    QString m_strPackageSize;
    // When this file exists, the package is taken only with a minisign signature
    // (m_url + ".minisig") that verifies with the key in it.
    QString m_strReleaseKeyPath;

signals:
    void threadMessage(QString message, QString firmware_ver);
    // The typed words of the same job: a lookup's answer text (empty when every
    // attempt failed), a download's percentage and its end.
    void lookupEnded(QString answer);
    void downloadProgress(int percent);
    void downloadEnded(DownloadResult result);

protected:
    void run() override;

private:
    void lookUp();
    QByteArray fetchSignature(QNetworkAccessManager &manager, const QUrl &url, QString &failure);

    DownloadResult m_result;
};
