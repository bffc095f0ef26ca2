/*
 * On POSIX, the listed hang-up, interrupt, termination, pipe and terminal-stop signals are
 * ignored, and the user name comes from the password database.
 */
#include "RunnerSystem.h"

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace RunnerSystem {

void ignoreFrontEndSignals()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        ::sigaction(signal, &ignore, nullptr);
}

QString userName()
{
    if (const passwd *entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    // A uid without a password entry is logged as its number.
    return QString::number(::getuid());
}

} // namespace RunnerSystem
