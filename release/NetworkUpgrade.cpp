#include "release/NetworkUpgrade.h"

#include "release/ReleaseClient.h"
#include "verify/ReleaseKey.h"
#include "settings/SafePath.h"

#include <QDebug>
#include <QDir>
#include <QFile>

bool NetworkUpgrade::hasControlCharacter(const QString &name)
{
    return SafePath::hasControlCharacter(name);
}

bool NetworkUpgrade::isSafeName(const QString &name)
{
    return SafePath::isSafeName(name);
}

NetworkUpgrade::Plan NetworkUpgrade::plan(const ReleaseInfo &release, const QString &deviceName,
                                          const QString &downloadRoot) const
{
    Plan plan;
    if (!isSafeName(deviceName) || !isSafeName(release.fileName)) {
        qDebug() << "Refused package name: " << deviceName << release.fileName;
        return plan;
    }
    const QString folder = downloadRoot + QLatin1Char('/') + deviceName;
    if (QDir().exists(folder))
        qDebug() << "Directory already exists: " << folder;
    else if (QDir().mkpath(folder))
        qDebug() << "Directory created successfully: " << folder;
    else
        qDebug() << "Failed to create directory: " << folder;

    plan.path = folder + QLatin1Char('/') + release.fileName;
    if (QFile::exists(plan.path)) {
        qDebug() << "File exists: " << plan.path;
        // Only a digest proves the copy on disk. With a release key every package is
        // proven by its signature as it downloads, so the copy is fetched again.
        // A key file that is there but refused counts as a key: never as none.
        const bool provable = !release.md5Code.trimmed().isEmpty()
                              && ReleaseKey::load(ReleaseClient::releaseKeyPath()).state == ReleaseKey::State::None;
        if (provable) {
            const VerifiedPackage cached = VerifiedPackage::readFile(plan.path);
            if (cached.isValid() && cached.md5.compare(release.md5Code.trimmed(), Qt::CaseInsensitive) == 0) {
                plan.step = Step::FlashCached;
                plan.package = cached;
                return plan;
            }
        }
        qDebug() << "Cached package not proven by a digest, fetched again: " << plan.path;
        QFile::remove(plan.path);
    } else {
        qDebug() << "File does not exist: " << plan.path;
    }
    plan.step = Step::Download;
    return plan;
}
