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
    KeyFileRead read;
    read.text.resize(maxBytes + 1);
    int got = 0;
    while (got < read.text.size()) {
        const ssize_t n = ::read(fd, read.text.data() + got, size_t(read.text.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return problem(Problem::Unreadable, QStringLiteral("cannot be read: %1").arg(errnoText(error)));
        }
        if (n == 0)
            break;
        got += int(n);
    }
    ::close(fd);
    read.text.truncate(got);
    return read;
}
