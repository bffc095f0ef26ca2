#include "settings/ProgramFolder.h"

#include "settings/ConfigFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

QString ProgramFolder::s_override;
ProgramFolder::Writability ProgramFolder::s_writability = ProgramFolder::Writability::Probe;

namespace {

// Permission bits tell nothing about ACLs, read-only mounts or Windows' Program Files:
// only creating a file does. The answer is kept per folder, as it is asked often.
bool probeWritable(const QString &folder)
{
    static QString probedFolder;
    static bool writable = false;
    if (folder != probedFolder) {
        QTemporaryFile probe(folder + QStringLiteral("/.kestrel-write-XXXXXX"));
        writable = probe.open();
        probedFolder = folder;
    }
    return writable;
}

} // namespace

QString ProgramFolder::path()
{
    if (!s_override.isEmpty())
        return s_override;
    return QCoreApplication::applicationDirPath();
}

void ProgramFolder::setOverride(const QString &folder)
{
    s_override = folder;
}

void ProgramFolder::setWritability(Writability writability)
{
    s_writability = writability;
}

QString ProgramFolder::installedMarker()
{
    return QStringLiteral("installed-by-package");
}

// Writability tells nothing for root, who can write the package's folder too: the
// package says what it installed.
bool ProgramFolder::isInstalled()
{
    return QFileInfo::exists(path() + QLatin1Char('/') + installedMarker());
}

bool ProgramFolder::isWritable()
{
    switch (s_writability) {
    case Writability::Writable:
        return true;
    case Writability::ReadOnly:
        return false;
    case Writability::Probe:
        break;
    }
    return probeWritable(path());
}

bool ProgramFolder::updatesAllowed()
{
    return !isInstalled();
}

QString ProgramFolder::dataPath()
{
    if (!isInstalled() && isWritable())
        return path();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Never an empty text: callers append "/log" and the like, which would name the root.
    return data.isEmpty() ? QDir::tempPath() + QStringLiteral("/kestrelup") : data;
}

bool ProgramFolder::prepareDataFolder()
{
    const QString data = dataPath();
    if (data == path())
        return true;
    if (!QDir().mkpath(data + QStringLiteral("/setting"))) {
        qDebug() << "cannot create the data folder" << data;
        return false;
    }
    const QString config = data + QStringLiteral("/setting/config.json");
    const QString installed = path() + QStringLiteral("/setting/config.json");
    // Only the first start copies: later the user's own settings win.
    if (!QFile::exists(config) && QFile::exists(installed)) {
        if (!QFile::copy(installed, config)) {
            qDebug() << "cannot copy" << installed << "to" << config;
            return false;
        }
        // The copy keeps the installed file's read-only mode; the tool must save into it.
        QFile::setPermissions(config, QFile::permissions(config) | QFile::WriteOwner | QFile::ReadOwner);
    }
    // The package manager upgrades the installed file; what the program is and which
    // version it has come from there at every start, the user's choices from the copy.
    AppConfig installedConfig;
    AppConfig userConfig;
    if (QFile::exists(installed) && ConfigFile::read(installed, installedConfig) && ConfigFile::read(config, userConfig)
        && (userConfig.productName != installedConfig.productName || userConfig.version != installedConfig.version)) {
        userConfig.productName = installedConfig.productName;
        userConfig.version = installedConfig.version;
        if (!ConfigFile::write(config, userConfig))
            qDebug() << "cannot bring" << config << "to the installed version";
    }
    return true;
}

QString ProgramFolder::executableName(const QString &relativePath)
{
#ifdef Q_OS_WIN
    return relativePath + QStringLiteral(".exe");
#else
    return relativePath;
#endif
}
