/*
 * Builds zip archives for tests in three ways. make() writes the files into a temporary folder and
 * runs the zip command on them in a chosen order. patch() swaps equal-length byte runs inside a
 * finished archive. writeRaw() assembles a stored-only archive byte by byte: local headers with
 * data, then the central directory, then the end record. snapshot() reads a folder tree back into
 * a path-to-contents map, so an extracted tree can be compared in one step.
 */
#include "ZipFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <zlib.h>

namespace ZipFixture {

bool make(const QString &zipPath, const QMap<QString, QByteArray> &files, const QStringList &order,
          const QStringList &executables)
{
    // The source tree exists only during this call; zip runs with it as working directory, so the
    // entry names are the relative paths.
    QTemporaryDir source;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = source.filePath(it.key());
        // Parent folders are made for nested keys such as "bin/tool".
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return false;
        file.close();
        // Execute bits are added after close, on the file on disk, for owner, group and others
        // alike.
        if (executables.contains(it.key()))
            file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    }
    // Every folder entry named in order is created, even if no file lies in it, so zip finds it on
    // disk.
    for (const QString &entry : order)
        if (entry.endsWith(QLatin1Char('/')))
            QDir().mkpath(source.filePath(entry));

    // Removed first, because zip adds to an archive that already exists.
    QFile::remove(zipPath);
    QProcess zip;
    zip.setWorkingDirectory(source.path());
    // Without -r zip adds a folder entry only for a folder named on its command line.
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-X"), zipPath};
    // -q silences zip and -X leaves out extra file attributes such as uid/gid. A folder is named
    // without its trailing slash, e.g. "docs/" is passed as "docs".
    for (const QString &entry : order)
        arguments << (entry.endsWith(QLatin1Char('/')) ? entry.chopped(1) : entry);
    zip.start(QStringLiteral("zip"), arguments);
    // Waits up to a minute; a timeout, a crash or a nonzero exit code all give false.
    return zip.waitForFinished(60000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

bool patch(const QString &zipPath, const QMap<QByteArray, QByteArray> &replacements)
{
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    file.close();
    for (auto it = replacements.cbegin(); it != replacements.cend(); ++it) {
        // Each replacement must keep its length, so every offset and length in the headers stays
        // right, and must occur in the bytes. Otherwise false is returned and the file is not
        // rewritten. Every occurrence is replaced, and keys are applied in map order, so a later
        // key sees the earlier replacements.
        if (it.key().size() != it.value().size() || !bytes.contains(it.key()))
            return false;
        bytes.replace(it.key(), it.value());
    }
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

namespace {

// Little-endian, as zip fields are; only the low 16 bits of value are written.
void put16(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
}

void put32(QByteArray &out, quint32 value)
{
    // Low half first, so 0x04034b50 is written as the bytes 50 4b 03 04.
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

} // namespace

bool writeRaw(const QString &zipPath, const QVector<RawEntry> &entries)
{
    QByteArray body;
    QByteArray directory;
    for (const RawEntry &entry : entries) {
        // zlib's CRC-32, seeded with crc32(0, Z_NULL, 0), over all the entry's data.
        const quint32 crc = quint32(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(entry.data.constData()),
                                          uInt(entry.data.size())));
        // Offset of this local header from the start of the file; the central directory entry
        // records it.
        const quint32 offset = quint32(body.size());
        // Local header: version 1.0, no flags, stored, no time.
        put32(body, 0x04034b50);
        put16(body, 10);
        put16(body, 0);
        put16(body, 0);
        put32(body, 0);
        put32(body, crc);
        // Compressed and uncompressed sizes are equal, because the data are stored.
        put32(body, quint32(entry.data.size()));
        put32(body, quint32(entry.data.size()));
        put16(body, quint32(entry.name.size()));
        put16(body, 0);
        body += entry.name + entry.data;

        put32(directory, 0x02014b50);
        // Version made by: the host in the high byte and 20 in the low byte, e.g. Unix gives
        // 0x0314 and Fat gives 0x0014.
        put16(directory, quint32(entry.host) << 8 | 20);
        put16(directory, 10);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, quint32(entry.data.size()));
        put32(directory, quint32(entry.data.size()));
        put16(directory, quint32(entry.name.size()));
        put16(directory, 0);  // extra
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        // External attributes exactly as the caller gave them; no mode bits are derived here.
        put32(directory, entry.attributes);
        put32(directory, offset);
        directory += entry.name;
    }
    QByteArray end;
    // End record: both disk numbers zero, the entry count twice (this disk and total), the
    // directory's size, and its offset. The offset is the body's size, since the directory follows
    // the body directly. The comment length is zero.
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, quint32(entries.size()));
    put16(end, quint32(entries.size()));
    put32(end, quint32(directory.size()));
    put32(end, quint32(body.size()));
    put16(end, 0);
    QFile file(zipPath);
    const QByteArray all = body + directory + end;
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(all) == all.size();
}

QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> result;
    const QDir base(root);
    // Hidden and System entries are included, so dot files and special files show up. Iteration
    // order does not matter, because the map sorts by path.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isDir()) {
            // A folder maps to "<dir>" and an unopenable file to "<unreadable>", so both still
            // appear in comparisons.
            result.insert(base.relativeFilePath(path), QByteArrayLiteral("<dir>"));
            continue;
        }
        QFile file(path);
        result.insert(base.relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return result;
}

} // namespace ZipFixture
