#include "app/MainWindow.h"

#include "ui_MainWindow.h"

#include "app/Dialogs.h"
#include "app/HistoryDialog.h"
#include "app/MainFrame.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "settings/ProgramFolder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSslSocket>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

const char *const MainWindow::PeqToolUrl = "https://download.norvo-audio.example/tools/NorvoPEQ_Setup.zip";

MainWindow::MainWindow(SessionPorts &ports, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , m_deviceNotifier(this)
    , m_session(ports, *this)
{
    ui->setupUi(this);
    qDebug() << QSslSocket::sslLibraryBuildVersionString();
    m_localConfig = g_appSettings.getConfig();
    registerDeviceNotify();

    ui->comboBox_lang->blockSignals(true);
    // Each language is named in its own words and never re-translated.
    for (const char *language : {Language::English, Language::SimChinese, Language::TraChinese})
        ui->comboBox_lang->insertItem(ui->comboBox_lang->count(), QIcon(), QString::fromUtf8(language), QVariant());
    initLanguage();
    ui->comboBox_lang->blockSignals(false);

    writeUpgradeNotice();
    connect(&m_session, &UpgradeSession::packagePathShown, this, &MainWindow::showPackagePath);
    connect(&m_session, &UpgradeSession::peqLinkShown, this, &MainWindow::setPeqLinkVisible);
    connect(&m_session, &UpgradeSession::firmwareConfirmed, this, &MainWindow::firmwareConfirmed);
    // An offer shows the version with its notes; any other end of a selection's lookup
    // shows it alone, so that every selection tells what the device runs.
    connect(&m_session, &UpgradeSession::lookupFinished, this, [this](const FlowEnd &end) {
        if (end.kind != FlowEnd::Kind::Offered && !end.versionBefore.isEmpty())
            showEntry(UpgradeSession::versionText(end.versionBefore), Entry::Plain);
    });
    m_initDone = false;
    m_session.start();

    // Quitting never leaves a download worker running past the application.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_session.shutdown(); });
    m_initDone = true;
}

MainWindow::~MainWindow()
{
    // Workers end (and are waited for) while the window can still take their word.
    m_session.shutdown();
    delete ui;
}

void MainWindow::writeUpgradeNotice()
{
    insertStringToFirstLine(tr("升级注意:\r1.USB 线直接连接电脑和解码设备，中间不要加 USB 集线器或者其他设备.\r")
                            + tr("2.请暂时关闭电脑上的音乐播放软件或者其他有音乐输出的软件，避免升级过程还在播放音乐.\r")
                            + tr("3.升级开始后, 请勿关闭软件或断开设备连接!如果发生错误, 请重新插拔设备再升级."));
}

QString MainWindow::getTime()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("[hh:mm:ss]"));
}

void MainWindow::insertStringToFirstLine(QString str)
{
    QTextCursor cursor = ui->textEdit_info->textCursor();
    const bool wasEmpty = ui->textEdit_info->document()->isEmpty();
    cursor.movePosition(QTextCursor::Start, QTextCursor::MoveAnchor);
    // A cursor moved to the start would take the format of the text after it; the
    // entry takes the colour the caller set on the view instead (or the theme's).
    QTextCharFormat format;
    const QTextCharFormat current = ui->textEdit_info->currentCharFormat();
    if (current.hasProperty(QTextFormat::ForegroundBrush))
        format.setForeground(current.foreground());
    cursor.insertText(getTime() + str, format);
    if (!wasEmpty)
        cursor.insertBlock();
}

void MainWindow::setControlsEnabled(bool enable)
{
    ui->comboBox_deviceList->setEnabled(enable);
    ui->pushButton_getVer->setEnabled(enable);
    ui->pushButton_reboot->setEnabled(enable);
    ui->pushButton_localUpdate->setEnabled(enable);
    ui->btn_download->setEnabled(enable);
    ui->comboBox_lang->setEnabled(enable);
    ui->progressBar->setValue(0);
}

bool MainWindow::askYesNo(const QString &text)
{
    return Dialogs::askYesNo(tr("提示"), text, tr("确定"), tr("取消"));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A close mid-flash would leave the device half-written.
    if (m_session.mayClose()) {
        event->accept();
        return;
    }
    event->ignore();
    Dialogs::information(this, tr("提示"), UpgradeSession::busyCloseText());
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    m_session.frontEndReady();
}

void MainWindow::fillDeviceList()
{
    showDevices(m_session.devices(), m_session.duplicateFound());
}

// ---- Device list and selection ----

void MainWindow::registerDeviceNotify()
{
#ifdef Q_OS_WIN
    m_deviceNotifier.registerWindow(static_cast<quintptr>(winId()));
#else
    // winId() would turn the embedded window native; the notifier needs no window here.
    m_deviceNotifier.registerWindow(0);
#endif
    connect(&m_deviceNotifier, &DeviceNotifier::deviceChanged, &m_session, &UpgradeSession::deviceChanged);
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    if (DeviceNotifier::isDeviceChange(message))
        m_session.deviceChanged();
    return QMainWindow::nativeEvent(eventType, message, result);
}

void MainWindow::refreshDeviceList()
{
    m_session.refreshDevices();
}

