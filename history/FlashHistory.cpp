/*
 * Keeps a SQLite log of firmware flashes, one row per attempt, through a Qt SQL connection whose
 * name is unique to each instance. The constructor opens the file, reads it through with
 * quick_check, sets a damaged file aside once and starts a new one, switches to WAL and brings the
 * schema up to date by migration steps inside one immediate transaction. A flash is recorded by
 * begin, which inserts a running row, then finish, which ends it; a row left unconfirmed can later
 * be settled once the device reports its version, and markInterrupted turns rows still running
 * into interrupted ones. The reading and writing methods return an empty, zero or false result
 * when the file did not open.
 */
#include "history/FlashHistory.h"

#include "settings/ProgramFolder.h"

#include <QAtomicInteger>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

// Writes are a row or two; a writer waits for the other front end this long at most.
constexpr int BusyTimeoutMs = 5000;

// One entry per schema version: the statements that bring version i to i + 1.
// Later changes append a step; existing steps never change.
const QVector<QStringList> &migrationSteps()
{
    static const QVector<QStringList> steps = {
        {
            QStringLiteral("CREATE TABLE flashes ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " start_time TEXT NOT NULL,"
                           " end_time TEXT,"
                           " device TEXT NOT NULL DEFAULT '',"
                           " model TEXT NOT NULL DEFAULT '',"
                           " vendor_id INTEGER NOT NULL DEFAULT 0,"
                           " product_id INTEGER NOT NULL DEFAULT 0,"
                           " serial TEXT NOT NULL DEFAULT '',"
                           " version_before TEXT NOT NULL DEFAULT '',"
                           " version_expected TEXT NOT NULL DEFAULT '',"
                           " version_after TEXT NOT NULL DEFAULT '',"
                           " package_path TEXT NOT NULL DEFAULT '',"
                           " package_size INTEGER,"
                           " sha256 TEXT NOT NULL DEFAULT '',"
                           " md5 TEXT NOT NULL DEFAULT '',"
                           " source TEXT NOT NULL,"
                           " outcome TEXT NOT NULL,"
                           " duration_ms INTEGER,"
                           " reason TEXT NOT NULL DEFAULT '')"),
            QStringLiteral("CREATE INDEX flashes_by_outcome ON flashes (outcome, vendor_id, product_id)"),
        },
    };
    return steps;
}

// The order here is the index order entryFrom reads (0 is id, 18 is reason); changing one requires
// changing the other.
const QString columns = QStringLiteral(
    "id, start_time, end_time, device, model, vendor_id, product_id, serial, version_before, version_expected,"
    " version_after, package_path, package_size, sha256, md5, source, outcome, duration_ms, reason");

