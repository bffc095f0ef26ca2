#pragma once

#include "settings/AppConfig.h"

#include <QMainWindow>
#include <QPointer>
#include <QTranslator>

namespace Ui {
class MainWindow;
}
class downloadThread;
struct DownloadResult;

// The updater's window: shows the offered tool release, downloads it on Start,
// verifies and installs it, then starts the tool again and closes.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The offered versionNumber, empty when nothing is offered or the lookup failed.
    QString getUpdateInfo(const QString &productName, QString &downUrl, QString &md5Code, QString &describes);

signals:
    void downloadFinish(QString strFilePath);

private slots:
    void on_downloadFinish(QString strFilePath);
    void on_pushButton_start_clicked();

private:
    // Neither installed by the package manager nor in a folder this user cannot write.
    static bool mayInstall();
    QString refusalText();
    // Why a downloaded package was refused, for the window.
    QString downloadRefusalText(const DownloadResult &result);
    QString damagedText();
    // A reason above the release notes, as the refusal of the folder shows it.
    void showAboveNotes(const QString &text);
    void initLanguage();
    void loadLanguage(const QString &name);
    void onDownloadEnded(const DownloadResult &result);
    void waitForUser();

    Ui::MainWindow *ui;
    QString m_strZipPath;
    QString m_strMd5Code;
    QString m_strDownloadDir;
    AppConfig m_config;
    QString m_strDownUrl;
    QString m_strNotes;  // the release notes as first shown
    QTranslator m_translator;
    QPointer<downloadThread> m_download;
};
