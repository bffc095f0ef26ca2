/*
 * Gives the Windows side of the durability helpers: FlushFileBuffers for a file's data,
 * MoveFileExW with write-through for replacing renames, and a folder flush that does nothing.
 */
#include "update/FileSync.h"

#include <QDir>
#include <QFile>

#include <io.h>
#include <windows.h>

namespace FileSync {

bool syncFile(QFile &file)
{
    if (!file.flush())
        return false;
    // QFile::handle is a C runtime descriptor; _get_osfhandle turns it into the Win32 handle that
    // FlushFileBuffers takes.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
}

bool syncFolder(const QString &)
{
    return true;
}

bool replace(const QString &from, const QString &to)
{
    // With MOVEFILE_WRITE_THROUGH the call returns only once the move has been flushed to disk.
    return MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

} // namespace FileSync
