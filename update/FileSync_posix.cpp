/*
 * Gives the POSIX side of the durability helpers: fsync for a file's data and for a folder's
 * entries, and rename, which replaces an existing target in one step.
 */
#include "update/FileSync.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace FileSync {

bool syncFile(QFile &file)
{
    // The flush moves QFile's own buffer to the descriptor first; fsync alone would miss bytes
    // still held in the process.
    return file.flush() && ::fsync(file.handle()) == 0;
}

bool syncFolder(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool replace(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace FileSync
