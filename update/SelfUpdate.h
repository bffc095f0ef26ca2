#pragma once

#include "settings/AppConfig.h"

#include <QString>

// The steps of the updater after the download, without its window.
namespace SelfUpdate {

enum class Outcome { Installed, DigestMismatch, UnpackFailed };

// Compares the archive's digest with md5Code exactly (lower-case hexadecimal is the
// only form that matches) and, when equal, unpacks it over programDir. With a record,
// config.json is written with it (the offered version in it) as the install's last step.
Outcome verifyAndInstall(const QString &zipPath, const QString &md5Code, const QString &programDir,
                         const AppConfig *record = nullptr);

// Starts kestrelup of the program folder, detached; false when it could not start.
bool restartTool();

} // namespace SelfUpdate
