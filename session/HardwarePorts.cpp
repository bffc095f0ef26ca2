#include "session/HardwarePorts.h"

#include "device/DeviceModel.h"
#include "flash/ToolVersionQuery.h"
#include "release/ReleaseClient.h"
#include "settings/ProgramFolder.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDebug>
#include <QFileInfo>
#include <QTimer>

#include <utility>

// One read's share of the hold; the last share to go lets the lock go.
struct HardwarePorts::ReadHold
{
    std::function<void()> done;
    ~ReadHold()
    {
        if (done)
            done();
    }
};

HardwarePorts::HardwarePorts(QObject *parent)
    : QObject(parent)
    , m_readLock(m_lock.path())
    , m_readLinger(new QTimer(this))
{
    m_readLinger->setSingleShot(true);
    m_readLinger->setInterval(ReadLingerMs);
    connect(m_readLinger, &QTimer::timeout, this, [this] {
        if (m_reads == 0)
            m_readLock.release();
    });
    const auto readAfterProgram = [this] {
        // From the event loop: the run's own signals come first.
        QTimer::singleShot(0, this, [this] {
            const QVector<QPair<quint64, DeviceIdentity>> reads = std::exchange(m_readsAfterProgram, {});
            for (const auto &read : reads)
                readFirmware(read.first, read.second);
        });
    };
    // The program's end, or its runner's: the lock is free only once both have gone.
    connect(&m_flash, &FlashRun::programEnded, this, readAfterProgram);
    connect(&m_flash, &FlashRun::runnerEnded, this, readAfterProgram);
    connect(&m_power, &PowerQuery::finished, this, [this](const PowerState &state) {
        if (m_events)
            m_events->powerChecked(state);
    });
    connect(&m_flash, &FlashRun::progress, this, [this](quint64 percent) {
        if (m_events)
            m_events->flashProgress(percent);
    });
    connect(&m_flash, &FlashRun::succeeded, this, [this] {
        if (m_events)
            m_events->flashSucceeded();
    });
    connect(&m_flash, &FlashRun::deviceFinishesAlone, this, [this] {
        if (m_events)
            m_events->flashDeviceFinishesAlone();
    });
    connect(&m_flash, &FlashRun::failed, this, [this] {
        if (m_events)
            m_events->flashFailed();
    });
    connect(&m_flash, &FlashRun::errorReport, this, [this](FlashOutput::ErrorKind kind, const QString &chunk) {
        if (m_events)
            m_events->flashErrorReport(kind, chunk);
    });
    connect(&m_flash, &FlashRun::endedWithoutOutcome, this, [this](int) {
        if (m_events)
            m_events->flashEndedWithoutOutcome();
    });
    connect(&m_flash, &FlashRun::endedWhileDeviceFinishes, this, [this] {
        if (m_events)
            m_events->flashEndedWhileDeviceFinishes();
    });
    // Told before wine's preparation begins on its own thread: the window paints the
    // notice while it runs.
    connect(&m_flash, &FlashRun::preparingWine, this, [this](const QString &prefix) {
        if (m_events)
            m_events->flashPreparingWine(prefix);
    });
    connect(&m_flash, &FlashRun::started, this, [this] {
        if (m_events)
            m_events->flashStarted();
    });
    connect(&m_flash, &FlashRun::notStarted, this, [this] {
        if (m_events)
            m_events->flashNotStarted(m_flash.launch());
    });
    const auto tellOther = [this](SessionEvents::OtherFlash flash) {
        if (m_events)
            m_events->otherFlashSeen(flash);
    };
    using Other = SessionEvents::OtherFlash;
    connect(&m_otherFlash, &FlashRun::following, this, [tellOther](const FlashLog::Header &header) {
        Other flash;
        flash.device = header.device;
        flash.package = header.package;
        flash.user = header.user;
        tellOther(flash);
    });
    connect(&m_otherFlash, &FlashRun::progress, this, [tellOther](quint64 percent) {
        Other flash;
        flash.kind = Other::Kind::Progress;
        flash.percent = int(qMin<quint64>(percent, 100));
        tellOther(flash);
    });
    const auto tellKind = [tellOther](Other::Kind kind) {
        Other flash;
        flash.kind = kind;
        tellOther(flash);
    };
    connect(&m_otherFlash, &FlashRun::succeeded, this, [tellKind] { tellKind(Other::Kind::Succeeded); });
    connect(&m_otherFlash, &FlashRun::failed, this, [tellKind] { tellKind(Other::Kind::Failed); });
    connect(&m_otherFlash, &FlashRun::endedWithoutOutcome, this, [tellKind] { tellKind(Other::Kind::Failed); });
    connect(&m_otherFlash, &FlashRun::endedWhileDeviceFinishes, this,
            [tellKind] { tellKind(Other::Kind::FinishesAlone); });
    connect(&m_otherFlash, &FlashRun::errorReport, this, [tellKind](FlashOutput::ErrorKind kind, const QString &) {
        if (kind == FlashOutput::ErrorKind::CommandFailed || kind == FlashOutput::ErrorKind::UnableToRead)
            tellKind(Other::Kind::Failed);
        else if (kind == FlashOutput::ErrorKind::ChipSuccess)
            tellKind(Other::Kind::Succeeded);
    });
}

