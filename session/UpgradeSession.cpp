#include "session/UpgradeSession.h"

#include "flash/FlashCommandLine.h"
#include "settings/ProgramFolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

UpgradeSession::UpgradeSession(SessionPorts &ports, SessionView &view, QObject *parent)
    : QObject(parent)
    , m_ports(ports)
    , m_view(view)
{
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(1000);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { refreshDevices(); });
}

UpgradeSession::~UpgradeSession()
{
    shutdown();
}

QString UpgradeSession::noDeviceText()
{
    return QCoreApplication::translate("QObject", "没有找到设备");
}

QString UpgradeSession::duplicateText()
{
    return QCoreApplication::translate("MainWindow", "注意:检测到有多个相同ID值的设备,为防止升级错误,请先拔除再升级!");
}

QString UpgradeSession::busyCloseText()
{
    return QCoreApplication::translate("MainWindow", "正在升级中,请勿关闭软件!");
}

void UpgradeSession::start()
{
    FlashRecord record;
    if (m_ports.readFlashRecord(record)) {
        if (m_ports.flashLockedElsewhere()) {
            // Another process is writing that device right now: nothing was cut off.
            qDebug() << "Flash record of a flash running in another process:" << record.deviceName;
        } else {
            m_interrupted.has = true;
            m_interrupted.record = record;
            qDebug() << "Interrupted upgrade found:" << record.deviceName << record.packagePath;
            m_view.showEntry(QCoreApplication::translate("MainWindow", "上次对 %1 的升级(%2)被中断,设备的固件可能不完整!")
                                 .arg(record.deviceName, record.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))),
                             true);
        }
    }
    // Unlike a refresh, the first look leaves the selection untouched after duplicates.
    const SessionPorts::Scan scan = m_ports.scanDevices();
    m_devices = scan.devices;
    m_duplicate = scan.duplicate;
    m_view.showDevices(m_devices, m_duplicate);
    if (m_duplicate)
        m_view.showBox(SessionView::Box::Critical, duplicateText());
    else if (m_selected != m_devices.value(0) || !m_selected.isValid())
        select(m_devices.value(0));
}

void UpgradeSession::frontEndReady()
{
    if (m_frontEndReady)
        return;
    m_frontEndReady = true;
    maybeQueueOffer();
}

// ---- Devices ----

void UpgradeSession::deviceChanged()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    m_refreshTimer.start();
}

void UpgradeSession::refreshDevices()
{
    // Cleared before anything is shown: a change that comes while the duplicate
    // warning is open schedules a refresh of its own.
    m_refreshPending = false;
    m_refreshTimer.stop();
    const SessionPorts::Scan scan = m_ports.scanDevices();
    m_devices = scan.devices;
    m_duplicate = scan.duplicate;
    m_view.showDevices(m_devices, m_duplicate);
    // A front end whose list selects as it fills has already told the choice.
    if (m_selected != m_devices.value(0) || !m_selected.isValid())
        select(m_devices.value(0));
    if (m_duplicate)
        m_view.showBox(SessionView::Box::Critical, duplicateText());
}

void UpgradeSession::select(const DeviceIdentity &device)
{
    m_selected = device;
    // Nothing talks to the devices while one is being written.
    if (m_flash.active)
        return;
    m_view.showPeqLink(device.text.contains(QLatin1String("Velmora")) || device.text.contains(QLatin1String("Sorvik")));
    if (!device.isValid())
        return;
    qDebug() << "on_comboBox_deviceList_currentTextChanged= 从网络获取版本";
    const SessionPorts::Firmware firmware = m_ports.readFirmware(device);
    if (firmware.name.contains(QLatin1String("Tarnik")) || firmware.name.contains(QLatin1String("Dravel")))
        m_view.showPeqLink(true);
    m_view.showPackagePath(QString());
    // The device may have left while it was read.
    if (m_selected != device)
        return;
    maybeQueueOffer();

    m_release = Release();
    m_release.device = device;
    m_release.firmwareVersion = firmware.version;
    if (firmware.name.isEmpty())
        return;
    m_release.ticket = ++m_nextTicket;
    m_release.state = ReleaseState::InFlight;
    m_ports.startLookup(m_release.ticket, firmware.name, firmware.version, device.supportedDevice().defaultVersion);
}

