#pragma once

#include "settings/AppConfig.h"

#include <QString>

// Unpacks a release archive over the program folder in two steps: every entry goes
// into a staging folder inside the target folder first, and only when all of them are
// there, on disk, and listed in the update's journal are they moved over their
// targets, each by a rename. A failure in either step leaves the installation as it
// was, and so does a crash or a power cut once the next program of the suite has
// started (see InstallJournal). With a configPath, the configuration is written with
// config as the swap's last step. An entry whose name ends in "/" is a folder,
// whatever its attributes say. Refused as a whole: entries that would land outside the
// target folder, two entries that land on one path, entries that cannot be read
// exactly or written.
bool unzipFile(const QString &zipPath, const QString &targetDir, const QString &configPath = QString(),
               const AppConfig &config = AppConfig());

// The path an archive entry, as stored, takes relative to the target folder, cleaned;
// false when it would land outside it (absolute, a drive letter, "../") or holds a
// control character. An empty result names the target folder itself.
bool archiveEntryTarget(const QString &entryPath, QString &relative);
