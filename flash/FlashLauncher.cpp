#include "flash/FlashLauncher.h"

#include "device/SupportedDevice.h"
#include "flash/WineEnvironment.h"
#include "settings/ProgramFolder.h"

#include <QFileInfo>

namespace FlashLauncher {

namespace {

// The library a tool needs beside it, natively and on Windows; VELD brings its own
// DLLs, which only its maker knows.
struct ToolFiles
{
    QString folder;       // "tovrek"
    QString base;         // "tovrek/tovrek"
    QString nativeLibrary;
    QString windowsLibrary;
};

ToolFiles toolFiles(const QString &toolPath)
{
    ToolFiles files;
    files.base = toolPath.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) ? toolPath.chopped(4) : toolPath;
    files.folder = files.base.section(QLatin1Char('/'), 0, -2);
    // tovrek drives the chip vendor's library, which lies beside it.
    if (flashProgramAt(files.base) == FlashProgram::Tovrek) {
        files.nativeLibrary = files.folder + QStringLiteral("/libbtapi.so");
        files.windowsLibrary = files.folder + QStringLiteral("/btapi.dll");
    }
    return files;
}

} // namespace

QString vendorFolder(const QString &dataFolder)
{
    return dataFolder + QStringLiteral("/vendor");
}

LaunchPlan resolve(const LaunchFolders &folders, const QString &toolPath,
                   const std::function<bool(const QString &)> &exists)
{
    LaunchPlan plan;
#ifdef Q_OS_WIN
    plan.program = folders.programFolder + QLatin1Char('/') + toolPath;
    Q_UNUSED(exists)
    return plan;
#else
    const ToolFiles files = toolFiles(toolPath);
    const QString program = folders.programFolder + QLatin1Char('/');
    const QString vendor = vendorFolder(folders.dataFolder) + QLatin1Char('/');
    const auto has = [&](const QString &root, const QString &relative) {
        return relative.isEmpty() || exists(root + relative);
    };

    if (has(program, files.base) && has(program, files.nativeLibrary)) {
        plan.program = program + files.base;
        return plan;
    }

    plan.needsWine = true;
    plan.program = QStringLiteral("wine");
    plan.environment = WineEnvironment::variables(folders.winePrefix);
    const QString exe = files.base + QStringLiteral(".exe");
    // The program and its library must lie in one folder: the first that holds both.
    for (const QString &root : {program, vendor}) {
        if (has(root, exe) && has(root, files.windowsLibrary)) {
            plan.arguments << root + exe;
            return plan;
        }
    }
    // Our tovrek.exe from the program folder, the vendor's btapi.dll from the user's.
    if (!files.windowsLibrary.isEmpty() && has(vendor, files.windowsLibrary)) {
        const QString own = has(program, exe) ? program + exe : QString();
        if (!own.isEmpty()) {
            plan.copies.append({own, vendor + exe});
            plan.arguments << vendor + exe;
            return plan;
        }
    }
    if (!has(program, exe) && !has(vendor, exe))
        plan.missingFiles << exe;
    if (!files.windowsLibrary.isEmpty() && !has(program, files.windowsLibrary) && !has(vendor, files.windowsLibrary))
        plan.missingFiles << files.windowsLibrary;
    if (plan.missingFiles.isEmpty()) {
        // Both exist, but apart, and the program is not ours to copy (it lies under vendor/).
        plan.missingFiles << files.windowsLibrary;
    }
    return plan;
#endif
}

LaunchFolders currentFolders()
{
    LaunchFolders folders;
    folders.programFolder = ProgramFolder::path();
    folders.dataFolder = ProgramFolder::dataPath();
    folders.winePrefix = WineEnvironment::prefixPath(folders.dataFolder);
    return folders;
}

LaunchPlan resolve(const QString &toolPath)
{
    return resolve(currentFolders(), toolPath, [](const QString &path) { return QFileInfo(path).isFile(); });
}

} // namespace FlashLauncher
