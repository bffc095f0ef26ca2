#include "verify/ReleaseKey.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A key file is a hundred bytes; the parser refuses anything past this anyway.
constexpr int kMaxKeyFile = 16 * 1024;

ReleaseKey refused(ReleaseKey::Problem problem, const QString &path, const QString &what)
{
    ReleaseKey key;
    key.state = ReleaseKey::State::Refused;
    key.problem = problem;
    key.reason = QStringLiteral("the release key %1 %2").arg(path, what);
    return key;
}

#ifndef Q_OS_WIN
QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
#endif

} // namespace

ReleaseKey ReleaseKey::load(const QString &path)
{
    QByteArray text;
#ifndef Q_OS_WIN
    const QByteArray native = QFile::encodeName(path);
    struct stat status;
    if (::lstat(native.constData(), &status) != 0) {
        // Only "not there" means no key; a folder that cannot be searched hides a key.
        if (errno == ENOENT)
            return ReleaseKey();
        return refused(Problem::Unreadable, path, QStringLiteral("cannot be looked at: %1").arg(errnoText(errno)));
    }
    if (S_ISLNK(status.st_mode))
        return refused(Problem::Link, path, QStringLiteral("is a symbolic link"));
    if (S_ISDIR(status.st_mode))
        return refused(Problem::Folder, path, QStringLiteral("is a folder"));
    if (!S_ISREG(status.st_mode))
        return refused(Problem::NotAFile, path, QStringLiteral("is not a regular file"));
    // No link followed and no wait on a pipe put there since the look above.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refused(Problem::Unreadable, path, QStringLiteral("cannot be read: %1").arg(errnoText(errno)));
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return refused(Problem::NotAFile, path, QStringLiteral("is not a regular file"));
    }
    text.resize(kMaxKeyFile + 1);
    qint64 got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, size_t(text.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return refused(Problem::Unreadable, path, QStringLiteral("cannot be read: %1").arg(errnoText(error)));
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    text.truncate(int(got));
#else
    const QFileInfo info(path);
    if (info.isSymLink())
        return refused(Problem::Link, path, QStringLiteral("is a symbolic link"));
    if (!info.exists())
        return ReleaseKey();
    if (info.isDir())
        return refused(Problem::Folder, path, QStringLiteral("is a folder"));
    if (!info.isFile())
        return refused(Problem::NotAFile, path, QStringLiteral("is not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(Problem::Unreadable, path, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    text = file.read(kMaxKeyFile + 1);
#endif
    if (text.trimmed().isEmpty())
        return refused(Problem::Empty, path, QStringLiteral("is empty"));
    QString why;
    ReleaseKey key;
    key.key = parseMinisignKey(text, &why);
    if (!key.key.isValid())
        return refused(Problem::Malformed, path, QStringLiteral("is not a minisign public key (%1)").arg(why));
    key.state = State::Key;
    return key;
}
