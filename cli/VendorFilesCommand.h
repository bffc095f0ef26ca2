#pragma once

#include <QJsonObject>
#include <QString>

#include "flash/VendorFiles.h"

class Console;

// kestrelup-cli vendor-files DIR: the maker's Windows files into the user's vendor
// folder, and what was taken, skipped or not found, in words or as JSON.
namespace VendorFilesCommand {

// The exit status: 0 when a file was taken, 1 when none was, 2 when DIR is no folder.
int run(const QString &folder, bool json, Console &console);

QString reportText(const VendorFiles::Report &report, const QString &folder);
QJsonObject reportJson(const VendorFiles::Report &report, const QString &folder);

} // namespace VendorFilesCommand
