#pragma once

#include <QMetaType>
#include <QString>

// A firmware package as it was proven, taken once: by the download from the bytes as
// they arrived, or by one read of a local file. The flash record, the history row and
// the flow's end carry this value; nothing reads the package again to describe it.
struct VerifiedPackage
{
    QString path;
    qint64 size = -1;        // -1: the file could not be read whole
    QString md5;             // lower-case hex
    QString sha256;          // lower-case hex
    QString trustedComment;  // of the signature that proved it; empty without a release key

    bool isValid() const { return !path.isEmpty() && size >= 0; }
    // The file's own name, without its folder.
    QString fileName() const;

    // MD5, SHA-256 and size of a file on disk in one read; size -1 and no digests
    // when it cannot be read whole.
    static VerifiedPackage readFile(const QString &path);

    bool operator==(const VerifiedPackage &other) const
    {
        return path == other.path && size == other.size && md5 == other.md5 && sha256 == other.sha256
               && trustedComment == other.trustedComment;
    }
    bool operator!=(const VerifiedPackage &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(VerifiedPackage)
