/*
 * Drives the minisign command-line tool. The constructor generates a key pair without a password
 * in a temporary folder and keeps the public key text. sign writes the contents to a file there,
 * signs it with the secret key and returns the .minisig text. Any failing step gives an empty
 * result, so a fixture whose key generation failed shows an empty public key.
 */
#include "MinisignFixture.h"

#include <QFile>
#include <QProcess>
#include <QUuid>

namespace {

bool runMinisign(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("minisign"), arguments);
    // Closing stdin gives the tool end-of-input instead of leaving it waiting on a prompt.
    process.closeWriteChannel();
    // A 30 s timeout, a crash and a nonzero exit all count as failure and are logged with
    // minisign's stderr.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("minisign %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                 process.readAllStandardError().constData());
        return false;
    }
    return true;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

MinisignFixture::MinisignFixture()
{
    const QString pub = m_dir.filePath(QStringLiteral("release.pub"));
    const QString sec = m_dir.filePath(QStringLiteral("release.key"));
    if (runMinisign({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), pub, QStringLiteral("-s"), sec}))
        m_publicKey = readAll(pub);
}

QByteArray MinisignFixture::sign(const QByteArray &contents, bool legacy, const QString &trustedComment) const
{
    // A fresh UUID name keeps repeated signings in one fixture from overwriting each other's input
    // or .minisig files.
    const QString file = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(contents) != contents.size())
        return QByteArray();
    out.close();
    QStringList arguments{QStringLiteral("-S"), QStringLiteral("-s"), m_dir.filePath(QStringLiteral("release.key")),
                          QStringLiteral("-t"), trustedComment, QStringLiteral("-m"), file};
    if (legacy)
        arguments << QStringLiteral("-l");
    return runMinisign(arguments) ? readAll(file + QStringLiteral(".minisig")) : QByteArray();
}
