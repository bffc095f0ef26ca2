#include "session/HardwarePorts.h"

#include "flash/ToolVersionQuery.h"
#include "release/downloadThread.h"
#include "settings/ProgramFolder.h"

#include <QDebug>
#include <QFileInfo>

HardwarePorts::HardwarePorts(QObject *parent)
    : QObject(parent)
{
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
    const QVector<SupportedDevice> &table = supportedDeviceTable();
    for (const QString &text : texts) {
        const SupportedDevice device = m_upgrade.getSupportedDevice(text);
        for (int row = 0; row < table.size(); ++row) {
            const SupportedDevice &candidate = table.at(row);
            if (candidate.vendorId != device.vendorId || candidate.productId != device.productId
                || candidate.usagePage != device.usagePage || candidate.usage != device.usage)
                continue;
            DeviceIdentity identity;
            identity.row = row;
            identity.hidInfo = device.hidInfo;
            identity.text = text;
            identity.name = UsbHidClass::deviceName(text);
            scan.devices.append(identity);
            break;
        }
    }
    return scan;
}

namespace {

// VELD devices tell their version only through their flashing program.
bool versionFromProgram(const SupportedDevice &row)
{
    return QFileInfo(row.toolPath).completeBaseName() == QLatin1String("VELD");
}

} // namespace

void HardwarePorts::readFirmware(quint64 ticket, const DeviceIdentity &device)
{
    const SupportedDevice row = device.supportedDevice();
    if (!versionFromProgram(row)) {
        // One report exchange each for the name and the version: bounded, so asked here.
        Firmware firmware;
        firmware.version = m_upgrade.getFirmwareVersion(device.text, firmware.name);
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
    connect(query, &ToolVersionQuery::finished, this, [this, query, ticket, name](const QString &version) {
        query->deleteLater();
        if (m_events)
            m_events->firmwareRead(ticket, Firmware{name, version});
    });
    query->start(FlashJob::versionQuery(row, device.row));
}

bool HardwarePorts::reboot(const DeviceIdentity &device)
{
    return m_upgrade.rebootDevice(device.text);
}

void HardwarePorts::startLookup(quint64 ticket, const QString &productName, const QString &version,
                                const QString &defaultVersion)
{
    auto *worker = new downloadThread(this);
    worker->m_strProductName = productName;
    worker->m_strFirmwareVer = version;
    worker->m_strDefaultVer = defaultVersion;
    connect(worker, &downloadThread::lookupEnded, this, [this, ticket](const QString &answer) {
        if (m_events)
            m_events->lookupEnded(ticket, answer);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start(QThread::InheritPriority);
}

NetworkUpgrade::Plan HardwarePorts::planDownload(const ReleaseInfo &release, const QString &deviceName)
{
    const NetworkUpgrade::Plan plan = NetworkUpgrade().plan(release, deviceName, ProgramFolder::dataPath() + QStringLiteral("/download"));
    m_packageSizes.insert(plan.path, release.packageSize);
    return plan;
}

void HardwarePorts::startDownload(quint64 ticket, const QUrl &url, const QString &path, const QString &md5)
{
    auto *worker = new downloadThread(this);
    worker->m_url = url;
    worker->m_strFilePath = path;
    worker->m_strExpectedMd5 = md5;
    worker->m_strPackageSize = m_packageSizes.value(path);
    connect(worker, &downloadThread::threadMessage, this,
            [](const QString &message, const QString &) { qDebug() << "Download worker:" << message; });
    connect(worker, &downloadThread::downloadProgress, this, [this, ticket](int percent) {
        if (m_events)
            m_events->downloadProgress(ticket, percent);
    });
    connect(worker, &downloadThread::downloadEnded, this, [this, ticket](const DownloadResult &result) {
        if (m_events)
            m_events->downloadEnded(ticket, result);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start(QThread::InheritPriority);
}

void HardwarePorts::stopNetworkJobs()
{
    // Each worker is interrupted and waited for as it is destroyed; what it queued
    // for the session dies with it.
    qDeleteAll(findChildren<downloadThread *>(QString(), Qt::FindDirectChildrenOnly));
}

void HardwarePorts::startFlash(const FlashJob &job)
{
    // The program holds the lock and the sleep inhibitor with us, and on after us.
    m_flash.setInheritedDescriptors(m_lock.descriptors());
    m_flash.start(job);
}

void HardwarePorts::endFlash()
{
    m_flash.stop();
}

MachineLock::Result HardwarePorts::lockFlash()
{
    // The program before, its outcome told, holds the lock while it tidies up (a
    // disconnect, the library's release): the flash is refused as for any holder,
    // never waited for here and never killed.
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
    // up: no one else can hold it meanwhile, and that is no flash elsewhere.
    if (m_flash.programHoldsDescriptors())
        return false;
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

FlashRecord HardwarePorts::recordFor(const DeviceIdentity &device, const QString &packagePath)
{
    return FlashRecord::forFlash(device.supportedDevice(), packagePath);
}

bool HardwarePorts::packageMatches(const FlashRecord &record)
{
    return record.packageMatches();
}

qint64 HardwarePorts::packageSize(const QString &path)
{
    const QFileInfo package(path);
    return package.isFile() ? package.size() : -1;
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
    FlashHistory::Entry row = entry;
    row.readPackage(entry.packagePath);
    const qint64 id = history->begin(row);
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
