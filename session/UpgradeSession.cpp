#include "session/UpgradeSession.h"

#include <cerrno>
#include <cstring>

#include "device/DeviceModel.h"
#include "flash/FlashJob.h"
#include "flash/FlashLauncher.h"
#include "readiness/FlashEstimate.h"
#include "readiness/Readiness.h"
#include "release/ReleaseServer.h"
#include "settings/ProgramFolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

UpgradeSession::UpgradeSession(SessionPorts &ports, SessionView &view, QObject *parent)
    : QObject(parent)
    , m_ports(ports)
    , m_view(view)
{
    m_ports.setListener(this);
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(1000);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { refreshDevices(); });
    m_lockPoll.setInterval(1000);
    connect(&m_lockPoll, &QTimer::timeout, this, [this] { pollFlashLock(); });
    // A read lets go within moments: looked at more often than a flash.
    m_readWaitPoll.setInterval(200);
    connect(&m_readWaitPoll, &QTimer::timeout, this, [this] { pollReadWait(); });
    // Notifications alone would miss a restart quicker than the refresh's second.
    m_returnPoll.setInterval(500);
    connect(&m_returnPoll, &QTimer::timeout, this, [this] { pollReturn(); });
    m_returnDeadline.setSingleShot(true);
    connect(&m_returnDeadline, &QTimer::timeout, this, [this] {
        if (isWaitingForReturn())
            settleReturn(std::nullopt);
    });
}

UpgradeSession::~UpgradeSession()
{
    shutdown();
    m_ports.setListener(nullptr);
}

QString UpgradeSession::noDeviceText()
{
    return tr("没有找到设备");
}

QString UpgradeSession::duplicateText()
{
    return tr("注意:检测到有多个相同ID值的设备,为防止升级错误,请先拔除再升级!");
}

QString UpgradeSession::otherFlashFollowedText(const QString &device, const QString &package, const QString &user)
{
    return tr("正在进行的升级: %1, 固件 %2 (用户 %3)").arg(device, QDir::toNativeSeparators(package), user);
}

QString UpgradeSession::otherFlashText()
{
    return tr("另一个程序正在升级设备,请等它完成后再升级.");
}

QString UpgradeSession::readingText()
{
    return tr("正在读取设备的固件版本,请稍候再试.");
}

QString UpgradeSession::busyCloseText()
{
    return tr("正在升级中,请勿关闭软件!");
}

QString UpgradeSession::versionText(const QString &version)
{
    return tr("[当前固件版本:%1]").arg(version);
}

QString UpgradeSession::lookupFailedText(const QString &url, const QString &cause)
{
    return tr("无法询问升级服务器 %1: %2.请检查网络连接后重新选择设备.").arg(url, cause);
}

namespace {

// A device that could not be opened: the cause, and the fix.
QString openFailedText(int error, const QString &path)
{
    if (error == EACCES || error == EPERM)
        return UpgradeSession::tr("无法打开设备 %1: 没有访问权限.请安装 udev 规则 /usr/lib/udev/rules.d/70-kestrelup.rules, 在本机座席的图形登录中运行本程序, 然后重新插拔设备.")
            .arg(path);
    return UpgradeSession::tr("无法打开设备 %1: %2.请重新插拔设备.").arg(path, QString::fromLocal8Bit(strerror(error)));
}

} // namespace

QString UpgradeSession::unreadText(const Firmware &firmware, const DeviceIdentity &device)
{
    if (firmware.openError != 0)
        return openFailedText(firmware.openError, device.hidInfo.path);
    return tr("设备没有回答它的名称和固件版本.");
}

QString UpgradeSession::rebootFailedText(const SessionPorts::RebootResult &result, const DeviceIdentity &device)
{
    if (result.openError != 0)
        return openFailedText(result.openError, device.hidInfo.path);
    const QString cause = result.refusal.isEmpty() ? QString::fromLocal8Bit(strerror(EIO)) : result.refusal;
    return tr("设备 %1 没有接受重启命令: %2.请重新插拔设备后再试.").arg(device.hidInfo.path, cause);
}

QString UpgradeSession::serverNotAskedText()
{
    return tr("无法询问升级服务器,不知道是否有更新的固件.请检查网络连接后重新选择设备.");
}

QString UpgradeSession::waitText()
{
    return tr("正在等待设备重启");
}

QString UpgradeSession::unconfirmedFlashText(const QString &device, const QDateTime &time)
{
    return tr("上次对 %1 的升级(%2)已完成,尚未核实:设备下次报告它的版本时核实.")
        .arg(device, time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

int UpgradeSession::returnWaitMs()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KESTRELUP_RETURN_WAIT_S", &ok);
    return ok && seconds >= 0 && seconds <= 40 ? seconds * 1000 : 40000;
}

int UpgradeSession::readWaitMs()
{
    return 30000;
}

QString UpgradeSession::readElsewhereText()
{
    return tr("另一个程序正在读取设备,升级将在它读完后开始.....");
}

QString UpgradeSession::verdictText(FlashOutcome outcome, const QString &before, const QString &expected,
                                    const QString &after)
{
    const QString now = normalizedVersion(after);
    const QString was = normalizedVersion(before);
    switch (outcome) {
    case FlashOutcome::Unconfirmed:
        return tr("设备没有回来;下次发现它时会检查它的版本.");
    case FlashOutcome::NotTaken:
        return tr("设备仍然报告 %1:升级没有生效!").arg(now);
    case FlashOutcome::Confirmed:
        if (!expected.isEmpty())
            return tr("设备现在运行 %1.").arg(now);
        break;
    case FlashOutcome::Different:
        if (!expected.isEmpty())
            return tr("设备现在报告 %1(升级前 %2,发布的版本 %3).")
                .arg(now, was.isEmpty() ? QStringLiteral("?") : was, normalizedVersion(expected));
        break;
    case FlashOutcome::Running:
    case FlashOutcome::Failed:
    case FlashOutcome::Interrupted:
        return QString();
    }
    // A local file's version is not known: what ran before and what runs now.
    if (was.isEmpty())
        return tr("设备现在运行 %1.").arg(now);
    return tr("设备升级前运行 %1,现在运行 %2.").arg(was, now);
}

QString UpgradeSession::offerText(const ReleaseInfo &release)
{
    QString notes = release.describes;
    notes.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return tr("%1 最新版本:%2\n此版本更新内容:\n%3\n如果你需要更新此版本,请点击\"网络升级\"按钮")
        .arg(release.productName, release.versionNumber, notes)
        .section(QLatin1Char('\n'), 0, -2);
}

SessionPorts::Firmware UpgradeSession::firmware() const
{
    return m_selected.isValid() && m_release.device == m_selected ? m_release.firmware : SessionPorts::Firmware();
}

std::optional<FlowEnd> UpgradeSession::lookupEnd() const
{
    if (!m_selected.isValid() || m_release.device != m_selected)
        return std::nullopt;
    return m_release.end;
}

std::optional<FlowEnd> UpgradeSession::deviceRefusal(bool forFlash) const
{
    if (m_duplicate && (forFlash || !m_selected.isValid()))
        return FlowEnd{FlowEnd::Kind::Duplicate, duplicateText()};
    if (!m_selected.isValid())
        return FlowEnd{FlowEnd::Kind::NoDevice, noDeviceText()};
    return std::nullopt;
}

static FlowEnd::Release releaseOf(const ReleaseInfo &release)
{
    QString notes = release.describes;
    notes.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return {release.versionNumber, release.fileName, release.md5Code, notes};
}

FlowEnd UpgradeSession::factsOf(const DeviceIdentity &device) const
{
    FlowEnd facts;
    if (!device.isValid())
        return facts;
    facts.device = {device.text, device.name, device.model(), device.hidInfo.serialNumber, device.hidInfo.path};
    if (m_release.device == device) {
        facts.versionBefore = m_release.firmware.version;
        if (m_release.state == ReleaseState::Offered)
            facts.offered = releaseOf(m_release.info);
    }
    return facts;
}

void UpgradeSession::end(FlowEnd::Kind kind, const QString &detail)
{
    endWith(facts(), kind, detail);
}

void UpgradeSession::endWith(FlowEnd facts, FlowEnd::Kind kind, const QString &detail)
{
    facts.kind = kind;
    facts.detail = detail;
    qDebug() << "Flow ended:" << reasonOf(kind);
    m_view.flowEnded(facts);
}

void UpgradeSession::endLookup(FlowEnd::Kind kind, const QString &detail)
{
    FlowEnd facts = factsOf(m_release.device);
    facts.kind = kind;
    facts.detail = detail;
    m_release.end = facts;
    emit lookupFinished(*m_release.end);
}

void UpgradeSession::start()
{
    // A read elsewhere is waited for by the selection's read.
    if (lockedElsewhere() && !m_ports.lockHeldForRead())
        waitForOtherFlash();
    lookForCutOffFlash();
    // Unlike a refresh, the first look leaves the selection untouched after duplicates.
    const SessionPorts::Scan scan = m_ports.scanDevices();
    m_devices = scan.devices;
    m_duplicate = scan.duplicate;
    m_view.showDevices(m_devices, m_duplicate);
    // Not where its flash left it: it has left since, whatever it reports when back.
    if (m_unconfirmed && !m_unconfirmed->deviceLeft && !unconfirmedDevice().isValid())
        markUnconfirmedLeft();
    const DeviceIdentity chosen = chosenDevice();
    if (m_duplicate)
        m_view.showBox(SessionView::Box::Critical, duplicateText());
    if ((!m_duplicate || chosen.isValid()) && (m_selected != chosen || !m_selected.isValid()))
        select(chosen);
}

DeviceIdentity UpgradeSession::chosenDevice() const
{
    if (m_choice)
        return m_choice(m_devices);
    return m_duplicate ? DeviceIdentity() : m_devices.value(0);
}

// A record with the machine's lock free was left by a flash that was cut off; with the
// lock held, its flash runs now (its front end may be gone): it is neither offered nor
// removed.
void UpgradeSession::lookForCutOffFlash()
{
    FlashRecord record;
    if (!m_ports.readFlashRecord(record))
        return;
    if (m_ports.flashLockedElsewhere()) {
        qDebug() << "Flash record of a flash running now:" << record.deviceName;
        return;
    }
    // Told already (a flash elsewhere came and went meanwhile).
    if ((m_interrupted.has && m_interrupted.record.sameFlash(record)) || (m_unconfirmed && m_unconfirmed->sameFlash(record)))
        return;
    const FlashRecord::SeenEnd seen = record.seenEnd();
    if (seen == FlashRecord::SeenEnd::Unconfirmed || seen == FlashRecord::SeenEnd::Returned) {
        // The program told done: the device was not cut off mid-write. Its row ends as
        // what was seen; other rows still running were cut off.
        FlashOutcome outcome = FlashOutcome::Unconfirmed;
        if (seen == FlashRecord::SeenEnd::Returned)
            outcome = classifySeen(record.versionBefore, record.versionExpected, record.versionBack, record.deviceLeft);
        const bool settled = outcome != FlashOutcome::Unconfirmed;
        withOwnRecord(record, [&](bool own) {
            if (record.historyId > 0)
                m_ports.finishHistory(record.historyId, outcome, settled ? record.versionBack : QString(), QString());
            m_ports.markHistoryInterrupted();
            if (settled && own)
                m_ports.removeFlashRecord();
        });
        if (settled) {
            qDebug() << "Flash left behind settled:" << record.deviceName << flashOutcomeName(outcome);
            m_view.showEntry(tr("之前对 %1 的升级已核实:%2")
                                 .arg(record.deviceName, verdictText(outcome, record.versionBefore, record.versionExpected,
                                                                     record.versionBack)),
                             outcome == FlashOutcome::NotTaken ? SessionView::Entry::Red : SessionView::Entry::Notice);
            return;
        }
        qDebug() << "Flash left behind, told done, not yet confirmed:" << record.deviceName;
        m_unconfirmed = record;
        m_view.showEntry(unconfirmedFlashText(record.deviceName, record.time), SessionView::Entry::Notice);
        return;
    }
    m_interrupted.has = true;
    m_interrupted.record = record;
    // Its history row is still `running`. Marked under the lock, for the moment it
    // takes: no other process may begin a row meanwhile, and none of ours runs.
    if (!m_flash.active && m_ports.lockFlash().taken()) {
        if (seen == FlashRecord::SeenEnd::Failed && record.historyId > 0)
            m_ports.finishHistory(record.historyId, FlashOutcome::Failed, QString(), QStringLiteral("flash-failed"));
        m_ports.markHistoryInterrupted();
        m_ports.unlockFlash();
    }
    qDebug() << "Interrupted upgrade found:" << record.deviceName << record.packagePath;
    m_view.showEntry(tr("上次对 %1 的升级(%2)被中断,设备的固件可能不完整!")
                         .arg(record.deviceName, record.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))),
                     SessionView::Entry::Red);
}

