/*
 * Keeps the record that lets an update, once its swap begins, be finished or undone after a cut.
 * write stores the folders to create, each file's size, SHA-256 and whether a file stood at its
 * target, and an optional configuration inside the staging folder. complete and rollBack act on
 * that list through the staging folder's new/ copies and old/ backups. recover runs at start-up:
 * under the update lock it decides, per leftover staging folder, whether to remove it, set it
 * aside, put back its backups, complete it or roll it back. step counts each durable point passed
 * for an optional hook.
 */
#include "update/InstallJournal.h"

#include "digest/StreamDigest.h"
#include "settings/ConfigFile.h"
#include "settings/ProgramFolder.h"
#include "settings/SafePath.h"
#include "update/FileSync.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSet>

#include <algorithm>

namespace InstallJournal {

namespace {

// Its presence marks a begun swap: recover treats a staging folder without it as holding nothing
// but copies.
const QString JournalName = QStringLiteral("journal.json");

// Staged copies sit under new/ by the same relative path they take in the program folder.
QString newPath(const QString &stagingDir, const QString &relative)
{
    return stagingDir + QStringLiteral("/new/") + relative;
}

// Backups of replaced files sit under old/, mirroring their relative paths.
QString oldPath(const QString &stagingDir, const QString &relative)
{
    return stagingDir + QStringLiteral("/old/") + relative;
}

// QFileInfo::exists follows links, so a dangling symbolic link would read as absent; isSymLink
// counts it as present.
bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The journal comes from disk: a path in it must not lead out of the program folder,
// by its text or through a link on the way.
bool insideFolder(const QString &programDir, const QString &relative)
{
    // The text must be a clean relative path, and following it from programDir must stay inside.
    return SafePath::isCleanRelative(relative) && SafePath::staysInside(programDir, relative, false);
}

// Returns an empty digest when the file cannot be opened or read through. An empty digest never
// equals the 64 characters read requires, so holds then fails.
QByteArray sha256Of(const QString &path, qint64 *size = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    StreamDigest hash(StreamDigest::Kind::Sha256);
    if (!StreamDigest::addDevice(file, {&hash}, size))
        return QByteArray();
    return hash.hex().toLatin1();
}

// The size is compared first, so a file of the wrong length is never hashed.
bool holds(const QString &path, const File &file)
{
    const QFileInfo info(path);
    // A symbolic link is never taken as holding the file, even when its target matches.
    if (!info.isFile() || info.isSymLink() || info.size() != file.size)
        return false;
    return sha256Of(path) == file.sha256;
}

// Called by step with the running count; while it is null, steps are only counted.
StepHook g_stepHook = nullptr;

void syncAll(const QSet<QString> &folders)
{
    // A flush failure is only logged; the caller's outcome does not change.
    for (const QString &folder : folders) {
        // A folder the roll-back emptied and removed has nothing left to flush.
        if (QFileInfo::exists(folder) && !FileSync::syncFolder(folder))
            qDebug() << "Could not flush the folder" << folder;
    }
}

QString parentOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace

// unzipFile names its staging folders with this prefix, and recover finds them by it.
QString stagingPrefix()
{
    return QStringLiteral(".update-staging-");
}

// A staging folder renamed with this suffix is skipped by every later recover.
QString refusedSuffix()
{
    return QStringLiteral(".refused");
}

// Replaces any earlier hook; passing null stops the reports.
void setStepHook(StepHook hook)
{
    g_stepHook = hook;
}

void step()
{
    // The count lives for the whole process and is never reset, so numbers keep rising across
    // unzipFile, write, complete and further updates.
    static int passed = 0;
    ++passed;
    if (g_stepHook)
        g_stepHook(passed);
}

// The staging folder must already hold the new/ copies; once this returns true, a cut is completed
// or rolled back by the next recover.
bool write(const QString &stagingDir, const Journal &journal)
{
    QJsonArray files;
    for (const File &file : journal.files) {
        // JSON numbers are doubles, which hold sizes exactly up to 2^53 bytes.
        files.append(QJsonObject{{QStringLiteral("path"), file.path},
                                 {QStringLiteral("size"), double(file.size)},
                                 {QStringLiteral("sha256"), QString::fromLatin1(file.sha256)},
                                 {QStringLiteral("existed"), file.existed}});
    }
    // The folders keep the caller's order; rollBack removes them in reverse, so a list sorted
    // parents first is emptied children first.
    QJsonObject root{{QStringLiteral("folders"), QJsonArray::fromStringList(journal.folders)},
                     {QStringLiteral("files"), files}};
    // Without a configPath the config object is left out; read then yields an empty path and
    // complete writes no configuration.
    if (!journal.configPath.isEmpty()) {
        root.insert(QStringLiteral("config"),
                    QJsonObject{{QStringLiteral("path"), journal.configPath},
                                {QStringLiteral("productName"), journal.config.productName},
                                {QStringLiteral("version"), journal.config.version},
                                {QStringLiteral("lang"), journal.config.lang},
                                {QStringLiteral("lastDir"), journal.config.lastDir},
                                {QStringLiteral("theme"), journal.config.theme}});
    }
    // Written under another name and renamed: a journal cut off while being written
    // is never taken for one, and the swap has not begun then.
    const QString path = stagingDir + QLatin1Char('/') + JournalName;
    // A leftover .part from an earlier cut is simply truncated and written again.
    const QString partial = path + QStringLiteral(".part");
    QFile file(partial);
    const QByteArray contents = QJsonDocument(root).toJson();
    // The data must be on disk before the rename, or a power cut could leave a journal that is
    // named but empty.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size()
        || !FileSync::syncFile(file)) {
        qDebug() << "Could not write the update journal" << partial;
        return false;
    }
    file.close();
    // Syncing the staging folder makes the rename itself durable, not only the file's data.
    if (!FileSync::replace(partial, path) || !FileSync::syncFolder(stagingDir)) {
        qDebug() << "Could not write the update journal" << path;
        return false;
    }
    // Counted only once the journal is durable under its final name.
    step();
    return true;
}

// Damaged when the file is missing, not a JSON object, or short of its arrays, sizes or digests.
// Refused as soon as one path leads outside, with that path stored in refused. journal is assigned
// only on Read.
Reading read(const QString &programDir, const QString &stagingDir, Journal &journal, QString *refused)
{
    QFile file(stagingDir + QLatin1Char('/') + JournalName);
    if (!file.open(QIODevice::ReadOnly))
        return Reading::Damaged;
    // Truncated or invalid JSON comes back as an error here, and that becomes Damaged.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Reading::Damaged;
    const QJsonObject root = document.object();
    if (!root.value(QStringLiteral("files")).isArray() || !root.value(QStringLiteral("folders")).isArray())
        return Reading::Damaged;
    // Reports the first outside path; later entries are not examined.
    const auto outside = [refused](const QString &path) {
        if (refused)
            *refused = path;
        return Reading::Refused;
    };
    // Filled aside, so a journal rejected partway leaves the caller's journal untouched.
    Journal read;
    for (const QJsonValue &value : root.value(QStringLiteral("folders")).toArray()) {
        if (!insideFolder(programDir, value.toString()))
            return outside(value.toString());
        read.folders << value.toString();
    }
    for (const QJsonValue &value : root.value(QStringLiteral("files")).toArray()) {
        const QJsonObject object = value.toObject();
        File entry;
        entry.path = object.value(QStringLiteral("path")).toString();
        // A missing or non-numeric size becomes -1 and is turned down as Damaged below, but only
        // after the paths have passed, so an entry that both leads outside and lacks a size is
        // Refused.
        entry.size = qint64(object.value(QStringLiteral("size")).toDouble(-1));
        entry.sha256 = object.value(QStringLiteral("sha256")).toString().toLatin1();
        entry.existed = object.value(QStringLiteral("existed")).toBool();
        // Its staged copy and its backup move in and out through the staging folder.
        if (!insideFolder(programDir, entry.path) || !SafePath::staysInside(programDir, newPath(stagingDir, entry.path), false)
            || !SafePath::staysInside(programDir, oldPath(stagingDir, entry.path), false))
            return outside(entry.path);
        // A SHA-256 in hex is always 64 characters.
        if (entry.size < 0 || entry.sha256.size() != 64)
            return Reading::Damaged;
        read.files.append(entry);
    }
    // A missing config yields an empty object, hence an empty path and empty settings.
    const QJsonObject config = root.value(QStringLiteral("config")).toObject();
    read.configPath = config.value(QStringLiteral("path")).toString();
    // The configuration is opened and written, so a link at its place counts too.
    if (!read.configPath.isEmpty() && !SafePath::staysInside(programDir, read.configPath, true))
        return outside(read.configPath);
    read.config.productName = config.value(QStringLiteral("productName")).toString();
    read.config.version = config.value(QStringLiteral("version")).toString();
    read.config.lang = config.value(QStringLiteral("lang")).toString();
    read.config.lastDir = config.value(QStringLiteral("lastDir")).toString();
    read.config.theme = config.value(QStringLiteral("theme")).toString();
    // Reached only when every folder, file and configuration path has passed.
    journal = read;
    return Reading::Read;
}

// Can be run again after a cut at any point: existing folders are skipped, files no longer in new/
// count as moved in, and a backup is taken only once. It returns at the first failure and leaves
// undoing it to rollBack.
bool complete(const QString &programDir, const QString &stagingDir, const Journal &journal)
{
    const QDir program(programDir);
    QSet<QString> touched;
    // The journal lists folders parents first, so each mkdir finds its parent in place.
    for (const QString &folder : journal.folders) {
        const QString absolute = program.filePath(folder);
        const QFileInfo info(absolute);
        // Already made, by this update or a run cut off, so it is skipped without a step.
        if (info.isDir() && !info.isSymLink())
            continue;
        // Fails when a file or a link stands where the folder must go, and when mkdir fails.
        if (present(absolute) || !program.mkdir(folder)) {
            qDebug() << "Failed to create directory: " << absolute;
            return false;
        }
        // The new entry lives in the parent, so that is the folder to flush.
        touched << parentOf(absolute);
        step();
    }
    // Files move in the journal's order; rollBack walks it backwards.
    for (const File &file : journal.files) {
        const QString staged = newPath(stagingDir, file.path);
        // Moved in by the run that was cut off.
        if (!present(staged))
            continue;
        const QString target = program.filePath(file.path);
        const QString backup = oldPath(stagingDir, file.path);
        const QFileInfo info(target);
        // A file or link in the way is replaced; a real folder cannot be, so the swap stops there.
        if (present(target)) {
            if (info.isDir() && !info.isSymLink()) {
                qDebug() << "Archive entry cannot be written, a folder is in its place:" << target;
                return false;
            }
            // A backup already taken holds the original; what stands there now is not it.
            if (file.existed && !present(backup)) {
                if (!QDir().mkpath(parentOf(backup)) || !FileSync::replace(target, backup)) {
                    qDebug() << "Archive entry cannot be written:" << target;
                    return false;
                }
                touched << parentOf(backup);
                step();
            }
        }
        // The replacing rename leaves no moment with no file at the target.
        if (!FileSync::replace(staged, target)) {
            qDebug() << "Archive entry cannot be written:" << target;
            return false;
        }
        // Both folders changed: the target's gained an entry and new/ lost one.
        touched << parentOf(target) << parentOf(staged);
        step();
    }
    // The files are flushed before the configuration is written, so a configuration naming the new
    // version never lands ahead of them.
    syncAll(touched);
    // The last step: until here the configuration names the old version.
    if (!journal.configPath.isEmpty()) {
        const QString configPath = program.absoluteFilePath(journal.configPath);
        // Whether the write worked only decides whether its folder is flushed; complete returns
        // true either way.
        if (ConfigFile::write(configPath, journal.config))
            FileSync::syncFolder(parentOf(configPath));
        step();
    }
    // Removing the journal first means that a cut from here on leaves a folder recover just
    // deletes.
    QFile::remove(stagingDir + QLatin1Char('/') + JournalName);
    FileSync::syncFolder(stagingDir);
    step();
    // Staged copies and backups are no longer needed once the journal is gone.
    QDir(stagingDir).removeRecursively();
    FileSync::syncFolder(programDir);
    return true;
}

// Undoes the files newest first, then removes the journal's folders in reverse order. It carries
// on past a file it cannot restore, logs it, and returns false if any failed. The staging folder
// is removed in every case, backups included.
bool rollBack(const QString &programDir, const QString &stagingDir, const Journal &journal)
{
    const QDir program(programDir);
    QSet<QString> touched;
    bool restored = true;
    // Backwards, so a file moved in last is undone first.
    for (int i = journal.files.size() - 1; i >= 0; --i) {
        const File &file = journal.files.at(i);
        const QString target = program.filePath(file.path);
        const QString backup = oldPath(stagingDir, file.path);
        // complete removes a file from new/ by moving it in, so an absent staged copy means it
        // reached the target.
        const bool movedIn = !present(newPath(stagingDir, file.path));
        // A backup means the target was replaced; moving it back restores the original.
        if (present(backup)) {
            if (!FileSync::replace(backup, target)) {
                qDebug() << "Could not restore" << target << "from" << backup;
                restored = false;
                continue;
            }
        } else if (!movedIn) {
            continue;  // never touched
        } else if (!file.existed) {
            // Added by the update and not there before: removed, and a target already gone counts
            // as done.
            if (present(target) && !QFile::remove(target)) {
                qDebug() << "Could not remove" << target << ", which the update added";
                restored = false;
                continue;
            }
        } else {
            qDebug() << "Could not restore" << target << ": its backup is missing";
            restored = false;
            continue;
        }
        touched << parentOf(target);
    }
    // QDir::rmdir removes only empty folders, so one that still holds files outside the update
    // stays.
    for (int i = journal.folders.size() - 1; i >= 0; --i)
        program.rmdir(journal.folders.at(i));
    syncAll(touched);
    QDir(stagingDir).removeRecursively();
    FileSync::syncFolder(programDir);
    return restored;
}

Recovery recover(const QString &programDir)
{
    Recovery recovery;
    QDir program(programDir);
    // Hidden is needed because the staging names begin with a dot; sorting by name fixes the order
    // of handling.
    QStringList staging = program.entryList({stagingPrefix() + QLatin1Char('*')},
                                            QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    // Set aside by an earlier start; left for whoever looks into it.
    staging.erase(std::remove_if(staging.begin(), staging.end(),
                                 [](const QString &name) { return name.endsWith(refusedSuffix()); }),
                  staging.end());
    // Used only as the lock's path here; the lock file itself may be left behind by an updater
    // that was cut off.
    const QString lockPath = program.filePath(QStringLiteral(".update-lock"));
    // With no staging folder and no lock file there is nothing to recover or to lock.
    if (staging.isEmpty() && !present(lockPath))
        return recovery;

    // A running updater holds the lock; its staging folder is not an update cut off.
    QLockFile lock(lockPath);
    // The lock is never given up as stale by age.
    lock.setStaleLockTime(0);
    // Not waiting: if another process holds it, recovery is skipped entirely for this start.
    if (!lock.tryLock(0)) {
        recovery.kind = Recovery::Failed;
        // LockFailedError means another process holds the lock; any other error means the lock
        // file cannot be taken at all.
        recovery.messages << (lock.error() == QLockFile::LockFailedError
                                  ? QStringLiteral("update recovery: an update is running in %1, left alone").arg(programDir)
                                  : QStringLiteral("update recovery: cannot take %1; the folder is left as it is").arg(lockPath));
        return recovery;
    }
    // Keeps the highest kind seen so far, in the order of Recovery::Kind, so one failed folder
    // outweighs others that went well.
    const auto worse = [&recovery](Recovery::Kind kind) { recovery.kind = qMax(recovery.kind, kind); };
    // Each staging folder is handled alone; the lock is held until the function returns.
    for (const QString &name : staging) {
        const QString stagingDir = program.filePath(name);
        Journal journal;
        QString outside;
        // A link in the staging folder's place would lead every step, the clean-up's
        // removal too, somewhere else.
        const Reading reading = QFileInfo(stagingDir).isSymLink() ? Reading::Refused
            : QFileInfo::exists(stagingDir + QLatin1Char('/') + JournalName) ? read(programDir, stagingDir, journal, &outside)
                                                                             : Reading::Damaged;
        // Also reached for a staging folder that is itself a link, in which case outside stays
        // empty and the message names a linked folder.
        if (reading == Reading::Refused) {
            // Not an update of ours: whoever planted it must not get a file written for
            // them, so nothing is done and it is kept aside.
            const QString aside = stagingDir + refusedSuffix();
            // After the rename the suffix makes later starts skip it; if the rename fails it is
            // found and refused again next time.
            const bool setAside = QFile::rename(stagingDir, aside);
            recovery.messages << QStringLiteral("update recovery: %1 names %2, outside the program folder; refused, "
                                                "nothing was changed, %3")
                                     .arg(name, outside.isEmpty() ? QStringLiteral("a linked folder") : outside,
                                          setAside ? QStringLiteral("set aside as %1").arg(QFileInfo(aside).fileName())
                                                   : QStringLiteral("and it could not be set aside"));
            worse(Recovery::Failed);
            continue;
        }
        // Reading is Damaged here too, but the missing journal is checked first, so such a folder
        // is removed rather than restored.
        if (!QFileInfo::exists(stagingDir + QLatin1Char('/') + JournalName)) {
            // Cut off before the first rename, or after the last step: the folder is whole.
            QDir(stagingDir).removeRecursively();
            recovery.messages << QStringLiteral("update recovery: %1 held no journal, nothing was changed by it; removed").arg(name);
            worse(Recovery::Nothing);
            continue;
        }
        // write lands the journal in one rename, so an unreadable one means damage rather than a
        // cut mid-write.
        if (reading == Reading::Damaged) {
            // Written whole or not at all, so this is damage: the backups are all that is known.
            int restoredFiles = 0;
            // Only the backups tell what stood before; files the update added cannot be told apart
            // and stay.
            const QString backups = stagingDir + QStringLiteral("/old");
            // Hidden and System are included so that no backup is overlooked because of its
            // attributes.
            QDirIterator it(backups, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString backup = it.next();
                const QString relative = QDir(backups).relativeFilePath(backup);
                // Each backup's path relative to old/ is checked like a journal path before it is
                // moved back over its target.
                if (insideFolder(programDir, relative) && FileSync::replace(backup, program.filePath(relative)))
                    ++restoredFiles;
            }
            QDir(stagingDir).removeRecursively();
            FileSync::syncFolder(programDir);
            recovery.messages << QStringLiteral("update recovery: the journal of %1 is damaged; %2 files put back from "
                                                "their backups, files the update added may remain")
                                     .arg(name)
                                     .arg(restoredFiles);
            worse(Recovery::Failed);
            continue;
        }
        QString missing;
        // Each file must be whole in new/ or already in place; the first one found in neither is
        // named as missing.
        for (const File &file : journal.files) {
            // Checking the target too accepts a file a cut-off complete had already moved in.
            if (!holds(newPath(stagingDir, file.path), file) && !holds(program.filePath(file.path), file)) {
                missing = file.path;
                break;
            }
        }
        // Completion is tried only when every file is accounted for; a failed complete falls
        // through to the roll-back.
        if (missing.isEmpty() && complete(programDir, stagingDir, journal)) {
            recovery.messages << QStringLiteral("update recovery: an update cut off was completed (%1 files, version %2)")
                                     .arg(journal.files.size())
                                     .arg(journal.config.version);
            worse(Recovery::Completed);
            continue;
        }
        // Run after a failed complete too, since that may have moved only part of the files.
        const bool restored = rollBack(programDir, stagingDir, journal);
        recovery.messages << QStringLiteral("update recovery: an update cut off was rolled back%1%2")
                                 .arg(missing.isEmpty() ? QStringLiteral(" (it could not be completed)")
                                                        : QStringLiteral(" (%1 was missing or damaged)").arg(missing),
                                      restored ? QString() : QStringLiteral("; some files could not be restored"));
        // A roll-back that could not restore every file counts as a failure.
        worse(restored ? Recovery::RolledBack : Recovery::Failed);
    }
    return recovery;
}

} // namespace InstallJournal

// Recovers in the program folder as ProgramFolder reports it.
InstallJournal::Recovery recoverInterruptedUpdate()
{
    return InstallJournal::recover(ProgramFolder::path());
}

void logUpdateRecovery(const InstallJournal::Recovery &recovery)
{
    // noquote keeps the messages' own quotes and characters as written, without added escaping.
    for (const QString &message : recovery.messages)
        qInfo().noquote() << message;
}
