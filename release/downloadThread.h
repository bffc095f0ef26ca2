#pragma once

#include "release/DownloadResult.h"

#include <QString>
#include <QThread>
#include <QUrl>

// A release client (ReleaseClient) in a thread of its own, for callers that speak in
// threadMessage: the firmware lookup of a device (when m_strFilePath is empty) or the
// download of m_url into m_strFilePath. In lookup mode it says the server's answer; in
// download mode percentages, then either "download finish" or a failure message (see
// isFailure), after which no package is left at the path. The typed signals say the
// same as the client's results.
//
// Destroying the object cancels the job and waits for the thread, so an owner that
// deletes it (or a parent window that closes) never leaves the thread running.
class downloadThread : public QThread
{
    Q_OBJECT

public:
    explicit downloadThread(QObject *parent = nullptr);
    ~downloadThread() override;

    static QString finishMessage();
    static bool isFinish(const QString &message);
    static bool isFailure(const QString &message);
    // What failed, for the user: the text after the failure prefix.
    static QString failureReason(const QString &message);
    // The client's knobs, for the callers of this class.
    static void setDownloadIdleTimeout(int ms);
    static int downloadIdleTimeout();
    static void setMaxPackageBytes(qint64 bytes);
    static qint64 maxPackageBytes();
    static QString releaseKeyPath();

    QString m_strProductName;
    QString m_strFirmwareVer;
    QString m_strDefaultVer;
    QUrl m_url;
    QString m_strFilePath;
    QString m_strExpectedMd5;
    QString m_strPackageSize;
    QString m_strReleaseKeyPath;
    // Under a release key: the model and offered version the signed claims must name.
    QString m_strModel;
    QString m_strOfferedVersion;

signals:
    void threadMessage(QString message, QString firmware_ver);
    void lookupEnded(QString answer);
    void downloadProgress(int percent);
    void downloadEnded(DownloadResult result);

protected:
    void run() override;
};
