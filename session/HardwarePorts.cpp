#include "session/HardwarePorts.h"

#include "device/DeviceModel.h"
#include "flash/ToolVersionQuery.h"
#include "release/ReleaseClient.h"
#include "settings/ProgramFolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

HardwarePorts::HardwarePorts(QObject *parent)
    : QObject(parent)
{
    m_upgrade.setProgramVersionQuery(
        [](const SupportedDevice &row) { return ToolVersionQuery::run(ProgramFolder::path(), row); });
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
    connect(&m_flash, &FlashRun::preparingWine, this, [this](const QString &prefix) {
        if (m_events)
            m_events->flashPreparingWine(prefix);
        // The start waits for wine: a window paints the notice before that.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
}

HardwarePorts::~HardwarePorts()
{
    stopNetworkJobs();
}

SessionPorts::Scan HardwarePorts::scanDevices()
{
    Scan scan;
    if (!m_enumerated)
        scan.duplicate = m_upgrade.enumerateDevices();
    else
        scan.duplicate = m_upgrade.m_duplicateFound;
    m_enumerated = false;
    if (scan.duplicate)
        return scan;
    const QStringList texts = m_upgrade.listSupportedDevices();
    for (const QString &text : texts) {
        const SupportedDevice device = m_upgrade.getSupportedDevice(text);
        const int row = supportedRowOf(device.description());
        if (row < 0)
            continue;
        DeviceIdentity identity;
        identity.row = row;
        identity.hidInfo = device.hidInfo;
        identity.text = text;
        identity.name = UsbHidClass::deviceName(text);
        scan.devices.append(identity);
    }
    return scan;
}

SessionPorts::Firmware HardwarePorts::readFirmware(const DeviceIdentity &device)
{
    Firmware firmware;
    const SupportedDevice row = device.supportedDevice();
    // The row tells who knows the version: the device over HID, or its flashing program.
    if (row.versionSource == VersionSource::ProgramQuery) {
        firmware.name = device.name;
        firmware.version = ToolVersionQuery::run(ProgramFolder::path(), row);
        return firmware;
    }
    firmware.version = m_upgrade.getFirmwareVersion(device.text, firmware.name);
    return firmware;
}

bool HardwarePorts::reboot(const DeviceIdentity &device)
{
    return m_upgrade.rebootDevice(device.text);
}

void HardwarePorts::startLookup(quint64 ticket, const QString &productName, const QString &version,
                                const QString &defaultVersion)
{
    auto *client = new ReleaseClient(this);
    connect(client, &ReleaseClient::lookupFinished, this, [this, client, ticket](const LookupResult &result) {
        client->deleteLater();
        if (m_events)
            m_events->lookupEnded(ticket, result.answer);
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

bool HardwarePorts::startFlash(const QString &commandLine)
{
    // A program that told its outcome may still be tidying up (a disconnect, the
    // library's release): it gets a moment before it is replaced.
    if (m_flash.isRunning())
        m_flash.waitForEnd(5000);
    // The program holds the lock and the sleep inhibitor with us, and on after us.
    m_flash.setInheritedDescriptors(m_lock.descriptors());
    return m_flash.start(commandLine, false);
}

void HardwarePorts::endFlash()
{
    m_flash.stop();
}

MachineLock::Result HardwarePorts::lockFlash()
{
    // The previous program, its outcome told, still holds the lock while it tidies up.
    if (!m_lock.isHeld() && m_flash.isRunning())
        m_flash.waitForEnd(5000);
    return m_lock.take();
}

void HardwarePorts::unlockFlash()
{
    m_lock.release();
}

bool HardwarePorts::flashLockedElsewhere()
{
    if (m_lock.isHeld())
        return false;
    // Our own program, its outcome told, holds the lock a moment longer while it tidies
    // up: that is no flash elsewhere.
    if (m_flash.isRunning())
        m_flash.waitForEnd(5000);
    return m_lock.heldElsewhere();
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
    return FlashRecord::read(FlashRecord::defaultPath(), record);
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

std::optional<FlashHistory::Entry> HardwarePorts::settleHistory(const DeviceIdentity &device, const QString &versionNow)
{
    FlashHistory *history = this->history(false);
    if (!history)
        return std::nullopt;
    const SupportedDevice row = device.supportedDevice();
    return history->settleDevice(device.model(), row.vendorId, row.productId, device.hidInfo.serialNumber, versionNow);
}
