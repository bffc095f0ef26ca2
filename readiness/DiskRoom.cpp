/*
 * Checks whether a package will fit before its download. The amount needed is the package size
 * plus a margin, and the free space is asked of the nearest folder that already exists, through an
 * injectable function. Any missing answer leaves the result Unknown.
 */
#include "readiness/DiskRoom.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString nearestExistingFolder(QString path)
{
    // Climbs parent by parent. When a path is its own parent (a root that is not a folder), the
    // result is empty.
    while (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            return QString();
        path = parent;
    }
    return path;
}

} // namespace

qint64 DiskRoom::marginFor(qint64 packageSize)
{
    constexpr qint64 MiB = 1024 * 1024;
    // Examples: 100 MiB needs a 5 MiB margin; 10 MiB gives 512 KiB, so 1 MiB; -1 gives 1 MiB.
    return qMax(MiB, qMax<qint64>(0, packageSize) / 20);
}

DiskRoom DiskRoom::check(const QString &downloadFolder, qint64 packageSize, const FreeBytes &freeBytes)
{
    DiskRoom room;
    room.needed = qMax<qint64>(0, packageSize) + marginFor(packageSize);
    room.folder = QDir::cleanPath(QDir(downloadFolder).absolutePath());
    room.askedFolder = nearestExistingFolder(room.folder);
    const std::optional<qint64> free = room.askedFolder.isEmpty() || !freeBytes ? std::nullopt : freeBytes(room.askedFolder);
    if (!free || *free < 0)
        return room;
    room.free = *free;
    room.kind = room.free >= room.needed ? Kind::Enough : Kind::TooLittle;
    return room;
}
