#include "update/InstallJournal.h"

#include "digest/StreamDigest.h"
#include "settings/ConfigFile.h"
#include "settings/ProgramFolder.h"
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

#include <csignal>

namespace InstallJournal {

namespace {

const QString JournalName = QStringLiteral("journal.json");

QString newPath(const QString &stagingDir, const QString &relative)
{
    return stagingDir + QStringLiteral("/new/") + relative;
}

QString oldPath(const QString &stagingDir, const QString &relative)
{
    return stagingDir + QStringLiteral("/old/") + relative;
}

bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The journal comes from disk: a path in it must not lead out of the program folder.
bool insideFolder(const QString &relative)
{
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || relative.contains(QLatin1Char('\\'))
        || relative.contains(QLatin1Char(':')))
        return false;
    const QString cleaned = QDir::cleanPath(relative);
    return cleaned == relative && cleaned != QLatin1String("..") && !cleaned.startsWith(QLatin1String("../"));
}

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

bool holds(const QString &path, const File &file)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || info.size() != file.size)
        return false;
    return sha256Of(path) == file.sha256;
}

// The steps already passed and the one to stop at, from the environment.
struct StepHook
{
    int passed = 0;
    int killAt = qEnvironmentVariableIntValue("KESTREL_UPDATE_KILL_AT");
};

void syncAll(const QSet<QString> &folders)
{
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

QString stagingPrefix()
{
    return QStringLiteral(".update-staging-");
}

void step()
{
    static StepHook hook;
    if (++hook.passed == hook.killAt && hook.killAt > 0) {
#ifdef Q_OS_UNIX
        std::raise(SIGKILL);
#endif
    }
}

bool write(const QString &stagingDir, const Journal &journal)
{
    QJsonArray files;
    for (const File &file : journal.files) {
        files.append(QJsonObject{{QStringLiteral("path"), file.path},
                                 {QStringLiteral("size"), double(file.size)},
                                 {QStringLiteral("sha256"), QString::fromLatin1(file.sha256)},
                                 {QStringLiteral("existed"), file.existed}});
    }
    QJsonObject root{{QStringLiteral("folders"), QJsonArray::fromStringList(journal.folders)},
                     {QStringLiteral("files"), files}};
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
    const QString partial = path + QStringLiteral(".part");
    QFile file(partial);
    const QByteArray contents = QJsonDocument(root).toJson();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size()
        || !FileSync::syncFile(file)) {
        qDebug() << "Could not write the update journal" << partial;
        return false;
    }
    file.close();
    if (!FileSync::replace(partial, path) || !FileSync::syncFolder(stagingDir)) {
        qDebug() << "Could not write the update journal" << path;
        return false;
    }
    step();
    return true;
}

