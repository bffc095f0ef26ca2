#pragma once

#include <QString>

class QFile;

// What makes a file or a rename survive a power cut, per platform.
namespace FileSync {

// Flushes the file's buffers and asks the system to put its data on disk.
bool syncFile(QFile &file);
// Makes the entries of a folder (files created, renamed or removed in it) durable.
// Windows has no such call; there it does nothing and succeeds.
bool syncFolder(const QString &path);
// Renames from over to in one step: an existing file at to is replaced, never first removed.
bool replace(const QString &from, const QString &to);

} // namespace FileSync