QString timeText(const QDateTime &time)
{
    // Times are stored as UTC ISO text with milliseconds, so they sort as text; an invalid time
    // gives a null string.
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QDateTime timeFrom(const QVariant &value)
{
    if (value.isNull())
        return QDateTime();
    QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    // Text that does not parse comes back as the invalid QDateTime, which timeText turns into a
    // null string again.
    return time.isValid() ? time.toUTC() : time;
}

// A null QString binds as NULL; the text columns hold '' instead.
QVariant text(const QString &value)
{
    // Without this, a null QString would put NULL into a NOT NULL column and the insert or update
    // would fail.
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

QVariant nullWhenNegative(qint64 value)
{
    // Entry uses -1 for an unknown size or duration; it is stored as a null of the integer type,
    // and entryFrom maps NULL back to -1.
    return value < 0 ? QVariant(QVariant::LongLong) : QVariant(value);
}

FlashHistory::Entry entryFrom(const QSqlQuery &query)
{
    FlashHistory::Entry entry;
    entry.id = query.value(0).toLongLong();
    entry.startTime = timeFrom(query.value(1));
    entry.endTime = timeFrom(query.value(2));
    entry.device = query.value(3).toString();
    entry.model = query.value(4).toString();
    // The ids are stored as plain integers and cut back to 16 bits here.
    entry.vendorId = quint16(query.value(5).toUInt());
    entry.productId = quint16(query.value(6).toUInt());
    entry.serial = query.value(7).toString();
    entry.versionBefore = query.value(8).toString();
    entry.versionExpected = query.value(9).toString();
    entry.versionAfter = query.value(10).toString();
    entry.packagePath = query.value(11).toString();
    entry.packageSize = query.value(12).isNull() ? -1 : query.value(12).toLongLong();
    entry.sha256 = query.value(13).toString();
    entry.md5 = query.value(14).toString();
    // An unknown source is only logged; the row is still returned.
    if (!flashSourceFromName(query.value(15).toString(), entry.source))
        qWarning() << "Flash history: row" << entry.id << "has an unknown source" << query.value(15).toString();
    if (!flashOutcomeFromName(query.value(16).toString(), entry.outcome)) {
        // Only a hand-edited file holds another name; the row is still listed.
        qWarning() << "Flash history: row" << entry.id << "has an unknown outcome" << query.value(16).toString();
        // As Failed, the row is neither running nor unconfirmed, so finish and settle refuse it.
        entry.outcome = FlashOutcome::Failed;
    }
    entry.durationMs = query.value(17).isNull() ? -1 : query.value(17).toLongLong();
    entry.reason = query.value(18).toString();
    return entry;
}

// The file is no database or a damaged one, as opposed to busy, missing or unwritable.
bool isDamage(const QSqlError &error)
{
    bool ok = false;
    // SQLite extended codes keep the primary code in the low byte, so an extended code such as 267
    // masks to 11; a code that is not a number is not damage.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == 11 /* SQLITE_CORRUPT */ || code == 26 /* SQLITE_NOTADB */);
}

// Qt registers connections by name for the whole process; the counter gives each instance its own
// name, and its atomic add lets instances be made on different threads without sharing one.
QAtomicInteger<quint32> connectionCounter;

} // namespace

void FlashHistory::Entry::setPackage(const VerifiedPackage &package)
{
    packagePath = package.path;
    packageSize = package.size;
    sha256 = package.sha256;
    md5 = package.md5;
}

QString FlashHistory::defaultPath()
{
    return ProgramFolder::dataPath() + QStringLiteral("/setting/history.db");
}

int FlashHistory::schemaVersion()
{
    return migrationSteps().size();
}

FlashHistory::FlashHistory(const QString &path)
    : m_path(path)
    , m_connection(QStringLiteral("kestrel_history_%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
{
    m_open = open();
    // Only some failures fill in m_failure, so any other failure still leaves a message for the
    // caller.
    if (!m_open && m_failure.isEmpty())
        m_failure = QStringLiteral("cannot open %1 (the log tells why)").arg(m_path);
}

FlashHistory::~FlashHistory()
{
    closeConnection();
}

bool FlashHistory::isOpen() const
{
    return m_open;
}

QString FlashHistory::path() const
{
    return m_path;
}

QString FlashHistory::setAsidePath() const
{
    return m_setAside;
}

bool FlashHistory::openConnection()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!db.isValid()) {
        qWarning() << "Flash history: no SQLite driver; flashes are not recorded";
        return false;
    }
    db.setDatabaseName(m_path);
    // A writer blocked by another process's lock retries for up to BusyTimeoutMs before its
    // statement fails.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    if (!db.open()) {
        qWarning() << "Flash history: cannot open" << m_path << db.lastError().text();
        return false;
    }
    return true;
}

void FlashHistory::closeConnection()
{
    {
        // The handle is scoped so it is gone before removeDatabase, which otherwise reports the
        // connection as still in use.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    // Removing the registration frees the name, and it also runs after a failed open that never
    // reached db.open().
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::removeDatabase(m_connection);
}

namespace {

enum class Check { Sound, Damaged, Failed };

// Reads the file through: a file of garbage fails the first statement, damaged pages
// the integrity check.
Check checkFile(QSqlDatabase &db, QString &why)
{
    QSqlQuery query(db);
    // quick_check returns the single row "ok" for a sound file; a file that is no database fails
    // the statement itself.
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()) {
        why = query.lastError().text();
        // Damaged files are set aside by open; other failures, such as a busy or unreadable file,
        // leave the file where it is.
        return isDamage(query.lastError()) ? Check::Damaged : Check::Failed;
    }
    const QString verdict = query.value(0).toString();
    if (verdict != QLatin1String("ok")) {
        why = verdict;
        return Check::Damaged;
    }
    return Check::Sound;
}

bool execAll(QSqlDatabase &db, const QStringList &statements, QString &why)
{
    // Execution stops at the first failing statement and earlier ones stay applied, so callers
    // inside a transaction roll back.
    for (const QString &statement : statements) {
        QSqlQuery query(db);
        if (!query.exec(statement)) {
            why = query.lastError().text();
            return false;
        }
    }
    return true;
}

} // namespace