void MainWindow::showDevices(const QVector<DeviceIdentity> &devices, bool duplicate)
{
    ui->comboBox_deviceList->clear();
    if (duplicate)
        return;
    // The window works on one device, the first found (the session selects it); the
    // terminal reaches the others.
    if (devices.isEmpty())
        ui->comboBox_deviceList->insertItem(0, QIcon(), UpgradeSession::noDeviceText(), QVariant());
    else
        ui->comboBox_deviceList->insertItem(0, QIcon(), devices.first().text, QVariant::fromValue(devices.first()));
}

void MainWindow::setPeqLinkVisible(bool visible)
{
    ui->label_space->setVisible(visible);
    ui->pushButton_url->setVisible(visible);
}

void MainWindow::on_comboBox_deviceList_currentTextChanged(QString arg1)
{
    Q_UNUSED(arg1)
    const QVariant data = ui->comboBox_deviceList->currentData();
    const DeviceIdentity device = data.canConvert<DeviceIdentity>() ? data.value<DeviceIdentity>() : DeviceIdentity();
    // Refilling the list shows the session's own choice again: no second read of it.
    if (device != m_session.selected() || !device.isValid())
        m_session.select(device);
}

void MainWindow::on_pushButton_getVer_clicked()
{
    m_session.readVersion();
}

void MainWindow::on_pushButton_reboot_clicked()
{
    m_session.reboot();
}

void MainWindow::on_pushButton_url_clicked()
{
    Dialogs::openUrl(QUrl(QString::fromLatin1(PeqToolUrl)));
}

void MainWindow::on_pushButton_history_clicked()
{
    HistoryDialog dialog(FlashHistory::defaultPath(), this);
    dialog.exec();
}

// ---- Language ----

void MainWindow::initLanguage()
{
    QString name = g_appSettings.getLang();
    if (name.isEmpty())
        name = Language::fromSystemLocale(Language::Caller::Tool);
    else
        qDebug().noquote() << QStringLiteral("System language: ")
                                  + QLocale::languageToString(QLocale::system().language());

    // A saved name that is none of the three loads nothing and leaves the box as it is.
    const int index = ui->comboBox_lang->findText(name);
    if (index < 0)
        return;
    ui->comboBox_lang->setCurrentIndex(index);
    loadLanguage(name);
}

void MainWindow::loadLanguage(const QString &name)
{
    if (!Language::install(m_translator, name))
        return;
    ui->retranslateUi(this);
    g_appSettings.setLang(name);
}

void MainWindow::on_comboBox_lang_currentTextChanged(QString arg1)
{
    if (m_initDone) {
        loadLanguage(arg1);
        setMainFrameTitle(QObject::tr("诺沃升级工具") + QLatin1Char('-') + m_localConfig.version);
        // The entry for no device found follows the language too, and the device's
        // release notes come again in the new language.
        fillDeviceList();
    }
    ui->textEdit_info->setText(QString());
    writeUpgradeNotice();
}

// ---- Upgrades ----

void MainWindow::on_btn_download_clicked()
{
    m_session.networkUpgrade();
}

void MainWindow::on_pushButton_localUpdate_clicked()
{
    m_session.localUpgrade();
}

void MainWindow::writeRedEntry(const QString &text)
{
    ui->textEdit_info->setTextColor(Qt::red);
    insertStringToFirstLine(text);
    ui->textEdit_info->setTextColor(Qt::black);
}

// ---- What the session shows ----

void MainWindow::showEntry(const QString &text, Entry kind)
{
    if (kind == Entry::Red) {
        writeRedEntry(text);
    } else if (kind == Entry::Green) {
        ui->textEdit_info->setTextColor(QColor(0, 128, 0));
        insertStringToFirstLine(text);
        ui->textEdit_info->setTextColor(Qt::black);
    } else {
        insertStringToFirstLine(text);
    }
}

void MainWindow::showBox(Box kind, const QString &text)
{
    if (kind == Box::Critical)
        Dialogs::critical(nullptr, tr("提示"), text);
    else
        Dialogs::information(nullptr, tr("提示"), text);
}

bool MainWindow::askQuestion(const QString &text)
{
    return Dialogs::question(nullptr, tr("提示"), text) != QMessageBox::No;
}

void MainWindow::setBusy(bool busy)
{
    setControlsEnabled(!busy);
}

void MainWindow::showProgress(int percent)
{
    // The bar repaints at once on every new value, and one read of a fast flashing
    // program holds hundreds of lines: it takes them all and paints once afterwards.
    QProgressBar *bar = ui->progressBar;
    if (bar->updatesEnabled()) {
        bar->setUpdatesEnabled(false);
        QTimer::singleShot(0, bar, [bar] { bar->setUpdatesEnabled(true); });
    }
    bar->setValue(percent);
}

void MainWindow::showPackagePath(const QString &path)
{
    ui->lineEdit_filepath->setText(path);
}

QString MainWindow::chooseFirmwareFile()
{
    QString startDir = g_appSettings.getLastDir();
    if (startDir.isEmpty())
        startDir = ProgramFolder::dataPath() + QStringLiteral("/download");
    return Dialogs::getOpenFileName(nullptr, QStringLiteral("Open File"), startDir, QStringLiteral("bin file (*.bin)"));
}

void MainWindow::firmwareConfirmed(const QString &path)
{
    g_appSettings.setLastDir(QFileInfo(path).dir().absolutePath());
    ui->lineEdit_filepath->setText(path);
}

void MainWindow::flowEnded(const FlowEnd &end)
{
    // The log and boxes that follow show it; the window keeps no outcome of its own.
    Q_UNUSED(end)
}
