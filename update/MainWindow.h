#pragma once

#include "release/ReleaseClient.h"
#include "settings/AppConfig.h"

#include <QMainWindow>
#include <QTimer>
#include <QTranslator>

namespace Ui {
class MainWindow;
}
// The updater's window: asks the release server once it is shown (and says it is
// checking meanwhile), shows the offered tool release, downloads it on Start,
// verifies and installs it, then starts the tool again and closes. It never waits on
// the network or a pause; it stays responsive throughout. While anyone holds the
// machine's flash lock (a flash or a device read, in any process) it touches nothing:
// it asks the server once the lock is free, and installs only while holding it.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Asks the release server about the tool; the answer comes to onUpdateInfo.
    void getUpdateInfo();
    bool isCheckingForUpdate() const;

signals:
    void downloadFinish(QString strFilePath);

private slots:
    void on_downloadFinish(QString strFilePath);
    void on_pushButton_start_clicked();

private:
    // Neither installed by the package manager nor in a folder this user cannot write.
    static bool mayInstall();
    // The model the tool's own release claims, as a device's package claims its device.
    static QString toolModel();
    QString refusalText();
    QString machineBusyText();
    // Asks the server once nothing holds the machine's flash lock, looking every second.
    void waitForMachine();
    // Why a downloaded package was refused, for the window.
    QString downloadRefusalText(const DownloadResult &result);
    QString claimsRefusalText(ClaimsVerdict verdict);
    QString damagedText();
    // A reason above the release notes, as the refusal of the folder shows it.
    void showAboveNotes(const QString &text);
    void initLanguage();
    void loadLanguage(const QString &name);
    void onUpdateInfo(const LookupResult &result);
    void onDownloadEnded(const DownloadResult &result);
    void waitForUser();

    Ui::MainWindow *ui;
    QString m_strZipPath;
    QString m_strMd5Code;
    QString m_strDownloadDir;
    AppConfig m_config;
    QString m_strDownUrl;
    QString m_strVersion;  // the versionNumber offered, which the zip's signed claims must name
    QString m_strNotes;  // the release notes as first shown
    QTranslator m_translator;
    bool m_checking = false;
    // The lookup, then the download; one request at a time.
    ReleaseClient m_client;
    QTimer *m_machinePoll = nullptr;
};