bool FlashHistory::open()
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) {
        qWarning() << "Flash history: cannot make the folder of" << m_path;
        return false;
    }

    // The second round follows a set-aside; a file that is damaged again is left as it is.
    for (int round = 0; round < 2; ++round) {
        // closeConnection also drops the registration a failed open leaves behind.
        if (!openConnection()) {
            closeConnection();
            return false;
        }
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        QString why;
        const Check check = checkFile(db, why);
        // A file that could not be read is not touched, and m_failure tells the caller why.
        if (check == Check::Failed) {
            m_failure = QStringLiteral("cannot read %1: %2").arg(m_path, why);
            qWarning() << "Flash history: cannot read" << m_path << why;
            return false;
        }
        if (check == Check::Damaged) {
            // The local handle is released before closeConnection so the connection can be removed
            // and the file renamed.
            db = QSqlDatabase();
            closeConnection();
            // Only the first round may set a file aside; a new file that is damaged again returns
            // false with m_failure still empty, so the constructor's generic message is used.
            if (round == 0 && setAside(why))
                continue;
            return false;
        }

        QSqlQuery wal(db);
        // WAL lets readers go on while another writer holds the file; if it is refused, opening
        // continues in the file's current journal mode.
        if (!wal.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !wal.next()
            || wal.value(0).toString() != QLatin1String("wal"))
            qWarning() << "Flash history: WAL mode not available" << wal.lastError().text();
        // Finishing the statement lets go of its read before the write transaction begins.
        wal.finish();

        // One writer migrates; another waiting on the busy time-out then finds it done.
        if (!execAll(db, {QStringLiteral("BEGIN IMMEDIATE")}, why)) {
            qWarning() << "Flash history: cannot start the schema check" << why;
            return false;
        }
        QSqlQuery versionQuery(db);
        // A new, empty file reports version 0 here.
        if (!versionQuery.exec(QStringLiteral("PRAGMA user_version")) || !versionQuery.next()) {
            qWarning() << "Flash history: cannot read the schema version" << versionQuery.lastError().text();
            execAll(db, {QStringLiteral("ROLLBACK")}, why);
            return false;
        }
        const int version = versionQuery.value(0).toInt();
        // The version statement is finished before the migration statements run in the same
        // transaction.
        versionQuery.finish();
        const QVector<QStringList> &steps = migrationSteps();
        // A version equal to the step count skips the loop below and only commits.
        if (version > steps.size()) {
            // A newer build's file: kept as it is, and not written by this one.
            m_newer = true;
            m_failure = QStringLiteral("%1 has schema version %2, newer than this build's %3; a newer kestrelup wrote it")
                            .arg(m_path)
                            .arg(version)
                            .arg(steps.size());
            qWarning() << "Flash history: schema version" << version << "is newer than" << steps.size()
                       << "; flashes are not recorded by this build";
            execAll(db, {QStringLiteral("ROLLBACK")}, why);
            return false;
        }
        // Each step and its version bump run in one transaction, so a failing step rolls back all
        // earlier ones too; for example, version 0 runs step 0 and sets user_version to 1.
        for (int step = version; step < steps.size(); ++step) {
            if (!execAll(db, steps.at(step), why)
                || !execAll(db, {QStringLiteral("PRAGMA user_version = %1").arg(step + 1)}, why)) {
                qWarning() << "Flash history: schema step" << step << "failed" << why;
                execAll(db, {QStringLiteral("ROLLBACK")}, why);
                return false;
            }
        }
        // On a failed commit nothing of the migration is kept, and the version stays where it was.
        if (!execAll(db, {QStringLiteral("COMMIT")}, why)) {
            qWarning() << "Flash history: cannot commit the schema" << why;
            execAll(db, {QStringLiteral("ROLLBACK")}, why);
            return false;
        }
        // The migration is logged only when a step actually ran.
        if (version < steps.size())
            qInfo() << "Flash history: schema of" << m_path << "brought from version" << version << "to" << steps.size();
        return true;
    }
    return false;
}