void HardwarePorts::followOtherFlash()
{
    const QString path = FlashRun::defaultLogPath();
    // An earlier flash's log is no word of this one (another user's flash writes its log
    // in that user's folder); a log still to come (wine being prepared) is followed.
    const FlashLog::Glance log = FlashLog::glance(path);
    if (!log.exists || !log.isCurrent()) {
        // Another user's flash: its log lies in that user's folder, and its runner's
        // process tells whose it is and of which device. Told from the event loop, as the
        // log's words are.
        for (const FlashLog::RunnerSeen &runner : FlashLog::findRunners(m_lock.path())) {
            if (QFileInfo(runner.arguments.logPath).absoluteFilePath() == QFileInfo(path).absoluteFilePath())
                continue;
            SessionEvents::OtherFlash seen;
            seen.device = runner.arguments.device;
            seen.package = runner.arguments.package;
            seen.user = runner.user;
            QTimer::singleShot(0, this, [this, seen] {
                if (m_events)
                    m_events->otherFlashSeen(seen);
            });
            return;
        }
        // No log yet: wine may still be being prepared for a flash of ours.
        if (log.exists)
            return;
    }
    m_otherFlash.follow(path);
}

void HardwarePorts::stopFollowingOtherFlash()
{
    m_otherFlash.stop();
}

HardwarePorts::~HardwarePorts()
{
    stopNetworkJobs();
    // Each ends its program before its share of the hold goes, while the lock is there.
    qDeleteAll(findChildren<ToolVersionQuery *>(QString(), Qt::FindDirectChildrenOnly));
}

std::shared_ptr<HardwarePorts::ReadHold> HardwarePorts::holdForRead()
{
    // The return of our own flash is read under the flash's hold.
    if (m_lock.isHeld())
        return std::make_shared<ReadHold>();
    m_readLinger->stop();
    if (m_reads == 0 && !m_readLock.isHeld()) {
        const MachineLock::Result taken = m_readLock.take(MachineLock::Use::Read);
        if (taken.kind == MachineLock::Result::Kind::HeldElsewhere) {
            qDebug() << "Device not read: the flash lock is held elsewhere" << (taken.byRead ? "by a read" : "");
            return nullptr;
        }
        // A lock no one can take guards no flash either (each needs it): read as before.
        if (!taken.taken())
            qWarning() << "Device read without the flash lock:" << taken.reason;
    }
    ++m_reads;
    auto hold = std::make_shared<ReadHold>();
    hold->done = [this] {
        if (--m_reads == 0 && m_readLock.isHeld())
            m_readLinger->start();
    };
    return hold;
}

SessionPorts::Scan HardwarePorts::scanDevices()
{
    Scan scan;
    if (!m_enumerated)
        scan.duplicate = m_upgrade.enumerateDevices();
    else
        scan.duplicate = m_upgrade.m_duplicateFound;
    m_enumerated = false;
    // Keeps UpgradeClass's own lookups by name (the window's tests ask it) current.
    m_upgrade.listSupportedDevices();
    // Twins are listed too: a front end may name one of them (they are not flashed).
    for (const UsbHidClass::SupportedInterface &found : qAsConst(m_upgrade.m_supportedInterfaces)) {
        DeviceIdentity identity;
        identity.row = found.row;
        identity.hidInfo = found.info;
        identity.text = found.text;
        identity.name = UsbHidClass::deviceName(found.text);
        scan.devices.append(identity);
    }
    return scan;
}

