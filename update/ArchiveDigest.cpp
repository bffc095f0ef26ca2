#include "update/ArchiveDigest.h"

#include <QDebug>
#include <QFile>

#include <openssl/evp.h>

#include <memory>

QString fileMd5Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Could not open the file for reading";
        return QString();
    }
    // libcrypto's MD5 and large reads keep the check at the disk's pace.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(hash.get(), EVP_md5(), nullptr);
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0) {
            // A digest of half a file could never be the right one; say nothing matched.
            qDebug() << "Could not read the file to its end" << path;
            return QString();
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(hash.get(), buffer.constData(), std::size_t(got));
    }
    file.close();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(hash.get(), digest, &size);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex());
}
