#include "update/ArchiveDigest.h"

#include "digest/StreamDigest.h"

#include <QDebug>
#include <QFile>


QString fileMd5Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Could not open the file for reading";
        return QString();
    }
    // libcrypto's MD5 and large reads keep the check at the disk's pace.
    StreamDigest digest(StreamDigest::Kind::Md5);
    if (!StreamDigest::addDevice(file, {&digest})) {
        // A digest of half a file could never be the right one; say nothing matched.
        qDebug() << "Could not read the file to its end" << path;
        return QString();
    }
    return digest.hex();
}
