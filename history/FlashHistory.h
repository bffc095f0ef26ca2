#pragma once

#include "digest/VerifiedPackage.h"
#include "history/FlashOutcome.h"

#include <QDateTime>
#include <QString>
#include <QVector>

#include <optional>

// setting/history.db: one row for every flash, from either front end, kept for good so
// that "what happened to this unit?" has an answer. SQLite in WAL mode with a busy
// time-out, since the window and kestrelup-cli may write at the same moment.
//
// Each instance holds its own connection and is used from the thread that made it.
// Nothing here throws and nothing here may fail a flash: methods return a value that
// tells whether it worked, and problems are only written to the log. A file that is no
// database, or a damaged one, is renamed aside with a time stamp and a new one started.
class FlashHistory
{
public:
    struct Entry
    {
        qint64 id = 0;
        QDateTime startTime;  // UTC
        QDateTime endTime;    // UTC; invalid while running and for a flash that was cut off
        QString device;       // the device list's entry
        QString model;        // the supported-device row's name
        quint16 vendorId = 0;
        quint16 productId = 0;
        QString serial;
        QString versionBefore;
        QString versionExpected;  // the release's versionNumber; empty for a local file
        QString versionAfter;
        QString packagePath;
        qint64 packageSize = -1;  // -1 when the package could not be read
        QString sha256;           // lower-case hex
        QString md5;              // lower-case hex
        FlashSource source = FlashSource::Local;
        FlashOutcome outcome = FlashOutcome::Running;
        qint64 durationMs = -1;   // -1 while running and for a flash that was cut off
        QString reason;           // why it failed or was cut off

        // packagePath, packageSize, sha256 and md5 as the package was proven.
        void setPackage(const VerifiedPackage &package);
    };

    // The history of the data folder: setting/history.db.
    static QString defaultPath();

    // Opens (creating the file and its folder when missing) and brings the schema up to
    // date. A history that cannot be opened stays unusable: every call then fails quietly.
    explicit FlashHistory(const QString &path = defaultPath());
    ~FlashHistory();
    FlashHistory(const FlashHistory &) = delete;
    FlashHistory &operator=(const FlashHistory &) = delete;

    bool isOpen() const;
    QString path() const;
    // Where a damaged file found at opening was moved; empty when none was.
    QString setAsidePath() const;
    // What was wrong with the file that was set aside.
    QString setAsideReason() const { return m_setAsideWhy; }
    // Why the history could not be opened, for the user; empty when it is open.
    QString failure() const { return m_failure; }
    // The file was written by a newer build: it is kept, and neither read nor written here.
    bool isNewer() const { return m_newer; }

    // Writes a `running` row before the flashing program starts. entry.startTime is
    // taken when invalid; id, endTime, outcome, versionAfter and durationMs are ignored.
    // The row's id, or 0 when it could not be written.
    qint64 begin(const Entry &entry);
    // The flash's end: its outcome (not Running), end time and duration. False when the
    // row is missing, or not running any more (already ended or marked cut off).
    bool finish(qint64 id, FlashOutcome outcome, const QString &versionAfter = QString(),
                const QString &reason = QString());

    // The newest `unconfirmed` row of this device: the same model and ids, and the same
    // serial number (rows and devices without one match each other only).
    std::optional<Entry> newestUnconfirmed(const QString &model, quint16 vendorId, quint16 productId,
                                           const QString &serial);
    // Settles an `unconfirmed` row with the version the device now reports, classified
    // by classifySeen (seenLeaving: the device was seen to leave since the flash). The row
    // as it is now, or nullopt when nothing changed: no such unconfirmed row, a version
    // that proves nothing yet, or a write failure.
    std::optional<Entry> settle(qint64 id, const QString &versionNow, bool seenLeaving);
    // newestUnconfirmed() then settle() for a device seen again.
    std::optional<Entry> settleDevice(const QString &model, quint16 vendorId, quint16 productId,
                                      const QString &serial, const QString &versionNow, bool seenLeaving);

    // Every `running` row becomes `interrupted`. Call it only while holding the flash
    // lock with no flash of one's own running: a running row then belongs to a flash
    // that was cut off. The rows so marked, oldest first.
    QVector<Entry> markInterrupted(const QString &reason = QStringLiteral("cut off before its end"));

    // The newest `limit` rows (all of them when limit <= 0), oldest first.
    QVector<Entry> rows(int limit = 0);
    std::optional<Entry> entry(qint64 id);
    // How long the newest `limit` flashes of this model took that ran to their end
    // (confirmed, different or unconfirmed), newest first: what an estimate is made of.
    QVector<qint64> durationsOf(const QString &model, int limit = 50);

    // The schema this build writes (PRAGMA user_version).
    static int schemaVersion();

private:
    bool open();
    bool openConnection();
    void closeConnection();
    bool setAside(const QString &why);

    QString m_path;
    QString m_connection;
    QString m_setAside;
    QString m_setAsideWhy;
    QString m_failure;
    bool m_newer = false;
    bool m_open = false;
};
