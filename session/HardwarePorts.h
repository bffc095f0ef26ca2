#pragma once

#include "flash/FlashLock.h"
#include "flash/FlashRun.h"
#include "hid/UpgradeClass.h"
#include "session/SessionPorts.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <memory>

// The session's ports on the real world: hidapi through UpgradeClass, download
// workers, the flashing program through FlashRun, the record in the data folder, and
// the machine's flash lock.
class HardwarePorts : public QObject, public SessionPorts
{
    Q_OBJECT

public:
    explicit HardwarePorts(QObject *parent = nullptr);
    ~HardwarePorts() override;

    UpgradeClass &upgrade() { return m_upgrade; }
    FlashRun &flashRun() { return m_flash; }

    QString lockPath() const { return m_lock.path(); }

    Scan scanDevices() override;
    void readFirmware(quint64 ticket, const DeviceIdentity &device) override;
    RebootResult reboot(const DeviceIdentity &device) override;
    void startLookup(quint64 ticket, const QString &productName, const QString &version,
                     const QString &defaultVersion) override;
    NetworkUpgrade::Plan planDownload(const ReleaseInfo &release, const QString &deviceName) override;
    void startDownload(quint64 ticket, const QUrl &url, const QString &path, const QString &md5) override;
    void stopNetworkJobs() override;
    void startFlash(const FlashJob &job) override;
    QStringList flashLastLines() const override { return m_flash.lastLines(); }
    MachineLock::Result lockFlash() override;
    void unlockFlash() override;
    bool flashLockedElsewhere() override;
    void followOtherFlash() override;
    void stopFollowingOtherFlash() override;
    bool lockHeldForRead() override;
    bool writeFlashRecord(const FlashRecord &record) override;
    bool readFlashRecord(FlashRecord &record) override;
    void removeFlashRecord() override;
    VerifiedPackage readPackage(const QString &path) override;
    bool packageMatches(const FlashRecord &record) override;
    qint64 beginHistory(const FlashHistory::Entry &entry) override;
    void finishHistory(qint64 id, FlashOutcome outcome, const QString &versionAfter, const QString &reason) override;
    void markHistoryInterrupted() override;
    std::optional<FlashHistory::Entry> settleHistory(const DeviceIdentity &device, const QString &versionNow,
                                                     bool seenLeaving) override;
    void checkPower() override;
    PlaybackState devicePlayback(const DeviceIdentity &device) override;
    DiskRoom downloadRoom(const QString &folder, qint64 packageSize) override;
    QVector<qint64> flashDurations(const QString &model) override;

private:
    Q_DISABLE_COPY(HardwarePorts)

    UpgradeClass m_upgrade;
    // The constructor of UpgradeClass has just enumerated: the first scan takes that.
    bool m_enumerated = true;
    FlashRun m_flash;
    // Another process's flash, from its log.
    FlashRun m_otherFlash;
    FlashLock m_lock;
    // The reads of this process share one hold of the machine's lock, taken by the
    // first and let go by the last; a read during our own flash's wait for the return
    // goes under the flash's hold.
    MachineLock m_readLock;
    int m_reads = 0;
    // The hold outlives the last read a moment: a front end's reads one after another
    // (the selection's, then the command's) are not split by a flash waiting between them.
    QTimer *m_readLinger = nullptr;
    static constexpr int ReadLingerMs = 1500;
    bool readHoldLingers() const { return m_reads == 0 && m_readLock.isHeld(); }
    struct ReadHold;
    std::shared_ptr<ReadHold> holdForRead();
    // Reads asked while our own flashing program, its outcome told, is still at the
    // device (a disconnect, the library's release): made once it has ended.
    QVector<QPair<quint64, DeviceIdentity>> m_readsAfterProgram;
    // What the download of a planned package is held against, by package path: the
    // release's packageSize and versionNumber, and the device's model.
    struct Planned
    {
        QString packageSize;
        QString versionNumber;
        QString model;
    };
    QHash<QString, Planned> m_planned;
    // Opened at its first use; a run that flashes nothing makes no file.
    std::unique_ptr<FlashHistory> m_history;
    FlashHistory *history(bool create);
    PowerQuery m_power;
};
