#include "flash/MachineLock.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens the lock file, creating it readable by all when it is missing. An existing file
// is opened without O_CREAT: in a sticky folder the kernel may refuse O_CREAT on another
// user's file (fs.protected_regular) even where plain opening is allowed, and flock
// needs no write access. Symbolic links and anything but a plain file are refused.
int openLockFile(const QString &path, QString &reason)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0 && errno == EEXIST)
                continue;  // another process made it meanwhile
            // The umask may have taken the others' read bit.
            if (fd >= 0 && ::fchmod(fd, 0644) != 0) {
                reason = QStringLiteral("cannot make the flash lock %1 readable by all: %2").arg(path, systemError(errno));
                ::close(fd);
                return -1;
            }
        }
        if (fd < 0) {
            reason = QStringLiteral("cannot open the flash lock %1: %2").arg(path, systemError(errno));
            return -1;
        }
        struct stat info = {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            reason = QStringLiteral("the flash lock %1 is not a plain file").arg(path);
            ::close(fd);
            return -1;
        }
        // Another ordinary user's file could be deleted by its owner during our flash, and
        // the next flash would lock a new file beside ours; held open, it blocks everyone.
        if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
            reason = QStringLiteral("the flash lock %1 belongs to another user (uid %2): remove it, or let the "
                                    "system make it (systemd-tmpfiles --create)")
                         .arg(path)
                         .arg(info.st_uid);
            ::close(fd);
            return -1;
        }
        return fd;
    }
    reason = QStringLiteral("cannot open the flash lock %1: it keeps appearing and vanishing").arg(path);
    return -1;
}

// 0 when locked, else the errno of flock.
int lockExclusive(int fd)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

// The path still names the file whose descriptor we locked: not removed or replaced
// between the open and the lock.
bool stillNamed(const QString &path, int fd)
{
    struct stat held = {};
    struct stat named = {};
    return ::fstat(fd, &held) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A read's mark: a read lock on the file's first byte beside the whole-file flock (so the
// descriptor is open for reading). Both go with the open file: they end together,
// whoever (a child too) keeps it open.
bool markRead(int fd)
{
    struct flock mark = {};
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = 0;
    mark.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &mark) == 0;
}

bool markedRead(int fd)
{
    struct flock mark = {};
    mark.l_type = F_WRLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = 0;
    mark.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &mark) == 0 && mark.l_type != F_UNLCK;
}

MachineLock::Result tryLock(const QString &path, int &fd)
{
    QString reason;
    int error = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        fd = openLockFile(path, reason);
        if (fd < 0)
            return MachineLock::Result::failed(reason);
        error = lockExclusive(fd);
        if (error != 0 || stillNamed(path, fd))
            break;
        // A lock on a file no longer there guards nothing: take the one that is.
        ::close(fd);
        fd = -1;
        error = ESTALE;
    }
    if (error == 0)
        return {MachineLock::Result::Kind::Taken, QString()};
    const bool byRead = error == EWOULDBLOCK && fd >= 0 && markedRead(fd);
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (error == EWOULDBLOCK)
        return {MachineLock::Result::Kind::HeldElsewhere, QString(), byRead};
    return MachineLock::Result::failed(QStringLiteral("cannot lock %1: %2").arg(path, systemError(error)));
}

} // namespace

QString MachineLock::defaultPath()
{
    const QString chosen = qEnvironmentVariable("KESTRELUP_FLASH_LOCK");
    if (!chosen.isEmpty())
        return chosen;
    // The same answer for every user: the choice depends only on the machine.
    const QString lockFolder = QStringLiteral("/run/lock");
    if (QFileInfo(lockFolder).isDir())
        return lockFolder + QStringLiteral("/kestrelup-flash.lock");
    return QDir::tempPath() + QStringLiteral("/kestrelup-flash.lock");
}

MachineLock::MachineLock(const QString &path)
    : m_path(path)
{
}

MachineLock::~MachineLock()
{
    release();
}

MachineLock::Result MachineLock::take(Use use)
{
    if (isHeld())
        return {Result::Kind::Taken, QString()};
    int fd = -1;
    const Result result = tryLock(m_path, fd);
    m_handle = fd;
    // Unmarked, a read is taken for a flash: one asked for meanwhile is refused, not kept waiting.
    if (result.taken() && use == Use::Read && !markRead(fd))
        qWarning() << "Flash lock taken for a read, not marked so:" << systemError(errno);
    return result;
}

void MachineLock::release()
{
    // Closing, not unlocking: LOCK_UN would free the lock for the flashing program
    // that shares this open file too.
    if (m_handle >= 0)
        ::close(int(m_handle));
    m_handle = -1;
}

bool MachineLock::isHeld() const
{
    return m_handle >= 0;
}

MachineLock::Result MachineLock::probe() const
{
    if (isHeld())
        return {Result::Kind::Taken, QString()};
    // A look leaves nothing behind: a file that is not there is held by no one.
    struct stat info = {};
    if (::lstat(QFile::encodeName(m_path).constData(), &info) != 0 && errno == ENOENT
        && QFileInfo(QFileInfo(m_path).absolutePath()).isDir())
        return {Result::Kind::Taken, QString()};
    int fd = -1;
    const Result result = tryLock(m_path, fd);
    if (fd >= 0)
        ::close(fd);
    return result;
}

int MachineLock::inheritableDescriptor() const
{
    return int(m_handle);
}
