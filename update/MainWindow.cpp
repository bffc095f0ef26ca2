#include "update/MainWindow.h"

#include "flash/MachineLock.h"
#include "release/ReleaseInfo.h"
#include "settings/ConfigFile.h"
#include "settings/Language.h"
#include "settings/ProgramFolder.h"
#include "settings/Theme.h"
#include "update/SelfUpdate.h"
#include "ui_MainWindow.h"

#include <QDebug>
#include <QDir>
#include <QTimer>
#include <QUrl>

namespace {
// A server that takes the connection and never answers must not keep the updater
// running for ever before its window is even shown.
constexpr int kLookupTimeoutMs = 30000;
constexpr int kNothingOfferedCloseMs = 100;
// Between the install and the tool's start, as the tool has always had it.
constexpr int kRestartPauseMs = 2000;
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    initLanguage();
    setWindowFlags(windowFlags() | Qt::WindowCloseButtonHint);
    setMinimumSize(500, 300);
    setMaximumSize(500, 300);
    Theme::applySilvery();

    ConfigFile::read(ConfigFile::defaultPath(), m_config);
    // Busy until the server has answered: no version, no Start.
    ui->label_ver->setText(tr("更新版本:"));
    ui->textEdit_dec->setPlainText(tr("正在检查更新..."));
    // The server's words (version, notes) are shown as they are, never as markup.
    ui->label_ver->setTextFormat(Qt::PlainText);
    ui->progressBar->setRange(0, 0);
    ui->pushButton_start->setEnabled(false);
    m_checking = true;
    connect(&m_client, &ReleaseClient::lookupFinished, this, &MainWindow::onUpdateInfo);
    connect(&m_client, &ReleaseClient::progress, ui->progressBar, &QProgressBar::setValue);
    connect(&m_client, &ReleaseClient::finished, this, &MainWindow::onDownloadEnded);
    connect(this, &MainWindow::downloadFinish, this, &MainWindow::on_downloadFinish);
    m_machinePoll = new QTimer(this);
    m_machinePoll->setInterval(1000);
    connect(m_machinePoll, &QTimer::timeout, this, &MainWindow::waitForMachine);
    // Asked once the event loop runs, which shows the window first.
    QTimer::singleShot(0, this, &MainWindow::waitForMachine);
}

void MainWindow::waitForMachine()
{
    if (MachineLock().probe().kind == MachineLock::Result::Kind::HeldElsewhere) {
        if (!m_machinePoll->isActive())
            qDebug() << "update waits: the machine's flash lock is held";
        ui->textEdit_dec->setPlainText(machineBusyText());
        m_machinePoll->start();
        return;
    }
    m_machinePoll->stop();
    ui->textEdit_dec->setPlainText(tr("正在检查更新..."));
    getUpdateInfo();
}

MainWindow::~MainWindow()
{
    // Nothing of a lookup or download under way reaches a window that is gone.
    m_client.cancel();
    delete ui;
}

void MainWindow::initLanguage()
{
    loadLanguage(Language::fromSystemLocale(Language::Caller::Updater));
}

void MainWindow::loadLanguage(const QString &name)
{
    QCoreApplication::removeTranslator(&m_translator);
    if (!Language::install(m_translator, name))
        qDebug() << "Failed to load the catalogue of" << name;
    ui->retranslateUi(this);
}

void MainWindow::getUpdateInfo()
{
    ReleaseRequest request = ReleaseRequest::lookup(m_config.productName, m_config.version);
    request.attempts = 1;
    request.transferTimeoutMs = kLookupTimeoutMs;
    m_client.start(request);
}

bool MainWindow::isCheckingForUpdate() const
{
    return m_checking;
}

