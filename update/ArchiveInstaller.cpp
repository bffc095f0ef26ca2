#include "update/ArchiveInstaller.h"

#include "digest/StreamDigest.h"
#include "settings/SafePath.h"
#include "update/FileSync.h"
#include "update/InstallJournal.h"
#include "update/OwnExecutable.h"

#include <algorithm>

#include <QtGui/private/qzipreader_p.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSet>
#include <QTemporaryDir>
#include <QVector>

#include <zlib.h>

namespace {

quint32 crc32Of(const QByteArray &data)
{
    return quint32(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.constData()),
                         uInt(data.size())));
}

quint16 le16(const char *p)
{
    return quint16(uchar(p[0]) | uchar(p[1]) << 8);
}

quint32 le32(const char *p)
{
    return quint32(le16(p)) | quint32(le16(p + 2)) << 16;
}

// The entry names exactly as stored in the central directory, in its order. The zip
// reader hands out names with leading dots and slashes eaten ("../x" becomes "x"),
// which would hide an escaping entry, so the refusal works on these.
bool storedEntryNames(const QString &zipPath, QStringList &names)
{
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 22)
        return false;
    const qint64 tailSize = qMin<qint64>(file.size(), 22 + 0xFFFF);
    file.seek(file.size() - tailSize);
    const QByteArray tail = file.read(tailSize);
    const int end = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > tail.size())
        return false;
    const quint16 count = le16(tail.constData() + end + 10);
    const quint32 size = le32(tail.constData() + end + 12);
    const quint32 offset = le32(tail.constData() + end + 16);
    if (qint64(offset) + size > file.size() || !file.seek(offset))
        return false;
    const QByteArray directory = file.read(size);
    int pos = 0;
    for (int i = 0; i < count; ++i) {
        if (pos + 46 > directory.size() || !directory.mid(pos, 4).startsWith(QByteArray("PK\x01\x02", 4)))
            return false;
        const char *header = directory.constData() + pos;
        const int nameLength = le16(header + 28);
        const int next = pos + 46 + nameLength + le16(header + 30) + le16(header + 32);
        if (next > directory.size())
            return false;
        const QByteArray name = directory.mid(pos + 46, nameLength);
        names << ((le16(header + 8) & 0x0800) ? QString::fromUtf8(name) : QString::fromLocal8Bit(name));
        pos = next;
    }
    return true;
}

// Windows file names differ by more than case only.
QString targetKey(const QString &relative)
{
#ifdef Q_OS_WIN
    return relative.toCaseFolded();
#else
    return relative;
#endif
}

// On disk before the journal names it: a power cut must not leave an empty file to install.
bool writeStaged(const QString &path, const QByteArray &data, QFile::Permissions permissions)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (permissions)
        file.setPermissions(permissions | QFile::ReadOwner | QFile::WriteOwner);
    const bool written = file.write(data) == data.size() && FileSync::syncFile(file);
    file.close();
    return written;
}

// The folders of a relative path, parents first, that do not exist below the target yet.
void missingFolders(const QDir &target, const QString &relative, QStringList &folders)
{
    QString sofar;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        sofar = sofar.isEmpty() ? part : sofar + QLatin1Char('/') + part;
        const QFileInfo info(target.filePath(sofar));
        if (!(info.isDir() && !info.isSymLink()) && !folders.contains(sofar))
            folders << sofar;
    }
}

} // namespace

bool archiveEntryTarget(const QString &entryPath, QString &relative)
{
    return SafePath::relativeInside(entryPath, &relative);
}