void UpgradeSession::readVersion()
{
    if (m_duplicate || !m_selected.isValid() || m_flash.active)
        return;
    const SessionPorts::Firmware firmware = m_ports.readFirmware(m_selected);
    m_view.showPackagePath(QString());
    if (!firmware.name.isEmpty() && !firmware.version.isEmpty())
        m_view.showEntry(QCoreApplication::translate("MainWindow", "[当前固件版本:%1]").arg(firmware.version), false);
}

void UpgradeSession::reboot()
{
    if (m_duplicate || !m_selected.isValid() || m_flash.active)
        return;
    m_ports.reboot(m_selected);
}

UpgradeSession::ReleaseState UpgradeSession::releaseState() const
{
    if (!m_selected.isValid() || m_release.device != m_selected)
        return ReleaseState::None;
    return m_release.state;
}

ReleaseInfo UpgradeSession::offer() const
{
    return releaseState() == ReleaseState::Offered ? m_release.info : ReleaseInfo();
}

void UpgradeSession::lookupEnded(quint64 ticket, const QString &answer)
{
    // An answer for a device no longer selected (or overtaken by a later lookup) would
    // offer one device's firmware for another.
    if (ticket != m_release.ticket || m_release.state != ReleaseState::InFlight || m_release.device != m_selected) {
        qDebug() << "Dropped a late release answer";
        return;
    }
    if (answer.isEmpty() || isRefusedReleaseAnswer(answer)) {
        m_release.state = ReleaseState::Failed;
        emit lookupFinished(!answer.isEmpty());
        return;
    }
    const ReleaseInfo info = parseReleaseInfo(answer);
    qDebug() << "fileName: " << info.fileName;
    qDebug() << "downUrl: " << info.downUrl;
    qDebug() << "showNumber: " << info.showNumber;
    qDebug() << "packageSize: " << info.packageSize;
    qDebug() << "languageCode: " << info.languageCode;
    qDebug() << "md5Code: " << info.md5Code;
    qDebug() << "isDownVersion: " << info.isDownVersion;
    qDebug() << "describes: " << info.describes;
    qDebug() << "versionNumber: " << info.versionNumber;
    qDebug() << "productName: " << info.productName;
    qDebug() << "code: " << info.code;
    if (info.downUrl.isEmpty()) {
        m_release.state = ReleaseState::None;
        emit lookupFinished(true);
        return;
    }
    m_release.state = ReleaseState::Offered;
    m_release.info = info;
    QString notes = info.describes;
    notes.replace(QLatin1String("\\n"), QLatin1String("\n"));
    m_view.showEntry(QCoreApplication::translate("MainWindow", "[当前固件版本:%1]\n").arg(m_release.firmwareVersion)
                         + QCoreApplication::translate("MainWindow", "%1 最新版本:%2\n此版本更新内容:\n%3\n如果你需要更新此版本,请点击\"网络升级\"按钮")
                               .arg(info.productName, info.versionNumber, notes),
                     false);
    emit releaseOffered(info);
    emit lookupFinished(true);
}

// ---- Upgrades ----

bool UpgradeSession::checkDeviceForUpgrade()
{
    if (m_duplicate) {
        m_view.showBox(SessionView::Box::Critical, duplicateText());
        return false;
    }
    if (!m_selected.isValid()) {
        m_view.showBox(SessionView::Box::Critical, noDeviceText());
        return false;
    }
    if (m_flash.active) {
        qDebug() << "An upgrade is running";
        return false;
    }
    return true;
}

void UpgradeSession::localUpgrade()
{
    if (!checkDeviceForUpgrade())
        return;
    const DeviceIdentity device = m_selected;
    const QString filePath = m_view.chooseFirmwareFile();
    if (filePath.isEmpty()) {
        qDebug() << "No file selected.";
        return;
    }
    if (!m_view.askYesNo(QCoreApplication::translate("MainWindow", "确定要升级本固件吗?")))
        return;
    m_view.firmwareConfirmed(filePath);
    // The file's own name must name the model: a folder such as DAC-backups/ proves
    // nothing, and a device of unknown model is always asked about.
    const QString model = device.model();
    if ((model.isEmpty() || !QFileInfo(filePath).fileName().contains(model))
        && !m_view.askQuestion(QCoreApplication::translate(
            "MainWindow", "注意:选择的固件可能不是设备的升级固件,\n继续升级可能会导致错误,设备无法启动, 是否继续升级?")))
        return;
    qDebug() << "Selected file: " << filePath;
    beginFlash(device, filePath);
}

