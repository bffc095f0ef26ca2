/*
 * Reads a local package once and fills its size, MD5 and SHA-256 from that single pass.
 */
#include "digest/VerifiedPackage.h"

#include "digest/StreamDigest.h"

#include <QFile>
#include <QFileInfo>

QString VerifiedPackage::fileName() const
{
    return QFileInfo(path).fileName();
}

VerifiedPackage VerifiedPackage::readFile(const QString &path)
{
    VerifiedPackage package;
    package.path = path;
    QFile file(path);
    // On failure the package keeps its path but has size -1 and no digests, so isValid is false.
    if (!file.open(QIODevice::ReadOnly))
        return package;
    StreamDigest md5(StreamDigest::Kind::Md5);
    StreamDigest sha256(StreamDigest::Kind::Sha256);
    qint64 size = 0;
    if (!StreamDigest::addDevice(file, {&md5, &sha256}, &size))
        return package;
    package.size = size;
    package.md5 = md5.hex();
    package.sha256 = sha256.hex();
    return package;
}