// ---- A flash of another process ----

bool UpgradeSession::lockedElsewhere()
{
    return !m_flash.active && m_ports.flashLockedElsewhere();
}

void UpgradeSession::waitForOtherFlash()
{
    if (m_otherFlash)
        return;
    qDebug() << "A flash runs elsewhere on this machine: the devices are left alone";
    m_otherFlash = true;
    m_lockPoll.start();
    m_view.setBusy(true);
    m_view.showEntry(otherFlashText(), SessionView::Entry::Plain);
    m_ports.followOtherFlash();
}

void UpgradeSession::stopWaitingForOtherFlash()
{
    m_otherFlash = false;
    m_lockPoll.stop();
    m_ports.stopFollowingOtherFlash();
}

void UpgradeSession::otherFlashSeen(const OtherFlash &flash)
{
    // Shown only: the flash is another process's, and so are its outcome and record.
    if (!m_otherFlash || m_flash.active)
        return;
    switch (flash.kind) {
    case OtherFlash::Kind::Followed:
        m_view.showEntry(otherFlashFollowedText(flash.device, flash.package, flash.user), SessionView::Entry::Plain);
        m_view.showProgress(0);
        break;
    case OtherFlash::Kind::Progress:
        m_view.showProgress(flash.percent);
        break;
    case OtherFlash::Kind::Succeeded:
        m_view.showEntry(tr("升级完毕!"), SessionView::Entry::Plain);
        break;
    case OtherFlash::Kind::Failed:
        m_view.showEntry(tr("升级出错,请重新插拔设备,重启软件再升级!"), SessionView::Entry::Red);
        break;
    case OtherFlash::Kind::FinishesAlone:
        m_view.showEntry(tr("设备正在自行完成升级,请勿拔出设备,直到设备重启!"), SessionView::Entry::Plain);
        break;
    }
}

void UpgradeSession::pollFlashLock()
{
    pollReadWait();
    if (!m_otherFlash || m_flash.active || m_ports.flashLockedElsewhere())
        return;
    qDebug() << "The flash elsewhere has ended";
    stopWaitingForOtherFlash();
    m_view.setBusy(false);
    lookForCutOffFlash();
    // The selected device was listed, never read: the refresh reads it now.
    m_selected = DeviceIdentity();
    refreshDevices();
}

void UpgradeSession::frontEndReady()
{
    if (m_frontEndReady)
        return;
    m_frontEndReady = true;
    maybeQueueOffer();
}

// ---- Devices ----

void UpgradeSession::deviceChanged(const DeviceChange &change)
{
    noteDeviceChange(change);
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    m_refreshTimer.start();
}

void UpgradeSession::noteDeviceChange(const DeviceChange &change)
{
    if (change.action == DeviceChange::Action::Removed) {
        const auto isOf = [&change](const DeviceIdentity &device) {
            return device.isValid()
                   && ((!change.node.isEmpty() && change.node == device.hidInfo.path)
                       || (!change.serial.isEmpty() && change.serial == device.hidInfo.serialNumber));
        };
        if (isWaitingForReturn() && isOf(m_flash.device))
            markLeft();
        if (m_unconfirmed && isOf(unconfirmedDevice()))
            markUnconfirmedLeft();
    }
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
    if (!m_devices.contains(m_unsettledDevice))
        m_unsettledDevice = DeviceIdentity();
    if (m_unconfirmed && !m_unconfirmed->deviceLeft && !unconfirmedDevice().isValid())
        markUnconfirmedLeft();
    // A front end whose list selects as it fills has already told the choice.
    const DeviceIdentity chosen = chosenDevice();
    if (m_selected != chosen || !m_selected.isValid())
        select(chosen);
    checkReturn();
    if (m_duplicate)
        m_view.showBox(SessionView::Box::Critical, duplicateText());
}

void UpgradeSession::select(const DeviceIdentity &device)
{
    const bool wasReading = isReadingFirmware();
    selectDevice(device);
    // A read dropped for a device that is not read now (another flash holds the lock).
    if (wasReading && !isReadingFirmware())
        emit firmwareReadEnded();
}

