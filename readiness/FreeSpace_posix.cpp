/*
 * Multiplies the blocks available to unprivileged users by the block size, and caps the product at
 * the qint64 maximum instead of letting it wrap.
 */
#include "readiness/DiskRoom.h"

#include <QFile>

#include <limits>
#include <sys/statvfs.h>

std::optional<qint64> freeBytesAt(const QString &path)
{
    struct statvfs info = {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // A fragment size of zero falls back to f_bsize.
    const unsigned long long blockSize = info.f_frsize ? info.f_frsize : info.f_bsize;
    const unsigned long long blocks = info.f_bavail;
    if (blockSize != 0 && blocks > static_cast<unsigned long long>(std::numeric_limits<qint64>::max()) / blockSize)
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(blocks * blockSize);
}