bool FlashHistory::setAside(const QString &why)
{
    const QFileInfo info(m_path);
    // The stamp is UTC to the second; a clash within that second adds "-1" up to "-99" before the
    // suffix.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target;
    // If all 100 names exist, the last one is tried, and the rename below then fails, since
    // QFile::rename does not overwrite.
    for (int n = 0; n < 100; ++n) {
        target = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("-damaged-") + stamp
                 + (n ? QStringLiteral("-%1").arg(n) : QString()) + QLatin1Char('.') + info.suffix();
        if (!QFile::exists(target))
            break;
    }
    // When the file cannot be renamed, open gives up rather than start a new database over it.
    if (!QFile::rename(m_path, target)) {
        qWarning() << "Flash history: the damaged" << m_path << "cannot be set aside:" << why;
        return false;
    }
    // The journal files belong to the damaged file; a new database must not pick them up.
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString journal = m_path + QLatin1String(suffix);
        // A journal that cannot be moved is deleted so it is not replayed into the new file.
        if (QFile::exists(journal) && !QFile::rename(journal, target + QLatin1String(suffix)))
            QFile::remove(journal);
    }
    // setAsidePath reports this name to the caller.
    m_setAside = target;
    m_setAsideWhy = why;
    qWarning() << "Flash history: damaged database" << m_path << "(" << why << ") set aside as" << target
               << "; a new one is started";
    return true;
}

