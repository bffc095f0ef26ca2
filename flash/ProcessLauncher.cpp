#include "flash/ProcessLauncher.h"

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ProcessLauncher {

void start(QProcess &process, const QString &commandLine)
{
    QStringList arguments = QProcess::splitCommand(commandLine);
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    process.start(program, arguments, QIODevice::ReadWrite);
}

} // namespace ProcessLauncher

// Runs in the child between fork and exec: only async-signal-safe calls.
void ShieldedProcess::setupChildProcess()
{
#ifndef _WIN32
    ::setsid();
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE})
        ::sigaction(signal, &ignore, nullptr);
    for (int fd : qAsConst(m_inherited)) {
        const int flags = fd >= 0 ? ::fcntl(fd, F_GETFD) : -1;
        if (flags >= 0)
            ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
#endif
}
