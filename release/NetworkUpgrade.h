#pragma once

#include "digest/VerifiedPackage.h"
#include "release/ReleaseInfo.h"

#include <QString>

// Where a network upgrade's package goes and whether the one on disk may be flashed.
class NetworkUpgrade
{
public:
    enum class Step {
        Refuse,       // the names would lead outside the download folder
        FlashCached,  // the package is on disk (and matches its digest)
        Download,
    };
    struct Plan
    {
        Step step = Step::Refuse;
        QString path;
        // FlashCached: the copy on disk, as the one read that proved it found it.
        VerifiedPackage package;
    };
    // Makes the device's folder under downloadRoot; a cached package that its digest
    // does not prove (a different digest, none at all, or a release key installed) is
    // removed, so that it is fetched again.
    Plan plan(const ReleaseInfo &release, const QString &deviceName, const QString &downloadRoot) const;

    // A single file or folder name: not empty, no "." or "..", no separator or drive,
    // no control character.
    static bool isSafeName(const QString &name);
    static bool hasControlCharacter(const QString &name);
};
