#pragma once

#include "release/NetworkUpgrade.h"

#include <QString>
#include <QUrl>

// The release server: the lookup, and the download of a package into its place.
class ReleasePort
{
public:
    virtual ~ReleasePort() = default;

    // Answered by SessionEvents::lookupEnded(ticket, ...).
    virtual void startLookup(quint64 ticket, const QString &productName, const QString &version,
                             const QString &defaultVersion) = 0;
    // Where the release's package goes for this device, and whether the copy on disk
    // (if any) matches the release's digest and may be flashed as it is.
    virtual NetworkUpgrade::Plan planDownload(const ReleaseInfo &release, const QString &deviceName) = 0;
    // Answered by downloadProgress / downloadEnded with the ticket. The worker checks
    // the digest while the bytes arrive; a damaged or broken transfer leaves no file.
    virtual void startDownload(quint64 ticket, const QUrl &url, const QString &path, const QString &md5) = 0;
    // Stops every network job and waits for it; their late words are dropped.
    virtual void stopNetworkJobs() = 0;
};
