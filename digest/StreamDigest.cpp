/*
 * Wraps a libcrypto EVP digest context: the constructor creates and initialises it, add feeds it,
 * and hex finalises it once. addDevice reads a device in 64 KiB pieces into any number of digests
 * at once, so one pass yields MD5 and SHA-256 together.
 */
#include "digest/StreamDigest.h"

#include <QFile>
#include <QIODevice>

#include <openssl/evp.h>

StreamDigest::StreamDigest(Kind kind)
    : m_context(EVP_MD_CTX_new())
{
    // Any kind other than Md5 selects SHA-256.
    EVP_DigestInit_ex(m_context, kind == Kind::Md5 ? EVP_md5() : EVP_sha256(), nullptr);
}

StreamDigest::~StreamDigest()
{
    EVP_MD_CTX_free(m_context);
}

void StreamDigest::add(const char *data, qint64 size)
{
    if (size > 0)
        EVP_DigestUpdate(m_context, data, std::size_t(size));
}

QString StreamDigest::hex()
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // MD5 finalises to 16 bytes, which is 32 hex characters. SHA-256 finalises to 32 bytes, which
    // is 64 characters.
    EVP_DigestFinal_ex(m_context, out, &size);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(out), int(size)).toHex());
}

QString StreamDigest::hex(Kind kind, const QByteArray &bytes)
{
    StreamDigest digest(kind);
    digest.add(bytes);
    return digest.hex();
}

bool StreamDigest::addDevice(QIODevice &device, std::initializer_list<StreamDigest *> digests, qint64 *size)
{
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 got = device.read(buffer.data(), buffer.size());
        // A read error returns false and leaves *size untouched. A read of 0 bytes marks the end.
        if (got < 0)
            return false;
        if (got == 0)
            break;
        for (StreamDigest *digest : digests)
            digest->add(buffer.constData(), got);
        total += got;
    }
    if (size)
        *size = total;
    return true;
}

QString StreamDigest::fileHex(Kind kind, const QString &path)
{
    QFile file(path);
    // An empty string marks failure, since a real digest is never empty.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    StreamDigest digest(kind);
    if (!addDevice(file, {&digest}))
        return QString();
    return digest.hex();
}
