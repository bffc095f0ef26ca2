#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A throw-away minisign key pair made by the real minisign tool, and signatures made
// with it: what a maintainer ships, made the way a maintainer makes it.
class MinisignFixture
{
public:
    MinisignFixture();
    bool isValid() const { return !m_publicKey.isEmpty(); }
    // The public key file as `minisign -G` wrote it.
    QByteArray publicKey() const { return m_publicKey; }
    // The secret key file, made without a password (-W), for a signing script to use.
    QString secretKeyPath() const { return m_dir.filePath(QStringLiteral("release.key")); }
    // The .minisig of contents: prehashed (minisign's default) or in the legacy form.
    QByteArray sign(const QByteArray &contents, bool legacy = false,
                    const QString &trustedComment = QStringLiteral("kestrel test release")) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_publicKey;
};
