#include "update/ArchiveDigest.h"

#include "digest/StreamDigest.h"

#include <QDebug>


QString fileMd5Hex(const QString &path)
{
    // A digest of half a file could never be the right one: empty, nothing matches.
    const QString digest = StreamDigest::fileHex(StreamDigest::Kind::Md5, path);
    if (digest.isEmpty())
        qDebug() << "Could not read the whole file" << path;
    return digest;
}