void MainWindow::onUpdateInfo(const LookupResult &result)
{
    m_checking = false;
    ReleaseInfo release;
    if (result.answer.isEmpty()) {
        qDebug() << "获取网络数据错误,重新获取!";
    } else {
        qDebug() << result.answer;
        bool isJson = false;
        release = parseReleaseInfo(result.answer, &isJson);
        if (!isJson)
            qDebug() << "Failed to parse JSON data.";
        qDebug() << "strVer" << release.versionNumber;
    }
    m_strDownUrl = release.downUrl;
    m_strMd5Code = release.md5Code;
    const QString version = release.versionNumber;
    m_strVersion = version;

    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);
    ui->label_ver->setText(tr("更新版本:") + version);
    m_strNotes = tr("此版本更新内容:") + QLatin1Char('\n') + release.describes;
    ui->textEdit_dec->setPlainText(m_strNotes);
    if (version.isEmpty() || m_strDownUrl.isEmpty()) {
        QTimer::singleShot(kNothingOfferedCloseMs, this, [this] {
            qDebug() << "5 seconds have passed!";
            close();
        });
        return;
    }
    m_config.version = version;
    if (!mayInstall()) {
        // Nothing can be swapped in here; the user learns why instead of a button that does nothing.
        showAboveNotes(refusalText());
        qDebug() << "update refused: the program folder" << ProgramFolder::path()
                 << (ProgramFolder::isInstalled() ? "belongs to the package manager" : "cannot be written");
        return;
    }
    ui->pushButton_start->setEnabled(true);
}

bool MainWindow::mayInstall()
{
    return !ProgramFolder::isInstalled() && ProgramFolder::isWritable();
}

QString MainWindow::refusalText()
{
    return tr("程序文件夹无法写入,请以其所有者身份运行升级,或安装新的软件包");
}

QString MainWindow::machineBusyText()
{
    return tr("另一个程序正在升级或读取设备,请等它完成后再更新.");
}

QString MainWindow::damagedText()
{
    return tr("更新包校验失败,文件已损坏,已取消更新");
}

QString MainWindow::downloadRefusalText(const DownloadResult &result)
{
    switch (result.kind) {
    case DownloadResult::Failed:
        // A cut transfer says how much of it arrived.
        return tr("更新包下载失败:%1,已取消更新").arg(result.reason);
    case DownloadResult::Damaged:
        return damagedText();
    case DownloadResult::KeyRefused:
        return tr("发布密钥无法使用,已拒绝下载:%1").arg(result.reason);
    case DownloadResult::ClaimsRefused:
        return claimsRefusalText(result.claims);
    case DownloadResult::Done:
    case DownloadResult::Unsigned:
        break;
    }
    switch (result.signature) {
    case DownloadResult::Signature::Missing:
        return tr("更新包没有签名,已取消更新");
    case DownloadResult::Signature::Malformed:
        return tr("更新包的签名格式有误,已取消更新");
    case DownloadResult::Signature::None:
    case DownloadResult::Signature::Wrong:
        break;
    }
    // An unsigned result always names its problem; should one come without it, the
    // package is still refused as unproven.
    return tr("更新包的签名验证失败,已取消更新");
}

QString MainWindow::toolModel()
{
    return QStringLiteral("kestrelup");
}

QString MainWindow::claimsRefusalText(ClaimsVerdict verdict)
{
    switch (verdict) {
    case ClaimsVerdict::WrongModel:
        return tr("更新包的签名声明不是本程序的更新包,已取消更新");
    case ClaimsVerdict::WrongVersion:
        return tr("更新包的签名声明的版本与服务器提供的版本不符,已取消更新");
    case ClaimsVerdict::WrongSize:
    case ClaimsVerdict::WrongDigest:
        return tr("更新包的签名声明的大小或摘要与下载的文件不符,已取消更新");
    case ClaimsVerdict::Replayed:
        return tr("更新包是比已接受的发布更旧的发布,可能是重放的旧版本,已取消更新");
    case ClaimsVerdict::Expired:
        return tr("更新包的签名声明已过期,已取消更新");
    case ClaimsVerdict::Ok:
    case ClaimsVerdict::Malformed:
    case ClaimsVerdict::MissingClaim:
        break;
    }
    return tr("更新包的签名中没有有效的发布声明,已取消更新");
}

