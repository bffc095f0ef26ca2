#include "flash/ProcessLauncher.h"

#include "flash/FlashLauncher.h"
#include "flash/WineEnvironment.h"
#include "settings/ProgramFolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ProcessLauncher {

namespace {

bool sameContent(const QString &a, const QString &b)
{
    QFile first(a), second(b);
    if (first.size() != second.size() || !first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    return first.readAll() == second.readAll();
}

// Our own program beside the vendor's library; a package upgrade brings a new one.
void putCopiesInPlace(const LaunchPlan &plan)
{
    for (const auto &copy : plan.copies) {
        if (QFileInfo::exists(copy.second) && sameContent(copy.first, copy.second))
            continue;
        QDir().mkpath(QFileInfo(copy.second).absolutePath());
        QFile::remove(copy.second);
        if (!QFile::copy(copy.first, copy.second))
            qDebug() << "Cannot copy" << copy.first << "to" << copy.second;
    }
}

} // namespace

Result start(QProcess &process, const QString &commandLine,
             const std::function<void(const QString &prefix)> &wineFirstUse)
{
    Result result;
    QStringList arguments = QProcess::splitCommand(commandLine);
    QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    const LaunchFolders folders = FlashLauncher::currentFolders();
    const QString inProgramFolder = folders.programFolder + QLatin1Char('/');
    if (program.startsWith(inProgramFolder)) {
        const LaunchPlan plan = FlashLauncher::resolve(program.mid(inProgramFolder.size()));
        if (plan.needsWine) {
            if (!plan.ready()) {
                qDebug() << "Windows flashing files missing:" << plan.missingFiles;
                result.kind = Result::Kind::FilesMissing;
                result.missingFiles = plan.missingFiles;
                return result;
            }
            const QString wine = WineEnvironment::findWine();
            if (wine.isEmpty()) {
                qDebug() << "No wine on the PATH for" << plan.arguments;
                result.kind = Result::Kind::WineMissing;
                return result;
            }
            putCopiesInPlace(plan);
            for (auto it = plan.environment.cbegin(); it != plan.environment.cend(); ++it)
                environment.insert(it.key(), it.value());
            const auto told = [&] {
                if (wineFirstUse)
                    wineFirstUse(folders.winePrefix);
            };
            if (!WineEnvironment::prepare(environment, folders.winePrefix, told))
                qDebug() << "wine's prefix" << folders.winePrefix << "not prepared; trying anyway";
            program = wine;
            arguments = plan.arguments + arguments;
            result.underWine = true;
            result.outputCodec = WineEnvironment::ansiCodecName(WineEnvironment::localeOf(environment));
            qDebug() << "through wine:" << arguments.first();
        } else {
            program = plan.program;
        }
    }
    process.setProcessEnvironment(environment);
    process.start(program, arguments, QIODevice::ReadWrite);
    return result;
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
