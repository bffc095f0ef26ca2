/*
 * Declares the window that presents an UpgradeSession. The session is built from the given ports
 * and from the window itself as the SessionView. SessionView is inherited privately, so only code
 * that already holds the view, such as the session, can call its overrides. The window forwards
 * clicks, device changes and native events to the session and shows the entries, boxes, progress
 * and device list the session sends back.
 */
#pragma once

#include "hid/DeviceNotifier.h"
#include "session/SessionPorts.h"
#include "session/SessionView.h"
#include "session/UpgradeSession.h"
#include "settings/AppConfig.h"

#include <QMainWindow>
#include <QTranslator>

namespace Ui {
class MainWindow;
}

// Presents the upgrade session: forwards the user's and the system's events to it and
// shows what it tells. The rules of the flows live in the session.
class MainWindow : public QMainWindow, private SessionView
{
    Q_OBJECT

public:
    // The ports come from main (the hardware) or from a test.
    explicit MainWindow(SessionPorts &ports, QWidget *parent = nullptr);
    ~MainWindow() override;

    void setControlsEnabled(bool enable);
    // A public override, so code outside the session can ask a yes/no question with the window's
    // title and button texts.
    bool askYesNo(const QString &text) override;
    void fillDeviceList();
    void refreshDeviceList();
    void registerDeviceNotify();
    void initLanguage();
    void loadLanguage(const QString &name);

    // Forwards to the session, which alone knows whether a flash is running.
    bool isUpgrading() const { return m_session.isFlashing(); }
    bool isRefreshPending() const { return m_session.isRefreshPending(); }
    UpgradeSession &session() { return m_session; }
    const UpgradeSession &session() const { return m_session; }

    // The address of the maker's equaliser (PEQ) settings tool installer.
    static const char *const PeqToolUrl;

private slots:
    void on_comboBox_deviceList_currentTextChanged(QString arg1);
    void on_btn_download_clicked();
    void on_pushButton_localUpdate_clicked();
    void on_pushButton_getVer_clicked();
    void on_pushButton_reboot_clicked();
    void on_comboBox_lang_currentTextChanged(QString arg1);
    void on_pushButton_url_clicked();
    void on_pushButton_history_clicked();
    // The "[hh:mm:ss]" prefix put before each entry in the log.
    QString getTime();
    // New entries go above the older ones, so the newest is always first.
    void insertStringToFirstLine(QString str);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;

private:
    void writeUpgradeNotice();
    void setPeqLinkVisible(bool visible);
    void writeRedEntry(const QString &text);
    void showPackagePath(const QString &path);
    void firmwareConfirmed(const QString &path);

    // SessionView
    void showDevices(const QVector<DeviceIdentity> &devices, bool duplicate) override;
    void showEntry(const QString &text, Entry kind) override;
    void showBox(Box kind, const QString &text) override;
    bool askQuestion(const QString &text) override;
    void setBusy(bool busy) override;
    void showProgress(int percent) override;
    QString chooseFirmwareFile() override;
    void flowEnded(const FlowEnd &end) override;

    // Owned by the window and deleted in its destructor.
    Ui::MainWindow *ui;
    QTranslator m_translator;
    AppConfig m_localConfig;
    // Until the constructor finishes, a language change only rewrites the notice; it does not
    // reload translations or refill the device list.
    bool m_initDone = false;
    DeviceNotifier m_deviceNotifier;
    // Declared last, so it is built after the notifier and ui, and destroyed before them.
    UpgradeSession m_session;
};