bool unzipFile(const QString &zipPath, const QString &targetDir, const QString &configPath, const AppConfig &config)
{
    if (zipPath.isEmpty()) {
        qDebug() << "压缩文件路径为空" << zipPath;
        return false;
    }
    if (!QFileInfo::exists(zipPath)) {
        qDebug() << "压缩文件不存在" << zipPath;
        return false;
    }

    QZipReader reader(zipPath, QIODevice::ReadOnly);
    const QVector<QZipReader::FileInfo> entries = reader.fileInfoList();
    QStringList storedNames;
    if (!reader.isReadable() || reader.status() != QZipReader::NoError || entries.isEmpty()
        || !storedEntryNames(zipPath, storedNames) || storedNames.size() != entries.size()) {
        qDebug() << "Archive cannot be read or holds nothing:" << zipPath;
        return false;
    }

    // One updater at a time; the start of another program leaves its staging folder alone.
    QLockFile lock(QDir(targetDir).filePath(QStringLiteral(".update-lock")));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        qDebug() << "Another update runs in" << targetDir << "or the folder cannot be written";
        return false;
    }
    // The staging folder lies inside the target so that the final moves are renames
    // on one file system. Until the journal is written it holds nothing but copies.
    QTemporaryDir staging(QDir(targetDir).filePath(InstallJournal::stagingPrefix() + QStringLiteral("XXXXXX")));
    if (!staging.isValid()) {
        qDebug() << "Failed to create directory: " << staging.path();
        return false;
    }
    const QString stagedRoot = staging.filePath(QStringLiteral("new"));

    const QDir target(targetDir);
    InstallJournal::Journal journal;
    journal.configPath = configPath;
    journal.config = config;
    QSet<QString> stagedFolders;
    // Target path -> whether a file lands there; two entries on one path would lose one.
    QHash<QString, bool> targets;
    for (int i = 0; i < entries.size(); ++i) {
        const QZipReader::FileInfo &entry = entries.at(i);
        const QString &storedName = storedNames.at(i);
        QString relative;
        if (!archiveEntryTarget(storedName, relative)
            || (!relative.isEmpty() && !SafePath::staysInside(targetDir, relative, false))) {
            qDebug() << "Archive entry lies outside the program folder, refused:" << storedName;
            return false;
        }
        if (relative.isEmpty())
            continue;
        // jar and some Unix tools store folders without a folder attribute; the
        // trailing slash is what every tool agrees on.
        const bool isFolder = entry.isDir || storedName.endsWith(QLatin1Char('/'))
            || storedName.endsWith(QLatin1Char('\\'));
        if (!isFolder && entry.isSymLink) {
            qDebug() << "Archive entry is a symbolic link, skipped:" << entry.filePath;
            continue;
        }
        const QString key = targetKey(relative);
        const auto taken = targets.constFind(key);
        if (taken != targets.constEnd() && (*taken || !isFolder)) {
            qDebug() << "Two archive entries land on" << relative << ", refused";
            return false;
        }
        targets.insert(key, !isFolder);
        if (isFolder) {
            missingFolders(target, relative, journal.folders);
            continue;
        }
        const QByteArray data = reader.fileData(storedName);
        if (data.size() != entry.size || crc32Of(data) != entry.crc) {
            qDebug() << "Archive entry is damaged:" << entry.filePath;
            return false;
        }
        if (isLockedOwnExecutable(target.filePath(relative))) {
            qDebug() << "Archive entry is the running updater, skipped:" << target.filePath(relative);
            continue;
        }
        const QString staged = stagedRoot + QLatin1Char('/') + relative;
        if (!writeStaged(staged, data, entry.permissions)) {
            qDebug() << "Archive entry cannot be written:" << staged;
            return false;
        }
        stagedFolders << QFileInfo(staged).absolutePath();
        InstallJournal::step();
        const int slash = relative.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            missingFolders(target, relative.left(slash), journal.folders);
        const QFileInfo installed(target.filePath(relative));
        InstallJournal::File file;
        file.path = relative;
        file.size = data.size();
        file.sha256 = StreamDigest::hex(StreamDigest::Kind::Sha256, data).toLatin1();
        file.existed = installed.exists() || installed.isSymLink();
        journal.files.append(file);
    }
    reader.close();
    // A folder of the list may be a file's parent listed before its own entry: parents first.
    std::sort(journal.folders.begin(), journal.folders.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) < b.count(QLatin1Char('/'));
    });
    for (const QString &folder : qAsConst(stagedFolders))
        FileSync::syncFolder(folder);

    if (!InstallJournal::write(staging.path(), journal))
        return false;
    // From here the staging folder belongs to the journal: completed, rolled back, or,
    // cut off, finished by the next program that starts.
    staging.setAutoRemove(false);
    if (InstallJournal::complete(targetDir, staging.path(), journal))
        return true;
    if (!InstallJournal::rollBack(targetDir, staging.path(), journal))
        qDebug() << "The update could not be undone whole; see above";
    return false;
}