bool read(const QString &stagingDir, Journal &journal)
{
    QFile file(stagingDir + QLatin1Char('/') + JournalName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject root = document.object();
    if (!root.value(QStringLiteral("files")).isArray() || !root.value(QStringLiteral("folders")).isArray())
        return false;
    Journal read;
    for (const QJsonValue &value : root.value(QStringLiteral("folders")).toArray()) {
        if (!insideFolder(value.toString()))
            return false;
        read.folders << value.toString();
    }
    for (const QJsonValue &value : root.value(QStringLiteral("files")).toArray()) {
        const QJsonObject object = value.toObject();
        File entry;
        entry.path = object.value(QStringLiteral("path")).toString();
        entry.size = qint64(object.value(QStringLiteral("size")).toDouble(-1));
        entry.sha256 = object.value(QStringLiteral("sha256")).toString().toLatin1();
        entry.existed = object.value(QStringLiteral("existed")).toBool();
        if (!insideFolder(entry.path) || entry.size < 0 || entry.sha256.size() != 64)
            return false;
        read.files.append(entry);
    }
    const QJsonObject config = root.value(QStringLiteral("config")).toObject();
    read.configPath = config.value(QStringLiteral("path")).toString();
    read.config.productName = config.value(QStringLiteral("productName")).toString();
    read.config.version = config.value(QStringLiteral("version")).toString();
    read.config.lang = config.value(QStringLiteral("lang")).toString();
    read.config.lastDir = config.value(QStringLiteral("lastDir")).toString();
    read.config.theme = config.value(QStringLiteral("theme")).toString();
    journal = read;
    return true;
}

bool complete(const QString &programDir, const QString &stagingDir, const Journal &journal)
{
    const QDir program(programDir);
    QSet<QString> touched;
    for (const QString &folder : journal.folders) {
        const QString absolute = program.filePath(folder);
        const QFileInfo info(absolute);
        if (info.isDir() && !info.isSymLink())
            continue;
        if (present(absolute) || !program.mkdir(folder)) {
            qDebug() << "Failed to create directory: " << absolute;
            return false;
        }
        touched << parentOf(absolute);
        step();
    }
    for (const File &file : journal.files) {
        const QString staged = newPath(stagingDir, file.path);
        // Moved in by the run that was cut off.
        if (!present(staged))
            continue;
        const QString target = program.filePath(file.path);
        const QString backup = oldPath(stagingDir, file.path);
        const QFileInfo info(target);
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
        if (!FileSync::replace(staged, target)) {
            qDebug() << "Archive entry cannot be written:" << target;
            return false;
        }
        touched << parentOf(target) << parentOf(staged);
        step();
    }
    syncAll(touched);
    // The last step: until here the configuration names the old version.
    if (!journal.configPath.isEmpty()) {
        if (ConfigFile::write(journal.configPath, journal.config))
            FileSync::syncFolder(parentOf(journal.configPath));
        step();
    }
    QFile::remove(stagingDir + QLatin1Char('/') + JournalName);
    FileSync::syncFolder(stagingDir);
    step();
    QDir(stagingDir).removeRecursively();
    FileSync::syncFolder(programDir);
    return true;
}

bool rollBack(const QString &programDir, const QString &stagingDir, const Journal &journal)
{
    const QDir program(programDir);
    QSet<QString> touched;
    bool restored = true;
    for (int i = journal.files.size() - 1; i >= 0; --i) {
        const File &file = journal.files.at(i);
        const QString target = program.filePath(file.path);
        const QString backup = oldPath(stagingDir, file.path);
        const bool movedIn = !present(newPath(stagingDir, file.path));
        if (present(backup)) {
            if (!FileSync::replace(backup, target)) {
                qDebug() << "Could not restore" << target << "from" << backup;
                restored = false;
                continue;
            }
        } else if (!movedIn) {
            continue;  // never touched
        } else if (!file.existed) {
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
    const QStringList staging = program.entryList({stagingPrefix() + QLatin1Char('*')},
                                                  QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    const QString lockPath = program.filePath(QStringLiteral(".update-lock"));
    if (staging.isEmpty() && !present(lockPath))
        return recovery;

    // A running updater holds the lock; its staging folder is not an update cut off.
    QLockFile lock(lockPath);
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        recovery.kind = Recovery::Failed;
        recovery.messages << (lock.error() == QLockFile::LockFailedError
                                  ? QStringLiteral("update recovery: an update is running in %1, left alone").arg(programDir)
                                  : QStringLiteral("update recovery: cannot take %1; the folder is left as it is").arg(lockPath));
        return recovery;
    }
    const auto worse = [&recovery](Recovery::Kind kind) { recovery.kind = qMax(recovery.kind, kind); };
    for (const QString &name : staging) {
        const QString stagingDir = program.filePath(name);
        Journal journal;
        if (!QFileInfo::exists(stagingDir + QLatin1Char('/') + JournalName)) {
            // Cut off before the first rename, or after the last step: the folder is whole.
            QDir(stagingDir).removeRecursively();
            recovery.messages << QStringLiteral("update recovery: %1 held no journal, nothing was changed by it; removed").arg(name);
            worse(Recovery::Nothing);
            continue;
        }
        if (!read(stagingDir, journal)) {
            // Written whole or not at all, so this is damage: the backups are all that is known.
            int restoredFiles = 0;
            const QString backups = stagingDir + QStringLiteral("/old");
            QDirIterator it(backups, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString backup = it.next();
                const QString relative = QDir(backups).relativeFilePath(backup);
                if (insideFolder(relative) && FileSync::replace(backup, program.filePath(relative)))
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
        for (const File &file : journal.files) {
            if (!holds(newPath(stagingDir, file.path), file) && !holds(program.filePath(file.path), file)) {
                missing = file.path;
                break;
            }
        }
        if (missing.isEmpty() && complete(programDir, stagingDir, journal)) {
            recovery.messages << QStringLiteral("update recovery: an update cut off was completed (%1 files, version %2)")
                                     .arg(journal.files.size())
                                     .arg(journal.config.version);
            worse(Recovery::Completed);
            continue;
        }
        const bool restored = rollBack(programDir, stagingDir, journal);
        recovery.messages << QStringLiteral("update recovery: an update cut off was rolled back%1%2")
                                 .arg(missing.isEmpty() ? QStringLiteral(" (it could not be completed)")
                                                        : QStringLiteral(" (%1 was missing or damaged)").arg(missing),
                                      restored ? QString() : QStringLiteral("; some files could not be restored"));
        worse(restored ? Recovery::RolledBack : Recovery::Failed);
    }
    return recovery;
}

} // namespace InstallJournal

InstallJournal::Recovery recoverInterruptedUpdate()
{
    return InstallJournal::recover(ProgramFolder::path());
}

void logUpdateRecovery(const InstallJournal::Recovery &recovery)
{
    for (const QString &message : recovery.messages)
        qInfo().noquote() << message;
}