void UpgradeSession::selectDevice(const DeviceIdentity &device)
{
    m_selected = device;
    // A version read that took the selection's read ends with the device it asked.
    if (m_versionRead.open && m_versionRead.ticket == 0 && m_versionRead.device != device) {
        m_versionRead = VersionRead();
        end(FlowEnd::Kind::DeviceChanged, tr("读取版本期间设备已改变."));
    }
    // Nothing talks to the devices while one is being written.
    if (m_flash.active)
        return;
    emit peqLinkShown(hasPeqTool(device.name));
    if (!device.isValid())
        return;
    if (lockedElsewhere()) {
        m_release = Release();
        m_release.device = device;
        // A read elsewhere ends within moments: this one waits for it.
        if (m_ports.lockHeldForRead()) {
            emit packagePathShown(QString());
            m_release.readTicket = ++m_nextTicket;
            deferSelectionRead();
            return;
        }
        // Listed only: its version is read once the other flash has ended.
        waitForOtherFlash();
        endLookup(FlowEnd::Kind::LockHeld, otherFlashText());
        return;
    }
    emit packagePathShown(QString());
    // The answer may come at once or seconds later; one for a device no longer
    // selected is dropped by its ticket.
    m_release = Release();
    m_release.device = device;
    m_release.readTicket = ++m_nextTicket;
    m_ports.readFirmware(m_release.readTicket, device);
}

void UpgradeSession::firmwareRead(quint64 ticket, const Firmware &firmware)
{
    if (ticket == 0)
        return;
    const bool wasReading = isReadingFirmware();
    if (ticket == m_release.readTicket)
        takeSelectionRead(firmware);
    else if (ticket == m_versionRead.ticket)
        takeVersionRead(firmware);
    else if (ticket == m_flash.readTicket)
        takeReturnRead(firmware);
    else if (m_listRead.pending.contains(ticket))
        takeListRead(ticket, firmware);
    else
        qDebug() << "Dropped a late firmware read";
    if (wasReading && !isReadingFirmware())
        emit firmwareReadEnded();
}

void UpgradeSession::deferSelectionRead()
{
    qDebug() << "A read elsewhere holds the flash lock: the read of" << m_release.device.text << "waits for it";
    m_release.deferred = true;
    if (!m_release.deferredSince.isValid())
        m_release.deferredSince.start();
    m_readWaitPoll.start();
}

// The lock stayed held (or a flash took it): refused as during a flash elsewhere.
void UpgradeSession::refuseSelectionRead()
{
    m_release.readTicket = 0;
    m_release.deferred = false;
    waitForOtherFlash();
    if (m_versionRead.open && m_versionRead.ticket == 0) {
        m_versionRead = VersionRead();
        end(FlowEnd::Kind::LockHeld, otherFlashText());
    }
    endLookup(FlowEnd::Kind::LockHeld, otherFlashText());
}

void UpgradeSession::pollReadWait()
{
    if (m_release.deferred) {
        const bool wasReading = isReadingFirmware();
        bool ended = false;
        if (m_release.device != m_selected || m_flash.active) {
            // Dropped, as a late answer for it would be.
            m_release.readTicket = 0;
            m_release.deferred = false;
            ended = true;
        } else if (!lockedElsewhere()) {
            m_release.deferred = false;
            // Passed over while the lock was held.
            lookForCutOffFlash();
            // Its answer tells the end of the read.
            m_ports.readFirmware(m_release.readTicket, m_release.device);
        } else if (!m_ports.lockHeldForRead() || m_release.deferredSince.elapsed() >= readWaitMs()) {
            refuseSelectionRead();
            ended = true;
        }
        if (ended && wasReading && !isReadingFirmware())
            emit firmwareReadEnded();
    }
    if (m_flashWait.active) {
        const std::function<void()> retry = m_flashWait.retry;
        m_flashWait.active = false;
        retry();
        if (!m_flashWait.active)
            m_flashWait = FlashWait();
    }
    if (!m_release.deferred && !m_flashWait.active)
        m_readWaitPoll.stop();
}

void UpgradeSession::takeSelectionRead(const Firmware &firmware)
{
    const quint64 ticket = m_release.readTicket;
    m_release.readTicket = 0;
    const DeviceIdentity device = m_release.device;
    // Another process took the lock first; a read of it is waited for.
    if (firmware.lockHeld && m_selected == device && !m_flash.active) {
        m_release.readTicket = ticket;
        if (m_ports.lockHeldForRead()
            && (!m_release.deferredSince.isValid() || m_release.deferredSince.elapsed() < readWaitMs()))
            deferSelectionRead();
        else
            refuseSelectionRead();
        return;
    }
    // A version read that took this one ends with it.
    if (m_versionRead.open && m_versionRead.ticket == 0)
        takeVersionRead(firmware);
    // The device may have left (or a flash begun) while it was read.
    if (m_selected != device || m_flash.active)
        return;
    // The name the device tells may name a family its listed name does not.
    if (hasPeqTool(firmware.name))
        emit peqLinkShown(true);
    maybeQueueOffer();

    m_release.firmware = firmware;
    settleSeenDevice(device, firmware.version);
    if (m_selected != device || m_release.device != device)
        return;
    if (firmware.name.isEmpty()) {
        endLookup(FlowEnd::Kind::VersionUnread, unreadText(firmware, device));
        return;
    }
    // The lookup still goes with the model's default version; the cause is told now.
    if (firmware.openError != 0)
        m_view.showEntry(unreadText(firmware, device), SessionView::Entry::Red);
    m_release.ticket = ++m_nextTicket;
    m_release.state = ReleaseState::InFlight;
    m_ports.startLookup(m_release.ticket, firmware.name, firmware.version, device.supportedDevice().defaultVersion);
}

void UpgradeSession::readAllVersions()
{
    m_listRead = ListRead();
    m_listRead.versions.resize(m_devices.size());
    if (m_devices.isEmpty() || m_flash.active || lockedElsewhere()) {
        emit allVersionsRead(m_listRead.versions);
        return;
    }
    // Every ticket is known before the first answer, which may come at once.
    QVector<quint64> tickets;
    for (int i = 0; i < m_devices.size(); ++i) {
        tickets.append(++m_nextTicket);
        m_listRead.pending.insert(tickets.last(), i);
    }
    const QVector<DeviceIdentity> devices = m_devices;
    for (int i = 0; i < devices.size(); ++i)
        m_ports.readFirmware(tickets.at(i), devices.at(i));
}

void UpgradeSession::takeListRead(quint64 ticket, const Firmware &firmware)
{
    const int index = m_listRead.pending.take(ticket);
    if (index < m_listRead.versions.size())
        m_listRead.versions[index] = firmware.version;
    if (m_listRead.pending.isEmpty())
        emit allVersionsRead(m_listRead.versions);
}

void UpgradeSession::readVersion()
{
    if (const std::optional<FlowEnd> refusal = deviceRefusal())
        return end(refusal->kind, refusal->detail);
    if (m_flash.active)
        return end(FlowEnd::Kind::Busy, tr("另一项升级正在进行."));
    if (refusedForOtherFlash())
        return;
    if (m_versionRead.open)
        return end(FlowEnd::Kind::Busy, readingText());
    emit packagePathShown(QString());
    m_versionRead = VersionRead();
    m_versionRead.open = true;
    m_versionRead.device = m_selected;
    // The selection's read in flight answers this one too: the device is asked once.
    if (m_release.readTicket != 0 && m_release.device == m_selected)
        return;
    m_versionRead.ticket = ++m_nextTicket;
    m_ports.readFirmware(m_versionRead.ticket, m_selected);
}

void UpgradeSession::takeVersionRead(const Firmware &firmware)
{
    const DeviceIdentity device = m_versionRead.device;
    m_versionRead = VersionRead();
    if (firmware.lockHeld) {
        end(FlowEnd::Kind::LockHeld, otherFlashText());
        if (!m_flash.active)
            waitForOtherFlash();
        return;
    }
    if (device != m_selected)
        return end(FlowEnd::Kind::DeviceChanged, tr("读取版本期间设备已改变."));
    if (m_release.device == device && m_release.readTicket == 0)
        m_release.firmware = firmware;
    if (firmware.name.isEmpty() || firmware.version.isEmpty()) {
        const QString text = unreadText(firmware, device);
        end(FlowEnd::Kind::VersionUnread, text);
        if (firmware.openError != 0)
            m_view.showEntry(text, SessionView::Entry::Red);
        return;
    }
    const QString text = versionText(firmware.version);
    FlowEnd facts = factsOf(m_selected);
    facts.versionBefore = firmware.version;
    endWith(facts, FlowEnd::Kind::VersionRead, text);
    m_view.showEntry(text, SessionView::Entry::Plain);
    maybeQueueOffer();
}

// A flashing program that reads the version and one that writes must not meet on a device.
bool UpgradeSession::refusedWhileReading()
{
    if (!isReadingFirmware())
        return false;
    end(FlowEnd::Kind::Busy, readingText());
    return true;
}