qint64 FlashHistory::begin(const Entry &entry)
{
    // 0 means not recorded; AUTOINCREMENT ids start at 1, so no real row has it.
    if (!m_open)
        return 0;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral(
        "INSERT INTO flashes (start_time, device, model, vendor_id, product_id, serial, version_before,"
        " version_expected, package_path, package_size, sha256, md5, source, outcome, reason)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // A start time the caller did not set becomes now, in UTC.
    const QDateTime start = entry.startTime.isValid() ? entry.startTime : QDateTime::currentDateTimeUtc();
    query.addBindValue(timeText(start));
    query.addBindValue(text(entry.device));
    query.addBindValue(text(entry.model));
    query.addBindValue(int(entry.vendorId));
    query.addBindValue(int(entry.productId));
    query.addBindValue(text(entry.serial));
    query.addBindValue(text(entry.versionBefore));
    query.addBindValue(text(entry.versionExpected));
    query.addBindValue(text(entry.packagePath));
    query.addBindValue(nullWhenNegative(entry.packageSize));
    query.addBindValue(text(entry.sha256));
    query.addBindValue(text(entry.md5));
    query.addBindValue(flashSourceName(entry.source));
    // A new row always starts as running, whatever outcome the entry carries.
    query.addBindValue(flashOutcomeName(FlashOutcome::Running));
    query.addBindValue(text(entry.reason));
    if (!query.exec()) {
        qWarning() << "Flash history: cannot record the flash of" << entry.packagePath << query.lastError().text();
        return 0;
    }
    // This id is what finish, settle and entry look the row up by.
    return query.lastInsertId().toLongLong();
}

bool FlashHistory::finish(qint64 id, FlashOutcome outcome, const QString &versionAfter, const QString &reason)
{
    // Running is not an end, so it is refused before any read.
    if (!m_open || outcome == FlashOutcome::Running)
        return false;
    // The row is read first for its start time, and a row that is missing or no longer running is
    // refused.
    const std::optional<Entry> row = entry(id);
    if (!row || row->outcome != FlashOutcome::Running) {
        qWarning() << "Flash history: no running flash" << id << "to end as" << flashOutcomeName(outcome);
        return false;
    }
    const QDateTime end = QDateTime::currentDateTimeUtc();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // The outcome test is repeated in the update, so a row another writer ended after the read
    // changes nothing, affects zero rows, and returns false.
    query.prepare(QStringLiteral("UPDATE flashes SET end_time = ?, outcome = ?, version_after = ?, duration_ms = ?,"
                                 " reason = ? WHERE id = ? AND outcome = 'running'"));
    query.addBindValue(timeText(end));
    query.addBindValue(flashOutcomeName(outcome));
    query.addBindValue(text(versionAfter));
    // Example: a start 2500 ms before the end stores 2500; an end before the start stores 0, and
    // an unknown start stores NULL.
    query.addBindValue(row->startTime.isValid() ? qMax<qint64>(0, row->startTime.msecsTo(end)) : QVariant(QVariant::LongLong));
    query.addBindValue(text(reason));
    query.addBindValue(id);
    if (!query.exec() || query.numRowsAffected() != 1) {
        qWarning() << "Flash history: cannot end flash" << id << query.lastError().text();
        return false;
    }
    return true;
}

std::optional<FlashHistory::Entry> FlashHistory::newestUnconfirmed(const QString &model, quint16 vendorId,
                                                                   quint16 productId, const QString &serial)
{
    if (!m_open)
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Model and serial must match exactly; a caller's null serial matches rows stored with ''
    // because text() binds both as ''.
    query.prepare(QStringLiteral("SELECT %1 FROM flashes WHERE outcome = 'unconfirmed' AND model = ? AND vendor_id = ?"
                                 " AND product_id = ? AND serial = ? ORDER BY id DESC LIMIT 1").arg(columns));
    query.addBindValue(text(model));
    query.addBindValue(int(vendorId));
    query.addBindValue(int(productId));
    query.addBindValue(text(serial));
    if (!query.exec()) {
        qWarning() << "Flash history: cannot look for unconfirmed flashes" << query.lastError().text();
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    return entryFrom(query);
}

std::optional<FlashHistory::Entry> FlashHistory::settle(qint64 id, const QString &versionNow, bool seenLeaving)
{
    if (!m_open)
        return std::nullopt;
    const std::optional<Entry> row = entry(id);
    if (!row || row->outcome != FlashOutcome::Unconfirmed)
        return std::nullopt;
    // An outcome still Unconfirmed means the version seen does not decide yet, and nothing is
    // written.
    const FlashOutcome outcome = classifySeen(row->versionBefore, row->versionExpected, versionNow, seenLeaving);
    if (outcome == FlashOutcome::Unconfirmed)
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // As in finish, the outcome test makes a row settled meanwhile by another writer count as a
    // failure.
    query.prepare(QStringLiteral("UPDATE flashes SET outcome = ?, version_after = ? WHERE id = ? AND outcome = 'unconfirmed'"));
    query.addBindValue(flashOutcomeName(outcome));
    query.addBindValue(text(versionNow));
    query.addBindValue(id);
    if (!query.exec() || query.numRowsAffected() != 1) {
        qWarning() << "Flash history: cannot settle flash" << id << query.lastError().text();
        return std::nullopt;
    }
    qInfo() << "Flash history: flash" << id << "of" << row->device << "settled as" << flashOutcomeName(outcome)
            << "; the device reports" << versionNow;
    // The row is read again so the caller gets what the file now holds.
    return entry(id);
}

std::optional<FlashHistory::Entry> FlashHistory::settleDevice(const QString &model, quint16 vendorId, quint16 productId,
                                                              const QString &serial, const QString &versionNow,
                                                              bool seenLeaving)
{
    const std::optional<Entry> row = newestUnconfirmed(model, vendorId, productId, serial);
    // Only the newest unconfirmed row of the device is tried; older ones stay unconfirmed.
    return row ? settle(row->id, versionNow, seenLeaving) : std::nullopt;
}

QVector<FlashHistory::Entry> FlashHistory::markInterrupted(const QString &reason)
{
    QVector<Entry> marked;
    if (!m_open)
        return marked;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QString why;
    // The immediate transaction holds the write lock from the select to the update, so no other
    // process can start a running row in between and have it marked without being listed.
    if (!execAll(db, {QStringLiteral("BEGIN IMMEDIATE")}, why)) {
        qWarning() << "Flash history: cannot mark cut-off flashes" << why;
        return marked;
    }
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT %1 FROM flashes WHERE outcome = 'running' ORDER BY id").arg(columns))) {
            qWarning() << "Flash history: cannot look for cut-off flashes" << query.lastError().text();
            execAll(db, {QStringLiteral("ROLLBACK")}, why);
            return marked;
        }
        while (query.next())
            marked.append(entryFrom(query));
    }
    // With nothing running, the rollback just ends the transaction without writes.
    if (marked.isEmpty()) {
        execAll(db, {QStringLiteral("ROLLBACK")}, why);
        return marked;
    }
    QSqlQuery update(db);
    // The update covers every running row, the same set the select returned, since the lock was
    // held.
    update.prepare(QStringLiteral("UPDATE flashes SET outcome = 'interrupted', reason = ? WHERE outcome = 'running'"));
    update.addBindValue(text(reason));
    if (!update.exec() || !execAll(db, {QStringLiteral("COMMIT")}, why)) {
        qWarning() << "Flash history: cannot mark cut-off flashes" << update.lastError().text() << why;
        execAll(db, {QStringLiteral("ROLLBACK")}, why);
        // An empty list tells the caller nothing was marked, even though rows were read.
        return {};
    }
    // The listed entries are patched in memory to match what was written instead of being read
    // again.
    for (Entry &entry : marked) {
        entry.outcome = FlashOutcome::Interrupted;
        entry.reason = reason;
        qInfo() << "Flash history: flash" << entry.id << "of" << entry.device << "started" << timeText(entry.startTime)
                << "was cut off";
    }
    return marked;
}

