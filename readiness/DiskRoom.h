#pragma once

#include <QString>

#include <functional>
#include <optional>

// Bytes free for an unprivileged writer on the file system that holds an existing path
// (statvfs's f_bavail × f_frsize; GetDiskFreeSpaceEx on Windows); nullopt when unknown.
std::optional<qint64> freeBytesAt(const QString &path);

// Whether a package fits into its download folder before the download starts.
struct DiskRoom
{
    enum class Kind {
        Enough,
        TooLittle,
        Unknown,  // the file system could not be asked: no check
    };
    Kind kind = Kind::Unknown;
    qint64 needed = 0;  // the package's size plus the margin
    qint64 free = -1;   // -1 when unknown
    QString folder;     // the download folder, absolute
    QString askedFolder; // the folder whose file system was asked: folder or its nearest existing ancestor

    using FreeBytes = std::function<std::optional<qint64>(const QString &path)>;

    // The margin beside the package: 5 % of it, at least 1 MiB, for the file system's own
    // blocks and whatever else is written at the same time.
    static qint64 marginFor(qint64 packageSize);

    // A size below zero (not known) needs the margin alone. The download folder need not
    // exist yet: it is made later, on the file system of its nearest existing ancestor.
    static DiskRoom check(const QString &downloadFolder, qint64 packageSize, const FreeBytes &freeBytes = freeBytesAt);
};
