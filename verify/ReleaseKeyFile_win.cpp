#include "verify/ReleaseKeyFile.h"

#include <QFile>
#include <QFileInfo>

namespace {

KeyFileRead problem(ReleaseKey::Problem problem, const QString &what)
{
    KeyFileRead read;
    read.problem = problem;
    read.what = what;
    return read;
}

} // namespace

KeyFileRead readKeyFile(const QString &path, int maxBytes)
{
    using Problem = ReleaseKey::Problem;
    // QFileInfo looks at the entry itself first: a link (or shortcut) is told as one,
    // even when what it points to is gone.
    const QFileInfo info(path);
    if (info.isSymLink())
        return problem(Problem::Link, QStringLiteral("is a symbolic link"));
    if (!info.exists()) {
        KeyFileRead read;
        read.absent = true;
        return read;
    }
    if (info.isDir())
        return problem(Problem::Folder, QStringLiteral("is a folder"));
    if (!info.isFile())
        return problem(Problem::NotAFile, QStringLiteral("is not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return problem(Problem::Unreadable, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    KeyFileRead read;
    read.text = file.read(maxBytes + 1);
    return read;
}
