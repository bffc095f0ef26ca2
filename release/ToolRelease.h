#pragma once

#include "settings/AppConfig.h"

// The configuration as the tool's own release check read it at start-up.
extern AppConfig g_appConfig;

// Asks the release server about the tool itself; true when it offers a release, whose
// version goes to offeredVersion when given. Blocks the caller for one form post.
bool checkNewVersion(QString *offeredVersion = nullptr);
// The tool's release a lookup answer offers: its version, empty when none (no answer,
// no JSON, no versionNumber).
QString offeredToolVersion(const QString &answer);