void HardwarePorts::readFirmware(quint64 ticket, const DeviceIdentity &device)
{
    if (m_flash.programHoldsDescriptors()) {
        m_readsAfterProgram.append({ticket, device});
        return;
    }
    std::shared_ptr<ReadHold> hold = holdForRead();
    if (!hold) {
        Firmware refused;
        refused.lockHeld = true;
        if (m_events)
            m_events->firmwareRead(ticket, refused);
        return;
    }
    const SupportedDevice row = device.supportedDevice();
    // The row tells who knows the version: the device over HID, or its flashing program.
    if (row.versionSource != VersionSource::ProgramQuery) {
        // One report exchange each for the name and the version: bounded, so asked here,
        // by the device's own path: units of one model share their name.
        Firmware firmware;
        const QString reportedName = m_upgrade.readDeviceName(row);
        firmware.version = m_upgrade.readFirmwareVersion(row);
        firmware.name = reportedName.isEmpty() ? device.name : reportedName;
        firmware.openError = m_upgrade.lastOpenError();
        // Let go before it is told: what the answer starts may need the lock.
        hold.reset();
        if (m_events)
            m_events->firmwareRead(ticket, firmware);
        return;
    }
    auto *query = new ToolVersionQuery(this);
    connect(query, &ToolVersionQuery::preparingWine, this, [this](const QString &prefix) {
        if (m_events)
            m_events->flashPreparingWine(prefix);
    });
    const QString name = device.name;
    // The hold goes with the program: finished comes once it has ended, and a query
    // deleted first ends it before its connections (and this share) go.
    connect(query, &ToolVersionQuery::finished, this, [this, query, ticket, name, hold](const QString &version) mutable {
        query->deleteLater();
        hold.reset();
        if (m_events)
            m_events->firmwareRead(ticket, Firmware{name, version});
    });
    query->start(FlashJob::versionQuery(row, device.row));
}

HardwarePorts::RebootResult HardwarePorts::reboot(const DeviceIdentity &device)
{
    if (m_flash.programHoldsDescriptors())
        return Reboot::LockHeld;
    const std::shared_ptr<ReadHold> hold = holdForRead();
    if (!hold)
        return Reboot::LockHeld;
    if (m_upgrade.rebootAt(device.hidInfo.path))
        return Reboot::Sent;
    return RebootResult(Reboot::NotTaken, m_upgrade.lastOpenError(), m_upgrade.lastReportError());
}

void HardwarePorts::startLookup(quint64 ticket, const QString &productName, const QString &version,
                                const QString &defaultVersion)
{
    auto *client = new ReleaseClient(this);
    connect(client, &ReleaseClient::lookupFinished, this, [this, client, ticket](const LookupResult &result) {
        client->deleteLater();
        if (m_events)
            m_events->lookupEnded(ticket, result);
    });
    client->start(ReleaseRequest::lookup(productName, version, defaultVersion));
}

NetworkUpgrade::Plan HardwarePorts::planDownload(const ReleaseInfo &release, const QString &deviceName)
{
    const NetworkUpgrade::Plan plan = NetworkUpgrade().plan(release, deviceName, ProgramFolder::dataPath() + QStringLiteral("/download"));
    m_planned.insert(plan.path, Planned{release.packageSize, release.versionNumber, modelOfName(deviceName)});
    return plan;
}

void HardwarePorts::startDownload(quint64 ticket, const QUrl &url, const QString &path, const QString &md5)
{
    ReleaseRequest request = ReleaseRequest::download(url, path);
    request.expectedMd5 = md5;
    const Planned planned = m_planned.value(path);
    request.packageSize = planned.packageSize;
    request.versionNumber = planned.versionNumber;
    request.model = planned.model;
    auto *client = new ReleaseClient(this);
    connect(client, &ReleaseClient::progress, this, [this, ticket](int percent) {
        if (m_events)
            m_events->downloadProgress(ticket, percent);
    });
    connect(client, &ReleaseClient::finished, this, [this, client, ticket](const DownloadResult &result) {
        client->deleteLater();
        if (m_events)
            m_events->downloadEnded(ticket, result);
    });
    client->start(request);
}

void HardwarePorts::stopNetworkJobs()
{
    // Each client stops at once and says nothing more; it goes once the signal that
    // may have called this has returned.
    for (ReleaseClient *client : findChildren<ReleaseClient *>(QString(), Qt::FindDirectChildrenOnly)) {
        client->cancel();
        client->deleteLater();
    }
}

void HardwarePorts::startFlash(const FlashJob &job)
{
    // The program holds the lock and the sleep inhibitor with us, and on after us.
    m_flash.setInheritedDescriptors(m_lock.descriptors());
    m_flash.start(job);
}

MachineLock::Result HardwarePorts::lockFlash()
{
    // The program before, its outcome told, holds the lock while it tidies up (a
    // disconnect, the library's release): the flash is refused as for any holder,
    // never waited for here and never killed.
    // A read of ours that lingers is no holder against our own flash.
    if (readHoldLingers()) {
        m_readLinger->stop();
        m_readLock.release();
    }
    return m_lock.take();
}

void HardwarePorts::unlockFlash()
{
    m_lock.release();
}