void UpgradeSession::networkUpgrade()
{
    if (!checkDeviceForUpgrade())
        return;
    const ReleaseInfo release = offer();
    if (release.downUrl.isEmpty()) {
        m_view.showBox(SessionView::Box::Information, QCoreApplication::translate("MainWindow", "此设备无最新的固件"));
        return;
    }
    // A second worker on the same file would end in a second flash over the first.
    if (m_download.active) {
        qDebug() << "A download is already running";
        return;
    }
    const NetworkUpgrade::Plan plan = m_ports.planDownload(release, m_selected.name);
    if (plan.step == NetworkUpgrade::Step::Refuse) {
        m_view.showEntry(QCoreApplication::translate("MainWindow", "固件信息有误,文件名不安全,已取消升级."), true);
        return;
    }
    if (plan.step == NetworkUpgrade::Step::FlashCached) {
        m_view.showEntry(QCoreApplication::translate("MainWindow", "固件已经存在,开始升级."), false);
        m_verified = {m_selected, plan.path};
        m_view.packageReady(plan.path);
        return;
    }
    m_download = Download();
    m_download.active = true;
    m_download.ticket = ++m_nextTicket;
    m_download.device = m_selected;
    m_download.path = plan.path;
    m_ports.startDownload(m_download.ticket, QUrl(release.downUrl), plan.path, release.md5Code);
}

void UpgradeSession::downloadProgress(quint64 ticket, int percent)
{
    if (!m_download.active || ticket != m_download.ticket)
        return;
    // The bar belongs to a running flash.
    if (!m_flash.active)
        m_view.showProgress(percent);
    // Thousands of reports of a large package would flood the log.
    if (percent == m_download.lastPercent)
        return;
    m_download.lastPercent = percent;
    m_view.showEntry(QCoreApplication::translate("MainWindow", "下载最新固件\n当前下载进度:%1%").arg(percent), false);
}

// A package that a release key does not prove is never flashed; each reason in its own words.
static QString signatureRefusal(DownloadResult::Signature signature)
{
    switch (signature) {
    case DownloadResult::Signature::Missing:
        return QCoreApplication::translate("MainWindow", "固件没有签名,已取消升级.");
    case DownloadResult::Signature::Malformed:
        return QCoreApplication::translate("MainWindow", "固件签名格式有误,已取消升级.");
    case DownloadResult::Signature::None:
    case DownloadResult::Signature::Wrong:
        break;
    }
    return QCoreApplication::translate("MainWindow", "固件签名验证失败,已取消升级.");
}

void UpgradeSession::downloadEnded(quint64 ticket, const DownloadResult &result)
{
    if (!m_download.active || ticket != m_download.ticket)
        return;
    const Download download = m_download;
    m_download = Download();
    emit downloadFinished(result);
    switch (result.kind) {
    case DownloadResult::Failed:
        m_view.showEntry(QCoreApplication::translate("MainWindow", "固件下载失败:%1").arg(result.reason), true);
        return;
    case DownloadResult::Damaged:
        m_view.showEntry(QCoreApplication::translate("MainWindow", "固件校验失败,文件已损坏,已取消升级."), true);
        return;
    case DownloadResult::Unsigned:
        m_view.showEntry(signatureRefusal(result.signature), true);
        return;
    case DownloadResult::Done:
        break;
    }
    if (download.device != m_selected) {
        m_view.showEntry(QCoreApplication::translate("MainWindow", "下载期间选择的设备已改变,未升级."), true);
        return;
    }
    if (m_flash.active) {
        m_view.showEntry(QCoreApplication::translate("MainWindow", "固件下载完毕,但正在升级中,未升级此固件."), true);
        return;
    }
    m_view.showEntry(QCoreApplication::translate("MainWindow", "固件下载完毕,开始升级."), false);
    m_verified = {download.device, download.path};
    m_view.packageReady(download.path);
}

