#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>

class QIODevice;
struct evp_md_ctx_st;

// A digest fed in pieces, by libcrypto: its MD5 and its SHA-256 (in hardware where the
// processor has it) run several times faster than QCryptographicHash's portable code,
// which would set the pace of a download, an install or a flash's record.
class StreamDigest
{
public:
    enum class Kind { Md5, Sha256 };

    explicit StreamDigest(Kind kind);
    ~StreamDigest();
    StreamDigest(const StreamDigest &) = delete;
    StreamDigest &operator=(const StreamDigest &) = delete;

    void add(const char *data, qint64 size);
    void add(const QByteArray &bytes) { add(bytes.constData(), bytes.size()); }
    // Lower-case hexadecimal; the digest takes nothing more after it.
    QString hex();

    static QString hex(Kind kind, const QByteArray &bytes);
    // Feeds each digest from the device to its end in large reads; false when the device
    // cannot be read whole (a digest of part of a file proves nothing).
    static bool addDevice(QIODevice &device, std::initializer_list<StreamDigest *> digests, qint64 *size = nullptr);
    // The digest of a whole file; empty when it cannot be opened or read to its end.
    static QString fileHex(Kind kind, const QString &path);

private:
    evp_md_ctx_st *m_context;
};
