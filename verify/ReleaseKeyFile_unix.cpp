#include "verify/ReleaseKeyFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

KeyFileRead problem(ReleaseKey::Problem problem, const QString &what)
{
    KeyFileRead read;
    read.problem = problem;
    read.what = what;
    return read;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

KeyFileRead readKeyFile(const QString &path, int maxBytes)
{
    using Problem = ReleaseKey::Problem;
    const QByteArray native = QFile::encodeName(path);
    struct stat status;
    if (::lstat(native.constData(), &status) != 0) {
        // Only "not there" means no key; a folder that cannot be searched hides one.
        if (errno == ENOENT) {
            KeyFileRead read;
            read.absent = true;
            return read;
        }
        return problem(Problem::Unreadable, QStringLiteral("cannot be looked at: %1").arg(errnoText(errno)));
    }
    if (S_ISLNK(status.st_mode))
        return problem(Problem::Link, QStringLiteral("is a symbolic link"));
    if (S_ISDIR(status.st_mode))
        return problem(Problem::Folder, QStringLiteral("is a folder"));
    if (!S_ISREG(status.st_mode))
        return problem(Problem::NotAFile, QStringLiteral("is not a regular file"));
    // Nor a link or a pipe put there since the look above.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return problem(Problem::Unreadable, QStringLiteral("cannot be read: %1").arg(errnoText(errno)));
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return problem(Problem::NotAFile, QStringLiteral("is not a regular file"));
    }
    // Read through Qt: the descriptor is the file looked at above, and stays it.
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return problem(Problem::Unreadable, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    }
    KeyFileRead read;
    // One byte past the limit tells the caller the file is too large.
    read.text = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return problem(Problem::Unreadable, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    return read;
}
