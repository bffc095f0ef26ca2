#pragma once

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// How a flashing program is started. The chip vendor and the maker ship their files
// for Windows only, so where the native files are missing the Windows ones run
// through wine: tovrek.exe with btapi.dll beside it, VELD.exe with its DLLs.
struct LaunchPlan
{
    QString program;                      // what is executed
    QStringList arguments;                // put before the tool's own arguments
    QMap<QString, QString> environment;   // set for the program on top of ours
    bool needsWine = false;
    // Files the user has to bring, relative to a program folder ("tovrek/btapi.dll");
    // they go under vendorFolder(). Nothing is started while one is missing.
    QStringList missingFiles;
    // (from, to): our own program copied beside the vendor's library before the start,
    // since tovrek.exe loads btapi.dll from its own folder only.
    QVector<QPair<QString, QString>> copies;

    bool ready() const { return missingFiles.isEmpty(); }
};

struct LaunchFolders
{
    QString programFolder;
    QString dataFolder;   // the user's: vendor/ and the wine prefix
    QString winePrefix;
};

namespace FlashLauncher {

// Where the user's copies of the vendor's and the maker's Windows files live.
QString vendorFolder(const QString &dataFolder);

// toolPath as in the device table ("tovrek/tovrek", "VELD/VELD" or with ".exe").
// exists answers for absolute paths; nothing else is looked at.
LaunchPlan resolve(const LaunchFolders &folders, const QString &toolPath,
                   const std::function<bool(const QString &)> &exists);
// The same against the disk, the program folder and the data folder of this run.
LaunchPlan resolve(const QString &toolPath);
LaunchFolders currentFolders();

} // namespace FlashLauncher