void UpgradeSession::flashDownloaded(const QString &path)
{
    const Verified verified = m_verified;
    m_verified = Verified();
    if (path.isEmpty() || path != verified.path || !verified.device.isValid() || verified.device != m_selected) {
        qDebug() << "Not flashed, no verified package for the selected device:" << path;
        return;
    }
    m_view.showPackagePath(path);
    qDebug() << "dowload file: " << path;
    beginFlash(verified.device, path);
}

bool UpgradeSession::beginFlash(const DeviceIdentity &device, const QString &packagePath)
{
    // Boxes may have been open since the flow began: the world may have moved on.
    if (m_flash.active) {
        qDebug() << "Not flashed, an upgrade is running:" << packagePath;
        return false;
    }
    if (!device.isValid() || device != m_selected) {
        m_view.showEntry(QCoreApplication::translate("MainWindow", "设备已改变,未升级."), true);
        return false;
    }
    if (!m_ports.lockFlash()) {
        m_view.showBox(SessionView::Box::Critical,
                       QCoreApplication::translate("MainWindow", "另一个程序正在升级设备,请等它完成后再升级."));
        return false;
    }
    m_flash.active = true;
    m_flash.device = device;
    m_flash.package = packagePath;
    m_view.setBusy(true);
    m_view.showEntry(QCoreApplication::translate("MainWindow", "升级开始,请勿关闭软件或断开设备连接!如果发生错误,请重新插拔设备再升级."), false);

    // Nothing to write but the erase: a device flashed with it would not start again.
    if (m_ports.packageSize(packagePath) == 0) {
        qDebug() << "Refused an empty package: " << packagePath;
        m_flash = Flash();
        m_ports.unlockFlash();
        m_view.setBusy(false);
        emit flashEnded(false);
        const QString text = QCoreApplication::translate("MainWindow", "固件文件是空的,无法升级!");
        m_view.showEntry(text, true);
        m_view.showBox(SessionView::Box::Critical, text);
        return false;
    }

    // Without the record the flash still runs; only a cut-off would go unnoticed.
    if (!m_ports.writeFlashRecord(m_ports.recordFor(device, packagePath)))
        qDebug() << "Flash record not written";
    m_interrupted = Interrupted();
    const QString commandLine = FlashCommandLine::flash(ProgramFolder::path(), device.supportedDevice(), packagePath);
    qDebug() << "cmd=" << commandLine;
    if (m_ports.startFlash(commandLine)) {
        emit flashStarted();
        return true;
    }
    m_flash = Flash();
    m_ports.removeFlashRecord();
    m_ports.unlockFlash();
    m_view.setBusy(false);
    emit flashEnded(false);
    m_view.showEntry(QCoreApplication::translate("MainWindow", "升级发生了错误,可能是设备没正确连接或者工具路径问题.\r")
                         + QCoreApplication::translate("MainWindow", "1.设备没正确连接问题请重新插拔设备再重试\r")
                         + QCoreApplication::translate("MainWindow", "2.工具路径问题请安装到非中文路径并且不带空格符号的路径下面再重试."),
                     true);
    return false;
}

void UpgradeSession::endFlash(Outcome outcome, const QString &text)
{
    if (!m_flash.active)
        return;
    // The state is whole again before any box opens: events keep coming while it is up.
    m_flash = Flash();
    if (outcome == Outcome::Failure || outcome == Outcome::Aborted || outcome == Outcome::ChipSuccess)
        m_ports.endFlash();
    m_ports.removeFlashRecord();
    m_ports.unlockFlash();
    m_view.setBusy(false);
    const bool success = outcome == Outcome::Success || outcome == Outcome::ChipSuccess;
    emit flashEnded(success);

    switch (outcome) {
    case Outcome::Success:
        m_view.showEntry(text, false);
        refreshDevices();
        m_view.showBox(SessionView::Box::Information, text);
        break;
    case Outcome::ChipSuccess:
        m_view.showEntry(text, false);
        m_view.showBox(SessionView::Box::Information, text);
        select(m_selected);
        break;
    case Outcome::Failure:
        m_view.showBox(SessionView::Box::Information, text);
        m_view.showEntry(text, false);
        break;
    case Outcome::Aborted:
        m_view.showBox(SessionView::Box::Information, text);
        break;
    case Outcome::FinishesAlone:
        m_view.showEntry(text, false);
        m_view.showBox(SessionView::Box::Information, text);
        break;
    }
}