bool HardwarePorts::flashLockedElsewhere()
{
    // Held here, by a flash or by reads, it is held nowhere else.
    if (m_lock.isHeld() || m_reads > 0 || m_readLock.isHeld())
        return false;
    // Our own program, its outcome told, holds the lock a moment longer while it tidies
    // up: no one else can hold it meanwhile, and that is no flash elsewhere.
    if (m_flash.programHoldsDescriptors())
        return false;
    return m_lock.heldElsewhere();
}

bool HardwarePorts::lockHeldForRead()
{
    if (m_lock.isHeld() || m_reads > 0 || m_readLock.isHeld() || m_flash.programHoldsDescriptors())
        return false;
    const MachineLock::Result probed = m_readLock.probe();
    return probed.kind == MachineLock::Result::Kind::HeldElsewhere && probed.byRead;
}

bool HardwarePorts::writeFlashRecord(const FlashRecord &record)
{
    if (record.write(FlashRecord::defaultPath()))
        return true;
    qWarning() << "Flash record not written, the flash is refused:" << FlashRecord::defaultPath();
    return false;
}

bool HardwarePorts::readFlashRecord(FlashRecord &record)
{
    if (!FlashRecord::read(FlashRecord::defaultPath(), record))
        return false;
    // What a front end gone mid-flash could not write down, its runner's log still tells.
    record.takeEndFromLog(FlashRun::defaultLogPath());
    return true;
}

void HardwarePorts::removeFlashRecord()
{
    if (!FlashRecord::remove(FlashRecord::defaultPath()))
        qDebug() << "Flash record not removed: " << FlashRecord::defaultPath();
}

VerifiedPackage HardwarePorts::readPackage(const QString &path)
{
    return VerifiedPackage::readFile(path);
}

bool HardwarePorts::packageMatches(const FlashRecord &record)
{
    return record.packageMatches();
}

FlashHistory *HardwarePorts::history(bool create)
{
    if (!m_history) {
        if (!create && !QFileInfo::exists(FlashHistory::defaultPath()))
            return nullptr;
        m_history = std::make_unique<FlashHistory>();
        if (!m_history->setAsidePath().isEmpty())
            qDebug() << "Flash history was damaged, set aside as" << m_history->setAsidePath();
    }
    return m_history->isOpen() ? m_history.get() : nullptr;
}

qint64 HardwarePorts::beginHistory(const FlashHistory::Entry &entry)
{
    FlashHistory *history = this->history(true);
    if (!history) {
        qDebug() << "Flash history unavailable, flash not recorded:" << FlashHistory::defaultPath();
        return 0;
    }
    const qint64 id = history->begin(entry);
    if (id == 0)
        qDebug() << "Flash history row not written";
    return id;
}

void HardwarePorts::finishHistory(qint64 id, FlashOutcome outcome, const QString &versionAfter, const QString &reason)
{
    FlashHistory *history = this->history(false);
    if (id == 0 || !history || !history->finish(id, outcome, versionAfter, reason))
        qDebug() << "Flash history row" << id << "not finished as" << flashOutcomeName(outcome);
}

void HardwarePorts::markHistoryInterrupted()
{
    if (FlashHistory *history = this->history(false)) {
        for (const FlashHistory::Entry &row : history->markInterrupted())
            qDebug() << "Flash history: a flash of" << row.device << "started" << row.startTime.toString(Qt::ISODate)
                     << "was cut off";
    }
}

std::optional<FlashHistory::Entry> HardwarePorts::settleHistory(const DeviceIdentity &device, const QString &versionNow,
                                                                bool seenLeaving)
{
    FlashHistory *history = this->history(false);
    if (!history)
        return std::nullopt;
    const SupportedDevice row = device.supportedDevice();
    return history->settleDevice(device.model(), row.vendorId, row.productId, device.hidInfo.serialNumber, versionNow,
                                  seenLeaving);
}

void HardwarePorts::checkPower()
{
    // Without a system bus there is nothing to wait for: told at once, so that a flash
    // starts as it is asked for.
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!m_power.isRunning() && !bus.isConnected()) {
        if (m_events)
            m_events->powerChecked({PowerState::Kind::NoUPower, -1,
                                    QStringLiteral("no system bus: %1").arg(bus.lastError().message())});
        return;
    }
    // A query that runs already answers this question too.
    m_power.start();
}

PlaybackState HardwarePorts::devicePlayback(const DeviceIdentity &device)
{
    const SupportedDevice row = device.supportedDevice();
    return ::devicePlayback(row.vendorId, row.productId, device.hidInfo.serialNumber);
}

DiskRoom HardwarePorts::downloadRoom(const QString &folder, qint64 packageSize)
{
    return DiskRoom::check(folder, packageSize);
}

QVector<qint64> HardwarePorts::flashDurations(const QString &model)
{
    FlashHistory *history = this->history(false);
    return history ? history->durationsOf(model) : QVector<qint64>();
}