void MainWindow::showAboveNotes(const QString &text)
{
    ui->textEdit_dec->setPlainText(text.isEmpty() ? m_strNotes : text + QStringLiteral("\n\n") + m_strNotes);
}

void MainWindow::on_pushButton_start_clicked()
{
    if (m_checking || m_client.isRunning())
        return;
    if (!mayInstall()) {
        ui->pushButton_start->setEnabled(false);
        return;
    }
    if (MachineLock().probe().kind == MachineLock::Result::Kind::HeldElsewhere) {
        qDebug() << "update refused: the machine's flash lock is held";
        showAboveNotes(machineBusyText());
        return;
    }
    const QUrl url(m_strDownUrl, QUrl::TolerantMode);
    m_strDownloadDir = ProgramFolder::dataPath() + QStringLiteral("/download");
    QDir dir(m_strDownloadDir);
    if (dir.exists())
        qDebug() << "Directory already exists: " << m_strDownloadDir;
    else if (dir.mkpath(QStringLiteral(".")))
        qDebug() << "Directory created successfully: " << m_strDownloadDir;
    else
        qDebug() << "Failed to create directory: " << m_strDownloadDir;
    m_strZipPath = m_strDownloadDir + QStringLiteral("/update_temp.zip");

    // One download at a time: a second one would write the same archive.
    ui->pushButton_start->setEnabled(false);
    showAboveNotes(QString());  // the reason of an earlier attempt no longer holds
    ReleaseRequest request = ReleaseRequest::download(url, m_strZipPath);
    // Under a release key the zip is held to the claims of a device's package, for the
    // tool as its model.
    request.model = toolModel();
    request.versionNumber = m_strVersion;
    // The digest proves the zip whole as it arrives, even a body without a length.
    request.expectedMd5 = m_strMd5Code;
    m_client.start(request);
}

void MainWindow::onDownloadEnded(const DownloadResult &result)
{
    if (result.kind != DownloadResult::Done) {
        qDebug() << "Download failed, nothing installed:" << result.reason;
        showAboveNotes(downloadRefusalText(result));
        waitForUser();
        return;
    }
    emit downloadFinish(m_strZipPath);
}

void MainWindow::on_downloadFinish(QString strFilePath)
{
    // Held while the files are swapped: no flash or read starts with half of them.
    MachineLock machine;
    const MachineLock::Result taken = machine.take();
    if (taken.kind == MachineLock::Result::Kind::HeldElsewhere) {
        qDebug() << "Not installed: the machine's flash lock is held";
        showAboveNotes(machineBusyText());
        waitForUser();
        return;
    }
    // A lock no one can take guards no flash either.
    if (!taken.taken())
        qDebug() << "Installed without the machine's flash lock:" << taken.reason;
    // The offered version is recorded as the install's last step, so a cut-off install
    // never claims it.
    switch (SelfUpdate::verifyAndInstall(strFilePath, m_strMd5Code, ProgramFolder::path(), &m_config)) {
    case SelfUpdate::Outcome::Installed:
        break;
    case SelfUpdate::Outcome::DigestMismatch:
        showAboveNotes(damagedText());
        waitForUser();
        return;
    case SelfUpdate::Outcome::UnpackFailed:
        showAboveNotes(tr("更新包无法解压安装,程序未作改动"));
        waitForUser();
        return;
    }
    // The pause runs on the event loop; Start stays off, the window answers meanwhile.
    ui->pushButton_start->setEnabled(false);
    QTimer::singleShot(kRestartPauseMs, this, [this] {
        SelfUpdate::restartTool();
        close();
    });
}

void MainWindow::waitForUser()
{
    ui->pushButton_start->setEnabled(true);
}