void UpgradeSession::flashProgress(quint64 percent)
{
    if (!m_flash.active)
        return;
    if (percent == 100)
        m_view.showEntry(QCoreApplication::translate("MainWindow", "数据下载完毕,等待设备重启.....请稍候!"), false);
    m_view.showProgress(static_cast<int>(qMin<quint64>(percent, INT_MAX)));
}

void UpgradeSession::flashSucceeded()
{
    endFlash(Outcome::Success, QCoreApplication::translate("MainWindow", "升级完毕!"));
}

void UpgradeSession::flashFailed()
{
    endFlash(Outcome::Failure, QCoreApplication::translate("MainWindow", "升级出错,请重新插拔设备,重启软件再升级!"));
}

void UpgradeSession::flashDeviceFinishesAlone()
{
    if (m_flash.active)
        m_view.showEntry(QCoreApplication::translate("MainWindow", "固件更新中,请等待设备自动升级....."), false);
}

void UpgradeSession::flashErrorReport(FlashOutput::ErrorKind kind, const QString &chunk)
{
    switch (kind) {
    case FlashOutput::ErrorKind::CommandFailed:
        endFlash(Outcome::Aborted, QCoreApplication::translate("MainWindow", "升级出错,请重新插拔设备,重启软件再升级!"));
        break;
    case FlashOutput::ErrorKind::UnableToRead:
        endFlash(Outcome::Aborted, chunk);
        break;
    case FlashOutput::ErrorKind::ChipSuccess:
        endFlash(Outcome::ChipSuccess, QCoreApplication::translate("MainWindow", "升级完毕!"));
        break;
    case FlashOutput::ErrorKind::Updating:
        if (m_flash.active)
            m_view.showEntry(QCoreApplication::translate("MainWindow", "设备更新中.....请稍候!"), false);
        break;
    case FlashOutput::ErrorKind::Nothing:
        break;
    }
}

void UpgradeSession::flashEndedWithoutOutcome()
{
    flashFailed();
}

void UpgradeSession::flashEndedWhileDeviceFinishes()
{
    // Told even when the device has already left the list: it is restarting.
    endFlash(Outcome::FinishesAlone,
             QCoreApplication::translate("MainWindow", "设备正在自行完成升级,请勿拔出设备,直到设备重启!"));
}

// ---- The flash a earlier run left unfinished ----

void UpgradeSession::maybeQueueOffer()
{
    if (!m_interrupted.has || m_interrupted.offerQueued || !m_frontEndReady || m_flash.active)
        return;
    if (!m_interrupted.record.isFor(m_selected.supportedDevice()))
        return;
    if (!m_ports.packageMatches(m_interrupted.record)) {
        qDebug() << "Interrupted upgrade not offered, package gone or changed:" << m_interrupted.record.packagePath;
        return;
    }
    // Asked from the event loop, not from inside the event that selected the device.
    m_interrupted.offerQueued = true;
    QTimer::singleShot(0, this, [this] { offerInterruptedFlash(); });
}

void UpgradeSession::offerInterruptedFlash()
{
    m_interrupted.offerQueued = false;
    // The device may have gone, or an upgrade begun, since the offer was queued.
    const DeviceIdentity device = m_selected;
    if (!m_interrupted.has || m_flash.active || !m_interrupted.record.isFor(device.supportedDevice())
        || !m_ports.packageMatches(m_interrupted.record))
        return;
    const FlashRecord record = m_interrupted.record;
    const bool again = m_view.askYesNo(
        QCoreApplication::translate("MainWindow", "上次对 %1 的升级被中断,是否用固件 %2 重新升级?")
            .arg(record.deviceName, QDir::toNativeSeparators(record.packagePath)));
    // A flash begun while the question was open has its own record now.
    if (m_flash.active || !m_interrupted.has)
        return;
    if (!again) {
        m_interrupted = Interrupted();
        m_ports.removeFlashRecord();
        return;
    }
    m_view.showPackagePath(record.packagePath);
    qDebug() << "Interrupted upgrade again: " << record.packagePath;
    beginFlash(device, record.packagePath);
}

void UpgradeSession::shutdown()
{
    m_refreshTimer.stop();
    m_ports.stopNetworkJobs();
    m_download = Download();
}