QVector<FlashHistory::Entry> FlashHistory::rows(int limit)
{
    QVector<Entry> result;
    if (!m_open)
        return result;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // The inner query takes the newest rows and the outer one puts them back in id order: limit 3
    // over ids 1 to 10 gives 8, 9, 10.
    query.prepare(QStringLiteral("SELECT * FROM (SELECT %1 FROM flashes ORDER BY id DESC LIMIT ?) ORDER BY id")
                      .arg(columns));
    // SQLite reads a LIMIT of -1 as no limit, so a limit of 0 or less returns every row.
    query.addBindValue(limit > 0 ? limit : -1);
    if (!query.exec()) {
        qWarning() << "Flash history: cannot read" << m_path << query.lastError().text();
        return result;
    }
    while (query.next())
        result.append(entryFrom(query));
    return result;
}

std::optional<FlashHistory::Entry> FlashHistory::entry(qint64 id)
{
    if (!m_open)
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT %1 FROM flashes WHERE id = ?").arg(columns));
    query.addBindValue(id);
    if (!query.exec()) {
        qWarning() << "Flash history: cannot read flash" << id << query.lastError().text();
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    return entryFrom(query);
}

QVector<qint64> FlashHistory::durationsOf(const QString &model, int limit)
{
    QVector<qint64> result;
    if (!m_open)
        return result;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Only flashes that ran to an end with a positive duration count, newest first.
    query.prepare(QStringLiteral("SELECT duration_ms FROM flashes WHERE model = ? AND outcome IN (?, ?, ?)"
                                 " AND duration_ms > 0 ORDER BY id DESC LIMIT ?"));
    // A null model binds as NULL, which no row equals, so the result is then empty.
    query.addBindValue(model);
    query.addBindValue(flashOutcomeName(FlashOutcome::Confirmed));
    query.addBindValue(flashOutcomeName(FlashOutcome::Different));
    query.addBindValue(flashOutcomeName(FlashOutcome::Unconfirmed));
    query.addBindValue(limit > 0 ? limit : -1);
    if (!query.exec()) {
        qWarning() << "Flash history: cannot read durations of" << model << query.lastError().text();
        return result;
    }
    while (query.next())
        result.append(query.value(0).toLongLong());
    return result;
}