void UpgradeSession::reboot()
{
    if (const std::optional<FlowEnd> refusal = deviceRefusal())
        return end(refusal->kind, refusal->detail);
    if (m_flash.active)
        return end(FlowEnd::Kind::Busy, tr("另一项升级正在进行."));
    if (refusedForOtherFlash() || refusedWhileReading())
        return;
    const SessionPorts::RebootResult result = m_ports.reboot(m_selected);
    switch (result.outcome) {
    case SessionPorts::Reboot::Sent:
        end(FlowEnd::Kind::Rebooted);
        break;
    case SessionPorts::Reboot::NotTaken: {
        // The end first: a terminal has told it then, and the window's log shows it.
        const QString text = rebootFailedText(result, m_selected);
        end(FlowEnd::Kind::RebootFailed, text);
        m_view.showEntry(text, SessionView::Entry::Red);
        break;
    }
    case SessionPorts::Reboot::LockHeld:
        end(FlowEnd::Kind::LockHeld, otherFlashText());
        waitForOtherFlash();
        break;
    }
}

bool UpgradeSession::mayHandOver()
{
    return !m_flash.active && !m_flashWait.active && !m_ports.flashLockedElsewhere();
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

void UpgradeSession::lookupEnded(quint64 ticket, const LookupResult &result)
{
    // An answer for a device no longer selected (or overtaken by a later lookup) would
    // offer one device's firmware for another.
    if (ticket != m_release.ticket || m_release.state != ReleaseState::InFlight || m_release.device != m_selected) {
        qDebug() << "Dropped a late release answer";
        return;
    }
    const QString &answer = result.answer;
    const QString url = result.url.isEmpty() ? releaseLookupUrl() : result.url;
    // Only a well-formed answer may say that nothing is offered: a server that was not
    // reached, failed, or answered something else tells nothing about a release.
    bool isJson = false;
    const ReleaseInfo info = parseReleaseInfo(answer, &isJson);
    QString cause;
    if (answer.isEmpty())
        cause = result.failure.isEmpty() ? QStringLiteral("no answer") : result.failure;
    // The server's "unknown product" refusal counts in any shape it comes in.
    else if (!isJson && !answer.contains(QLatin1String("Product isn't exist")))
        cause = QStringLiteral("unreadable answer");
    else if (isServerErrorAnswer(answer))
        cause = QStringLiteral("server error %1").arg(info.code);
    if (!cause.isEmpty()) {
        m_release.state = ReleaseState::Failed;
        const QString text = lookupFailedText(url, cause);
        endLookup(FlowEnd::Kind::LookupFailed, text);
        m_view.showEntry(text, SessionView::Entry::Red);
        return;
    }
    if (isRefusedReleaseAnswer(answer)) {
        m_release.state = ReleaseState::None;
        endLookup(FlowEnd::Kind::NothingOffered, tr("此设备无最新的固件"));
        return;
    }
    qDebug() << "Release answer:" << info.productName << info.versionNumber << info.fileName << info.downUrl
             << info.md5Code << info.packageSize;
    if (info.downUrl.isEmpty()) {
        m_release.state = ReleaseState::None;
        endLookup(FlowEnd::Kind::NothingOffered, tr("此设备无最新的固件"));
        return;
    }
    m_release.state = ReleaseState::Offered;
    m_release.info = info;
    QString notes = info.describes;
    notes.replace(QLatin1String("\\n"), QLatin1String("\n"));
    m_view.showEntry(tr("[当前固件版本:%1]\n").arg(m_release.firmware.version)
                         + tr("%1 最新版本:%2\n此版本更新内容:\n%3\n如果你需要更新此版本,请点击\"网络升级\"按钮")
                               .arg(info.productName, info.versionNumber, notes),
                     SessionView::Entry::Plain);
    emit releaseOffered(info);
    endLookup(FlowEnd::Kind::Offered, offerText(info));
}

// ---- Upgrades ----

bool UpgradeSession::checkDeviceForUpgrade()
{
    if (const std::optional<FlowEnd> refusal = deviceRefusal(true)) {
        end(refusal->kind, refusal->detail);
        m_view.showBox(SessionView::Box::Critical, refusal->detail);
        return false;
    }
    if (m_flash.active || m_check.active || m_flashWait.active) {
        end(FlowEnd::Kind::Busy, tr("另一项升级正在进行."));
        return false;
    }
    // A read elsewhere is waited for once the flash is about to begin.
    if ((m_otherFlash || !m_ports.lockHeldForRead()) && refusedForOtherFlash()) {
        m_view.showBox(SessionView::Box::Critical, otherFlashText());
        return false;
    }
    if (refusedWhileReading()) {
        m_view.showBox(SessionView::Box::Information, readingText());
        return false;
    }
    return true;
}

// Nothing addresses a device while a flash runs elsewhere on the machine.
bool UpgradeSession::refusedForOtherFlash()
{
    if (!lockedElsewhere())
        return false;
    end(FlowEnd::Kind::LockHeld, otherFlashText());
    waitForOtherFlash();
    return true;
}

// The file's own name must name the model as a word: a folder such as DAC-backups/
// proves nothing, nor does BTDAC_v2.bin for a DAC. A device of unknown model is always
// asked about; the user may insist.
bool UpgradeSession::modelAccepted(const DeviceIdentity &device, const QString &fileName)
{
    if (modelNamedIn(device.model(), fileName))
        return true;
    qDebug() << "File" << fileName << "does not name the model" << device.model();
    return m_view.askQuestion(
        tr("注意:选择的固件可能不是设备的升级固件,\n继续升级可能会导致错误,设备无法启动, 是否继续升级?"));
}

QString UpgradeSession::modelMismatchText(const DeviceIdentity &device)
{
    return tr("固件文件名与设备型号 %1 不符,未升级.").arg(device.model());
}

void UpgradeSession::localUpgrade(bool force)
{
    if (!checkDeviceForUpgrade())
        return;
    const DeviceIdentity device = m_selected;
    const QString filePath = m_view.chooseFirmwareFile();
    if (filePath.isEmpty())
        return end(FlowEnd::Kind::NoFile, tr("没有选择固件文件."));
    if (!FlashJob::isSafePackageName(QFileInfo(filePath).fileName())) {
        qDebug() << "Refused a package name:" << filePath;
        const QString text = tr("固件文件名含有引号、反斜杠或控制字符,未升级.请给文件改名后再升级.");
        end(FlowEnd::Kind::UnsafeName, text);
        m_view.showEntry(text, SessionView::Entry::Red);
        m_view.showBox(SessionView::Box::Critical, text);
        return;
    }
    if (!m_view.askYesNo(tr("确定要升级本固件吗?")))
        return end(FlowEnd::Kind::Declined, tr("已取消升级."));
    emit firmwareConfirmed(filePath);
    if (!modelAccepted(device, filePath))
        return end(FlowEnd::Kind::ModelMismatch, modelMismatchText(device));
    qDebug() << "Selected file: " << filePath;
    checkReadiness(device, force, std::nullopt, [this, device, filePath] {
        beginFlash(device, m_ports.readPackage(filePath), FlashSource::Local);
    });
}

void UpgradeSession::checkReadiness(const DeviceIdentity &device, bool force, const std::optional<Room> &room,
                                    std::function<void()> proceed)
{
    // One flow's checks at a time (another began while this one's questions were open).
    if (m_check.active || m_flashWait.active)
        return end(FlowEnd::Kind::Busy, tr("另一项升级正在进行."));
    m_check = Check();
    m_check.active = true;
    m_check.device = device;
    m_check.force = force;
    m_check.room = room;
    m_check.facts = factsOf(device);
    m_check.proceed = std::move(proceed);
    // Answered by powerChecked, maybe at once.
    m_ports.checkPower();
}

void UpgradeSession::powerChecked(const PowerState &state)
{
    // One answer per check: a second one (or one while its question is open) is dropped.
    if (!m_check.active || m_check.powerAnswered)
        return;
    m_check.powerAnswered = true;
    const int minimum = minimumBatteryPercent();
    switch (judgePower(state, minimum)) {
    case PowerVerdict::Ok:
        break;
    case PowerVerdict::Notice:
        m_view.showEntry(Readiness::onBattery(state.percent), SessionView::Entry::Plain);
        break;
    case PowerVerdict::Unknown:
        if (!m_powerUncheckedLogged)
            qDebug() << "Power not checked:"
                     << (state.kind == PowerState::Kind::NoBattery ? "no battery" : "no UPower") << state.why;
        m_powerUncheckedLogged = true;
        break;
    case PowerVerdict::Refuse:
        if (!overridden(FlowEnd::Kind::BatteryLow, Readiness::batteryLow(state.percent, minimum)))
            return;
        break;
    }
    // Shut down while the question was open.
    if (!m_check.active)
        return;
    const PlaybackState playback = m_ports.devicePlayback(m_check.device);
    if (playback.kind == PlaybackState::Kind::Running
        && !overridden(FlowEnd::Kind::DevicePlaying, Readiness::devicePlaying(playback.card)))
        return;
    if (!m_check.active)
        return;
    if (m_check.room) {
        const DiskRoom room = m_ports.downloadRoom(m_check.room->folder, m_check.room->packageSize);
        if (room.kind == DiskRoom::Kind::TooLittle) {
            qDebug() << "Too little room:" << room.askedFolder << room.needed << room.free;
            if (!overridden(FlowEnd::Kind::NoRoom, Readiness::noRoom(room)) || !m_check.active)
                return;
        }
    }
    const std::function<void()> proceed = m_check.proceed;
    m_check = Check();
    proceed();
}

bool UpgradeSession::overridden(FlowEnd::Kind kind, const QString &text)
{
    qDebug() << "Not ready:" << reasonOf(kind) << (m_check.force ? "(forced)" : "");
    if (m_check.force) {
        m_view.showEntry(text, SessionView::Entry::Red);
        return true;
    }
    // Events keep coming while the question is open; the check stays open meanwhile.
    const bool yes = m_view.askQuestion(text + QLatin1Char('\n') + Readiness::upgradeAnyway());
    // Shut down while it was open: the flow ends in nothing.
    if (!m_check.active)
        return false;
    if (yes)
        return true;
    const FlowEnd facts = m_check.facts;
    m_check = Check();
    endWith(facts, kind, text);
    m_view.showEntry(text, SessionView::Entry::Red);
    return false;
}

QString UpgradeSession::timeLeft() const
{
    if (!m_flash.active || m_flash.waiting || m_flash.starting || m_flash.typicalMs <= 0)
        return QString();
    return Readiness::timeLeft(m_flash.typicalMs, m_flash.clock.elapsed());
}

void UpgradeSession::networkUpgrade(bool force)
{
    if (!checkDeviceForUpgrade())
        return;
    const ReleaseInfo release = offer();
    if (releaseState() == ReleaseState::Failed) {
        const QString text = serverNotAskedText();
        end(FlowEnd::Kind::LookupFailed, text);
        m_view.showBox(SessionView::Box::Critical, text);
        return;
    }
    if (release.downUrl.isEmpty()) {
        const QString text = tr("此设备无最新的固件");
        end(FlowEnd::Kind::NothingOffered, text);
        m_view.showBox(SessionView::Box::Information, text);
        return;
    }
    // A second worker on the same file would end in a second flash over the first.
    if (m_download.active)
        return end(FlowEnd::Kind::Busy, tr("另一项升级正在进行."));
    const DeviceIdentity device = m_selected;
    const NetworkUpgrade::Plan plan = FlashJob::isSafePackageName(release.fileName)
                                          ? m_ports.planDownload(release, device.name)
                                          : NetworkUpgrade::Plan();
    if (plan.step == NetworkUpgrade::Step::Refuse) {
        const QString text = tr("固件信息有误,文件名不安全,已取消升级.");
        end(FlowEnd::Kind::UnsafeName, text);
        m_view.showEntry(text, SessionView::Entry::Red);
        return;
    }
    // The server's file is held to the rule of a local one, before anything is fetched.
    if (!modelAccepted(device, release.fileName))
        return end(FlowEnd::Kind::ModelMismatch, modelMismatchText(device));
    // Events kept coming while the question was open.
    if (m_download.active || m_flash.active)
        return end(FlowEnd::Kind::Busy, tr("另一项升级正在进行."));
    // Checked before the download: a package fetched for a flash that cannot run is wasted.
    // A package on disk needs no room.
    std::optional<Room> room;
    if (plan.step != NetworkUpgrade::Step::FlashCached) {
        bool sized = false;
        const qint64 size = release.packageSize.trimmed().toLongLong(&sized);
        room = Room{QFileInfo(plan.path).absolutePath(), sized ? size : -1};
    }
    checkReadiness(device, force, room, [this, device, plan, release] {
        if (m_download.active || m_flash.active)
            return end(FlowEnd::Kind::Busy, tr("另一项升级正在进行."));
        if (device != m_selected) {
            const QString text = tr("设备已改变,未升级.");
            endWith(factsOf(device), FlowEnd::Kind::DeviceChanged, text);
            m_view.showEntry(text, SessionView::Entry::Red);
            return;
        }
        if (plan.step == NetworkUpgrade::Step::FlashCached) {
            m_view.showEntry(tr("固件已经存在,开始升级."), SessionView::Entry::Plain);
            VerifiedPackage cached = plan.package;
            cached.path = plan.path;
            flashVerified(device, cached, factsOf(device));
            return;
        }
        startDownloadFor(device, plan, release);
    });
}

void UpgradeSession::startDownloadFor(const DeviceIdentity &device, const NetworkUpgrade::Plan &plan,
                                      const ReleaseInfo &release)
{
    m_download = Download();
    m_download.active = true;
    m_download.ticket = ++m_nextTicket;
    m_download.device = device;
    m_download.path = plan.path;
    m_download.facts = factsOf(device);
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
    m_view.showEntry(tr("下载最新固件\n当前下载进度:%1%").arg(percent), SessionView::Entry::Progress);
}

// A package that a release key does not prove is never flashed; each reason in its own words.
static FlowEnd signatureRefusal(DownloadResult::Signature signature)
{
    switch (signature) {
    case DownloadResult::Signature::Missing:
        return {FlowEnd::Kind::SignatureMissing, UpgradeSession::tr("固件没有签名,已取消升级.")};
    case DownloadResult::Signature::Malformed:
        return {FlowEnd::Kind::SignatureMalformed, UpgradeSession::tr("固件签名格式有误,已取消升级.")};
    case DownloadResult::Signature::None:
    case DownloadResult::Signature::Wrong:
        break;
    }
    return {FlowEnd::Kind::SignatureWrong, UpgradeSession::tr("固件签名验证失败,已取消升级.")};
}

// A signature that verifies but binds the package to something else: each claim that
// fails in its own words.
static FlowEnd claimsRefusal(ClaimsVerdict verdict)
{
    switch (verdict) {
    case ClaimsVerdict::WrongModel:
        return {FlowEnd::Kind::ClaimsWrongModel, UpgradeSession::tr("固件签名声明的型号不是此设备的型号,已取消升级.")};
    case ClaimsVerdict::WrongVersion:
        return {FlowEnd::Kind::ClaimsWrongVersion,
                UpgradeSession::tr("固件签名声明的版本与服务器提供的版本不符,已取消升级.")};
    case ClaimsVerdict::WrongSize:
    case ClaimsVerdict::WrongDigest:
        return {FlowEnd::Kind::ClaimsWrongPackage,
                UpgradeSession::tr("固件签名声明的大小或摘要与下载的文件不符,已取消升级.")};
    case ClaimsVerdict::Replayed:
        return {FlowEnd::Kind::Replayed,
                UpgradeSession::tr("固件是比已接受的发布更旧的发布,可能是重放的旧版本,已取消升级.")};
    case ClaimsVerdict::Expired:
        return {FlowEnd::Kind::Expired, UpgradeSession::tr("固件签名声明已过期,已取消升级.")};
    case ClaimsVerdict::Ok:
    case ClaimsVerdict::Malformed:
    case ClaimsVerdict::MissingClaim:
        break;
    }
    return {FlowEnd::Kind::ClaimsMissing, UpgradeSession::tr("固件签名中没有有效的发布声明,已取消升级.")};
}

void UpgradeSession::downloadEnded(quint64 ticket, const DownloadResult &result)
{
    if (!m_download.active || ticket != m_download.ticket)
        return;
    const Download download = m_download;
    m_download = Download();
    QString text;
    switch (result.kind) {
    case DownloadResult::Failed:
        text = tr("固件下载失败:%1").arg(result.reason);
        endWith(download.facts, FlowEnd::Kind::DownloadFailed, text);
        m_view.showEntry(text, SessionView::Entry::Red);
        return;
    case DownloadResult::Damaged:
        text = tr("固件校验失败,文件已损坏,已取消升级.");
        endWith(download.facts, FlowEnd::Kind::Damaged, text);
        m_view.showEntry(text, SessionView::Entry::Red);
        return;
    case DownloadResult::Unsigned:
    case DownloadResult::ClaimsRefused: {
        const FlowEnd refusal = result.kind == DownloadResult::Unsigned ? signatureRefusal(result.signature)
                                                                         : claimsRefusal(result.claims);
        endWith(download.facts, refusal.kind, refusal.detail);
        m_view.showEntry(refusal.detail, SessionView::Entry::Red);
        return;
    }
    case DownloadResult::KeyRefused:
        // The reason names the file: the one thing the user can put right.
        text = tr("发布密钥无法使用,已拒绝下载:%1").arg(result.reason);
        endWith(download.facts, FlowEnd::Kind::KeyRefused, text);
        m_view.showEntry(text, SessionView::Entry::Red);
        return;
    case DownloadResult::Done:
        break;
    }
    if (download.device != m_selected) {
        text = tr("下载期间选择的设备已改变,未升级.");
        endWith(download.facts, FlowEnd::Kind::DeviceChanged, text);
        m_view.showEntry(text, SessionView::Entry::Red);
        return;
    }
    if (m_flash.active) {
        text = tr("固件下载完毕,但正在升级中,未升级此固件.");
        endWith(download.facts, FlowEnd::Kind::Busy, text);
        m_view.showEntry(text, SessionView::Entry::Red);
        return;
    }
    m_view.showEntry(tr("固件下载完毕,开始升级."), SessionView::Entry::Plain);
    // Described by the digests taken as the bytes arrived: nothing reads it again.
    VerifiedPackage package;
    package.path = download.path;
    package.size = result.size;
    package.md5 = result.md5;
    package.sha256 = result.sha256;
    package.trustedComment = result.trustedComment;
    flashVerified(download.device, package, download.facts);
}

// A package that arrived whole and matched its digest, for the device it was fetched for.
void UpgradeSession::flashVerified(const DeviceIdentity &device, const VerifiedPackage &package, const FlowEnd &facts)
{
    emit packagePathShown(package.path);
    qDebug() << "Downloaded package: " << package.path;
    beginFlash(device, package, FlashSource::Network, facts.offered);
}

void UpgradeSession::beginFlash(const DeviceIdentity &device, const VerifiedPackage &package, FlashSource source,
                                const std::optional<FlowEnd::Release> &offer)
{
    const QString expected = offer ? offer->version : QString();
    // What this flow's end tells, whichever way it ends.
    FlowEnd facts = factsOf(device);
    facts.offered = offer;
    facts.versionExpected = expected;
    facts.package = package;
    // Boxes may have been open since the flow began: the world may have moved on.
    if (m_flash.active || m_flashWait.active) {
        qDebug() << "Not flashed, an upgrade is running:" << package.path;
        endWith(facts, FlowEnd::Kind::Busy, tr("另一项升级正在进行."));
        return;
    }
    if (!device.isValid() || device != m_selected) {
        const QString text = tr("设备已改变,未升级.");
        endWith(facts, FlowEnd::Kind::DeviceChanged, text);
        m_view.showEntry(text, SessionView::Entry::Red);
        return;
    }
    if (refusedWhileReading()) {
        m_view.showEntry(readingText(), SessionView::Entry::Red);
        return;
    }
    const MachineLock::Result lock = m_ports.lockFlash();
    // A read (a version query, a reboot) lets go within moments: asked again until then.
    if (lock.kind == MachineLock::Result::Kind::HeldElsewhere && lock.byRead) {
        if (!m_flashWait.since.isValid()) {
            m_flashWait.since.start();
            m_view.showEntry(readElsewhereText(), SessionView::Entry::Plain);
        }
        if (m_flashWait.since.elapsed() < readWaitMs()) {
            m_flashWait.active = true;
            m_flashWait.retry = [this, device, package, source, offer] { beginFlash(device, package, source, offer); };
            m_readWaitPoll.start();
            return;
        }
    }
    if (lock.kind == MachineLock::Result::Kind::HeldElsewhere) {
        const QString text = otherFlashText();
        endWith(facts, FlowEnd::Kind::LockHeld, text);
        waitForOtherFlash();
        m_view.showBox(SessionView::Box::Critical, text);
        return;
    }
    if (!lock.taken()) {
        const QString text = tr("无法取得本机的升级锁,未升级:\n%1").arg(lock.reason);
        endWith(facts, FlowEnd::Kind::LockFailed, text);
        m_view.showEntry(text, SessionView::Entry::Red);
        m_view.showBox(SessionView::Box::Critical, text);
        return;
    }
    // The lock is ours: whatever held it before has ended.
    stopWaitingForOtherFlash();
    m_flash = Flash();
    m_flash.active = true;
    m_flash.device = device;
    m_flash.package = package;
    m_flash.versionBefore = m_release.device == device ? m_release.firmware.version : QString();
    m_flash.expected = expected;
    m_flash.facts = facts;
    m_view.setBusy(true);

    FlashHistory::Entry row;
    row.device = device.text;
    row.model = device.model();
    row.vendorId = device.supportedDevice().vendorId;
    row.productId = device.supportedDevice().productId;
    row.serial = device.hidInfo.serialNumber;
    row.versionBefore = m_flash.versionBefore;
    row.versionExpected = expected;
    row.setPackage(package);
    row.source = source;
    m_flash.historyId = m_ports.beginHistory(row);
    m_view.showEntry(tr("升级开始,请勿关闭软件或断开设备连接!如果发生错误,请重新插拔设备再升级."), SessionView::Entry::Plain);

    // Nothing to write but the erase: a device flashed with it would not start again.
    if (package.size == 0) {
        qDebug() << "Refused an empty package: " << package.path;
        abandonFlash(QStringLiteral("empty-package"), false);
        const QString text = tr("固件文件是空的,无法升级!");
        endWith(facts, FlowEnd::Kind::EmptyPackage, text);
        m_view.showEntry(text, SessionView::Entry::Red);
        m_view.showBox(SessionView::Box::Critical, text);
        return;
    }

    // A flash cut off without its record would go unnoticed at the next start.
    m_flash.record = FlashRecord::forFlash(device.supportedDevice(), package);
    m_flash.record.serial = device.hidInfo.serialNumber;
    m_flash.record.versionBefore = m_flash.versionBefore;
    m_flash.record.versionExpected = expected;
    m_flash.record.historyId = m_flash.historyId;
    if (!m_ports.writeFlashRecord(m_flash.record)) {
        abandonFlash(QStringLiteral("record-failed"), false);
        const QString text = tr("无法写入升级记录,未升级.请检查数据文件夹是否可写.");
        endWith(facts, FlowEnd::Kind::RecordFailed, text);
        m_view.showEntry(text, SessionView::Entry::Red);
        m_view.showBox(SessionView::Box::Critical, text);
        return;
    }
    m_interrupted = Interrupted();
    m_unconfirmed.reset();
    // How long it takes, from the model's earlier flashes (at least three).
    m_flash.clock.start();
    m_flash.typicalMs = FlashEstimate::typicalMs(m_ports.flashDurations(device.model())).value_or(0);
    if (m_flash.typicalMs > 0)
        m_view.showEntry(Readiness::estimate(m_flash.typicalMs), SessionView::Entry::Plain);
    const FlashJob job = FlashJob::flash(device.supportedDevice(), device.row, package.path);
    qDebug() << "Flash job:" << job.rendering();
    // Answered by flashStarted or flashNotStarted, maybe at once.
    m_flash.starting = true;
    m_ports.startFlash(job);
}

void UpgradeSession::flashStarted()
{
    if (!m_flash.active || !m_flash.starting)
        return;
    m_flash.starting = false;
    emit programStarted();
}

void UpgradeSession::flashNotStarted(const ProcessLauncher::Result &launch)
{
    if (!m_flash.active || !m_flash.starting)
        return;
    const FlowEnd facts = m_flash.facts;
    abandonFlash(QStringLiteral("flash-not-started"), true);
    // On Linux without the native vendor files: what the user can do about it.
    if (launch.kind != ProcessLauncher::Result::Kind::Started) {
        const bool noWine = launch.kind == ProcessLauncher::Result::Kind::WineMissing;
        const QString text = noWine
            ? tr("这个设备的升级程序是 Windows 程序,需要 wine 才能运行.请先安装 wine 软件包(sudo apt install wine)再升级.")
            : tr("在 Linux 上升级缺少所需的 Windows 文件: %1\n请把它们放到 %2 下面,或者用下面的命令从厂家 Windows 工具的文件夹中取得:\nkestrelup-cli vendor-files 文件夹")
                  .arg(launch.missingFiles.join(QStringLiteral(", ")),
                       QDir::toNativeSeparators(FlashLauncher::vendorFolder(ProgramFolder::dataPath())));
        endWith(facts, noWine ? FlowEnd::Kind::WineMissing : FlowEnd::Kind::WindowsFilesMissing, text);
        m_view.showEntry(text, SessionView::Entry::Red);
        m_view.showBox(SessionView::Box::Critical, text);
        return;
    }
    const QString text = tr("升级发生了错误,可能是设备没正确连接或者工具路径问题.\r")
                         + tr("1.设备没正确连接问题请重新插拔设备再重试\r")
                         + tr("2.工具路径问题请安装到非中文路径并且不带空格符号的路径下面再重试.");
    endWith(facts, FlowEnd::Kind::FlashNotStarted, text);
    m_view.showEntry(text, SessionView::Entry::Red);
}

// A flash refused after it took the lock: its row ends failed, and everything it took
// is given back before the refusal is told.
void UpgradeSession::abandonFlash(const QString &reason, bool recordWritten)
{
    m_ports.finishHistory(m_flash.historyId, FlashOutcome::Failed, QString(), reason);
    m_flash = Flash();
    if (recordWritten)
        m_ports.removeFlashRecord();
    m_ports.unlockFlash();
    m_view.setBusy(false);
    emit flashEnded(false);
}

void UpgradeSession::endFlash(Outcome outcome, FlowEnd::Kind kind, const QString &text)
{
    if (!m_flash.active || m_flash.waiting || m_flash.starting)
        return;
    // The program is never cut for what it said (a half-written device is worse); it
    // ends by itself, still holding the machine's lock.
    m_flash.record.programSaid = outcome == Outcome::FinishesAlone ? FlashRecord::ProgramSaid::FinishesAlone
                                 : outcome == Outcome::Success || outcome == Outcome::ChipSuccess
                                     ? FlashRecord::ProgramSaid::Done
                                     : FlashRecord::ProgramSaid::Failed;
    m_flash.record.programSaidTime = QDateTime::currentDateTime();
    keepFlashRecord();
    // Only the version the device reports once it has restarted proves the flash.
    if (outcome == Outcome::Success || outcome == Outcome::ChipSuccess || outcome == Outcome::FinishesAlone)
        return awaitReturn(outcome, text);

    // The state is whole again before any box opens: events keep coming while it is up.
    const qint64 historyId = m_flash.historyId;
    const FlowEnd facts = m_flash.facts;
    m_flash = Flash();
    m_ports.finishHistory(historyId, FlashOutcome::Failed, QString(),
                          QLatin1String(reasonOf(kind)) + QStringLiteral(": ") + text.trimmed());
    // The program's own last words tell what failed; the text alone only what to try.
    const QStringList lastLines = m_ports.flashLastLines();
    const QString said = lastLines.isEmpty() ? QString() : tr("升级程序最后的输出:\n%1").arg(lastLines.join(QLatin1Char('\n')));
    m_ports.removeFlashRecord();
    m_ports.unlockFlash();
    m_view.setBusy(false);
    emit flashEnded(false);
    endWith(facts, kind, said.isEmpty() ? text : text.trimmed() + QLatin1Char('\n') + said);
    m_view.showBox(SessionView::Box::Information, text);
    // In the log the program's words come first: the advice stays the newest entry.
    if (!said.isEmpty())
        m_view.showEntry(said, SessionView::Entry::Red);
    if (outcome == Outcome::Failure)
        m_view.showEntry(text, SessionView::Entry::Red);
}

void UpgradeSession::awaitReturn(Outcome outcome, const QString &text)
{
    m_flash.waiting = true;
    m_flash.programSucceeded = outcome != Outcome::FinishesAlone;
    m_flash.left = false;
    qDebug() << "Flash told" << (m_flash.programSucceeded ? "done" : "left to the device") << ", waiting for"
             << m_flash.device.text << m_flash.device.hidInfo.serialNumber << "to come back";
    m_view.showEntry(text, SessionView::Entry::Plain);
    // Nothing is heard of the device until it is back: told as expected, with its bound.
    m_view.showEntry(Readiness::quietPhase(m_flash.programSucceeded ? Readiness::QuietPhase::WaitingForReturn
                                                                    : Readiness::QuietPhase::DeviceFinishesAlone,
                                           returnWaitMs()),
                     SessionView::Entry::Plain);
    m_view.showProgress(0);
    m_returnClock.start();
    m_returnDeadline.start(returnWaitMs());
    m_returnPoll.start();
}

void UpgradeSession::pollReturn()
{
    if (!isWaitingForReturn()) {
        m_returnPoll.stop();
        return;
    }
    const qint64 wait = qMax(1, returnWaitMs());
    m_view.showProgress(int(qMin<qint64>(99, m_returnClock.elapsed() * 100 / wait)));
    const SessionPorts::Scan scan = m_ports.scanDevices();
    if (scan.devices != m_devices || scan.duplicate != m_duplicate)
        refreshDevices();
    else
        checkReturn();
}

void UpgradeSession::checkReturn()
{
    if (!isWaitingForReturn())
        return;
    const DeviceIdentity target = m_flash.device;
    // A twin of the target cannot be told from it.
    if (m_duplicate)
        return;
    DeviceIdentity back;
    for (const DeviceIdentity &device : qAsConst(m_devices)) {
        if (device.row == target.row
            && (target.hidInfo.serialNumber.isEmpty() || device.hidInfo.serialNumber == target.hidInfo.serialNumber)) {
            back = device;
            break;
        }
    }
    if (!back.isValid()) {
        markLeft();
        return;
    }
    // A new node means it has been away, however briefly; the old node reused is told by
    // the removal itself (deviceChanged).
    if (back.hidInfo.path != target.hidInfo.path)
        markLeft();
    if (!m_flash.left || m_flash.readTicket != 0)
        return;
    m_flash.back = back;
    m_flash.readTicket = ++m_nextTicket;
    m_ports.readFirmware(m_flash.readTicket, back);
}

void UpgradeSession::takeReturnRead(const Firmware &firmware)
{
    const DeviceIdentity back = m_flash.back;
    m_flash.readTicket = 0;
    // Just arrived and not answering yet, or gone again: asked again at the next look.
    if (!isWaitingForReturn() || firmware.version.isEmpty() || !m_devices.contains(back))
        return;
    // The version shown once the flow has ended (the window reads firmware()) is what the
    // device reports now; the flow's end carries it too.
    m_release = Release();
    m_release.device = back;
    m_release.firmware = firmware;
    m_flash.record.deviceBack = true;
    m_flash.record.versionBack = firmware.version;
    keepFlashRecord();
    settleReturn(firmware.version);
}

void UpgradeSession::settleReturn(const std::optional<QString> &versionAfter)
{
    const Flash flash = m_flash;
    m_returnPoll.stop();
    m_returnDeadline.stop();
    const FlashOutcome outcome = classifyFlash(flash.versionBefore, flash.expected, versionAfter);
    qDebug() << "Flash of" << flash.device.text << "settled:" << flashOutcomeName(outcome) << flash.versionBefore
             << flash.expected << versionAfter.value_or(QString());
    // A device that sat in the list all along is settled when it has left and come back.
    m_unsettledDevice = DeviceIdentity();
    if (outcome == FlashOutcome::Unconfirmed) {
        for (const DeviceIdentity &device : qAsConst(m_devices))
            if (device.row == flash.device.row && device.hidInfo.serialNumber == flash.device.hidInfo.serialNumber)
                m_unsettledDevice = device;
    }

    // The state is whole again before any box opens: events keep coming while it is up.
    m_flash = Flash();
    m_ports.finishHistory(flash.historyId, outcome, versionAfter.value_or(QString()), QString());
    // Not proven yet: the record stays, as seen, for the read that settles it. One that
    // could not be written as seen would tell a later start of a flash cut off: it goes,
    // and the history row alone waits for a version that proves it.
    if (outcome == FlashOutcome::Unconfirmed && flash.recordKept)
        m_unconfirmed = flash.record;
    else
        m_ports.removeFlashRecord();
    m_ports.unlockFlash();
    m_view.setBusy(false);
    m_view.showProgress(100);
    emit flashEnded(outcome != FlashOutcome::NotTaken);

    const QString verdict = verdictText(outcome, flash.versionBefore, flash.expected, versionAfter.value_or(QString()));
    const QString done = tr("升级完毕!");
    FlowEnd facts = flash.facts;
    facts.versionAfter = versionAfter.value_or(QString());
    switch (outcome) {
    case FlashOutcome::NotTaken:
        endWith(facts, FlowEnd::Kind::NotTaken, verdict);
        m_view.showEntry(verdict, SessionView::Entry::Red);
        m_view.showBox(SessionView::Box::Critical, verdict);
        break;
    case FlashOutcome::Unconfirmed: {
        const QString claim = flash.programSucceeded
                                  ? done
                                  : tr("设备正在自行完成升级,请勿拔出设备,直到设备重启!");
        const QString text = claim + QLatin1Char('\n') + verdict;
        endWith(facts, flash.programSucceeded ? FlowEnd::Kind::Unconfirmed : FlowEnd::Kind::FinishesAlone, text);
        m_view.showEntry(verdict, SessionView::Entry::Plain);
        m_view.showBox(SessionView::Box::Information, text);
        break;
    }
    default: {
        const QString text = done + QLatin1Char('\n') + verdict;
        endWith(facts, FlowEnd::Kind::Flashed, text);
        const bool proven = outcome == FlashOutcome::Confirmed && !flash.expected.isEmpty();
        m_view.showEntry(verdict, proven ? SessionView::Entry::Green : SessionView::Entry::Plain);
        m_view.showBox(SessionView::Box::Information, text);
        break;
    }
    }
    // The list as it is now, the version the device runs, and what the server offers for it.
    if (m_flash.active)
        return;
    refreshDevices();
    if (m_selected.isValid() && !m_flash.active)
        select(m_selected);
}

void UpgradeSession::settleSeenDevice(const DeviceIdentity &device, const QString &version)
{
    if (version.isEmpty() || device == m_unsettledDevice)
        return;
    if (m_unconfirmed && device == unconfirmedDevice()) {
        const FlashRecord record = *m_unconfirmed;
        const FlashOutcome outcome = classifySeen(record.versionBefore, record.versionExpected, version, record.deviceLeft);
        // Never left: the old version proves nothing yet.
        if (outcome == FlashOutcome::Unconfirmed)
            return;
        // Settled under the lock, or at a later read when the lock can be had.
        const bool settled = withOwnRecord(record, [&](bool own) {
            m_ports.settleHistory(device, version, record.deviceLeft);
            if (own)
                m_ports.removeFlashRecord();
        });
        if (!settled)
            return;
        m_unconfirmed.reset();
        qDebug() << "Earlier flash of" << record.deviceName << "settled:" << flashOutcomeName(outcome);
        m_view.showEntry(tr("之前对 %1 的升级已核实:%2")
                             .arg(device.name, verdictText(outcome, record.versionBefore, record.versionExpected, version)),
                         outcome == FlashOutcome::NotTaken ? SessionView::Entry::Red : SessionView::Entry::Notice);
        return;
    }
    // A row without its record: nothing tells whether the device left since.
    const std::optional<FlashHistory::Entry> row = m_ports.settleHistory(device, version, false);
    if (!row)
        return;
    const QString verdict = verdictText(row->outcome, row->versionBefore, row->versionExpected, row->versionAfter);
    qDebug() << "Earlier flash of" << row->device << "settled:" << flashOutcomeName(row->outcome);
    m_view.showEntry(tr("之前对 %1 的升级已核实:%2").arg(device.name, verdict),
                     row->outcome == FlashOutcome::NotTaken ? SessionView::Entry::Red : SessionView::Entry::Plain);
}

void UpgradeSession::keepFlashRecord()
{
    if (!m_flash.active)
        return;
    m_flash.recordKept = m_ports.writeFlashRecord(m_flash.record);
    if (!m_flash.recordKept)
        qDebug() << "The flash record could not be written again: it tells less than was seen";
}

void UpgradeSession::markLeft()
{
    if (m_flash.left)
        return;
    m_flash.left = true;
    m_flash.record.deviceLeft = true;
    m_flash.record.deviceLeftTime = QDateTime::currentDateTime();
    keepFlashRecord();
}

DeviceIdentity UpgradeSession::unconfirmedDevice() const
{
    if (!m_unconfirmed)
        return DeviceIdentity();
    for (const DeviceIdentity &device : m_devices) {
        if (m_unconfirmed->isFor(device.supportedDevice()) && device.hidInfo.serialNumber == m_unconfirmed->serial)
            return device;
    }
    return DeviceIdentity();
}

void UpgradeSession::markUnconfirmedLeft()
{
    if (!m_unconfirmed || m_unconfirmed->deviceLeft)
        return;
    m_unconfirmed->deviceLeft = true;
    m_unconfirmed->deviceLeftTime = QDateTime::currentDateTime();
    const FlashRecord seen = *m_unconfirmed;
    withOwnRecord(seen, [this, &seen](bool own) {
        if (own)
            m_ports.writeFlashRecord(seen);
    });
}

bool UpgradeSession::withOwnRecord(const FlashRecord &flash, const std::function<void(bool own)> &action)
{
    if (m_flash.active || !m_ports.lockFlash().taken())
        return false;
    // Another flash may have written its own record over this one's since.
    FlashRecord onDisk;
    action(m_ports.readFlashRecord(onDisk) && onDisk.sameFlash(flash));
    m_ports.unlockFlash();
    return true;
}

void UpgradeSession::flashProgress(quint64 percent)
{
    if (!m_flash.active || m_flash.waiting || m_flash.starting)
        return;
    if (percent == 100)
        m_view.showEntry(tr("数据下载完毕,等待设备重启.....请稍候!"), SessionView::Entry::Plain);
    m_view.showProgress(static_cast<int>(qMin<quint64>(percent, INT_MAX)));
    // Beside the bar, each time the rounded time left changes.
    const QString left = timeLeft();
    if (!left.isEmpty() && left != m_flash.lastLeft) {
        m_flash.lastLeft = left;
        m_view.showEntry(left, SessionView::Entry::Progress);
    }
}

void UpgradeSession::flashSucceeded()
{
    endFlash(Outcome::Success, FlowEnd::Kind::Flashed, tr("升级完毕!"));
}

void UpgradeSession::flashFailed()
{
    endFlash(Outcome::Failure, FlowEnd::Kind::FlashFailed, tr("升级出错,请重新插拔设备,重启软件再升级!"));
}

void UpgradeSession::flashDeviceFinishesAlone()
{
    if (m_flash.active && !m_flash.waiting && !m_flash.starting)
        m_view.showEntry(tr("固件更新中,请等待设备自动升级....."), SessionView::Entry::Plain);
}

void UpgradeSession::flashErrorReport(FlashOutput::ErrorKind kind, const QString &chunk)
{
    switch (kind) {
    case FlashOutput::ErrorKind::CommandFailed:
        endFlash(Outcome::Aborted, FlowEnd::Kind::FlashFailed, tr("升级出错,请重新插拔设备,重启软件再升级!"));
        break;
    case FlashOutput::ErrorKind::UnableToRead:
        endFlash(Outcome::Aborted, FlowEnd::Kind::FlashFailed, chunk);
        break;
    case FlashOutput::ErrorKind::ChipSuccess:
        endFlash(Outcome::ChipSuccess, FlowEnd::Kind::Flashed, tr("升级完毕!"));
        break;
    case FlashOutput::ErrorKind::Updating:
        if (m_flash.active && !m_flash.waiting && !m_flash.starting)
            m_view.showEntry(tr("设备更新中.....请稍候!"), SessionView::Entry::Plain);
        break;
    case FlashOutput::ErrorKind::Nothing:
        break;
    }
}

void UpgradeSession::flashEndedWithoutOutcome()
{
    flashFailed();
}

void UpgradeSession::flashPreparingWine(const QString &prefix)
{
    m_view.showEntry(tr("第一次使用 wine: 正在准备它的环境(在 %1),这需要一些时间,请稍候.....")
                         .arg(QDir::toNativeSeparators(prefix)),
                     SessionView::Entry::Plain);
}

void UpgradeSession::flashEndedWhileDeviceFinishes()
{
    // Told even when the device has already left the list: it is restarting.
    endFlash(Outcome::FinishesAlone, FlowEnd::Kind::FinishesAlone,
             tr("设备正在自行完成升级,请勿拔出设备,直到设备重启!"));
}

// ---- The flash an earlier run left unfinished ----

void UpgradeSession::maybeQueueOffer()
{
    // Asked once the device's version is read (the flash is refused meanwhile).
    if (!m_interrupted.has || m_interrupted.offerQueued || !m_frontEndReady || m_flash.active || m_otherFlash
        || isReadingFirmware())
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
    if (!m_interrupted.has || m_flash.active || m_check.active || m_flashWait.active || isReadingFirmware()
        || !m_interrupted.record.isFor(device.supportedDevice())
        || !m_ports.packageMatches(m_interrupted.record))
        return;
    // A flash begun elsewhere meanwhile: asked again once it has ended.
    if (lockedElsewhere())
        return waitForOtherFlash();
    const FlashRecord record = m_interrupted.record;
    const bool again = m_view.askYesNo(
        tr("上次对 %1 的升级被中断,是否用固件 %2 重新升级?")
            .arg(record.deviceName, QDir::toNativeSeparators(record.packagePath)));
    // A flash begun while the question was open has its own record now.
    if (m_flash.active || m_check.active || m_flashWait.active || !m_interrupted.has)
        return end(FlowEnd::Kind::Busy, tr("另一项升级正在进行."));
    if (!again) {
        m_interrupted = Interrupted();
        // The record may belong to a flash that another process began meanwhile.
        if (!m_ports.flashLockedElsewhere())
            m_ports.removeFlashRecord();
        return end(FlowEnd::Kind::Declined, tr("已取消升级."));
    }
    emit packagePathShown(record.packagePath);
    qDebug() << "Interrupted upgrade again: " << record.packagePath;
    checkReadiness(device, false, std::nullopt, [this, device, record] {
        beginFlash(device, m_ports.readPackage(record.packagePath), FlashSource::Local);
    });
}

void UpgradeSession::shutdown()
{
    // Like a download, a flow still being checked (or waiting for the lock) ends in nothing.
    m_check = Check();
    m_flashWait = FlashWait();
    m_readWaitPoll.stop();
    m_refreshTimer.stop();
    m_ports.stopNetworkJobs();
    m_download = Download();
}
