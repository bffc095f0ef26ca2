/*
 * Asks Windows for the bytes available to the calling user on the volume that holds the path,
 * capped at the qint64 maximum.
 */
#include "readiness/DiskRoom.h"

#include <QDir>

#include <limits>
#include <string>
#include <windows.h>

std::optional<qint64> freeBytesAt(const QString &path)
{
    ULARGE_INTEGER available = {};
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    if (!::GetDiskFreeSpaceExW(native.c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return static_cast<qint64>(qMin<quint64>(available.QuadPart, quint64(std::numeric_limits<qint64>::max())));
}
