#pragma once

#include <QString>

// Unpacks a release archive over the program folder in two steps: every entry goes
// into a staging folder inside the target folder first, and only when all of them are
// there are they moved over their targets, each by a rename. A failure in either step
// leaves the installation as it was. An entry whose name ends in "/" is a folder,
// whatever its attributes say. Refused as a whole: entries that would land outside the
// target folder, two entries that land on one path, entries that cannot be read
// exactly or written.
bool unzipFile(const QString &zipPath, const QString &targetDir);

// The path an archive entry, as stored, takes relative to the target folder, cleaned;
// false when it would land outside it (absolute, a drive letter, "../") or holds a
// control character. An empty result names the target folder itself.
bool archiveEntryTarget(const QString &entryPath, QString &relative);
