/*
 * Turns a FlashJob into a Launch and starts it. plan() only reads files: an empty or absolute
 * program runs as given, and a relative one goes through FlashLauncher::resolve. A Windows program
 * is refused when its files or wine are missing; otherwise it is rerouted to wine with the plan's
 * environment and arguments. whenReady() holds the start back behind a worker thread that copies
 * files and prepares wine's prefix, and start() chains the two before QProcess::start.
 * ShieldedProcess cuts the child off from the front end's session and signals.
 */
#include "flash/ProcessLauncher.h"

#include "flash/FlashLauncher.h"
#include "flash/WineEnvironment.h"
#include "settings/ProgramFolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ProcessLauncher {

namespace {

// Sizes are compared first, so files of different length are never read. A file that cannot be
// opened counts as different, so the copy is made again.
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
    // Each pair is (from, to). A target already identical is left alone. Otherwise its folder is
    // made and the old file is removed first, because QFile::copy does not overwrite. A failed
    // copy is only logged.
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

Launch plan(const FlashJob &job)
{
    Launch launch;
    launch.program = job.program;
    launch.arguments = job.arguments;
    launch.environment = QProcessEnvironment::systemEnvironment();
    // A program that is empty or an absolute path is not one of the program folder's, so it runs
    // as given with the system environment.
    if (job.program.isEmpty() || !QDir::isRelativePath(job.program))
        return launch;

    const LaunchFolders folders = FlashLauncher::currentFolders();
    const LaunchPlan plan = FlashLauncher::resolve(job.program);
    if (!plan.needsWine) {
        launch.program = plan.program;
        return launch;
    }
    if (!plan.ready()) {
        qDebug() << "Windows flashing files missing:" << plan.missingFiles;
        launch.result.kind = Result::Kind::FilesMissing;
        launch.result.missingFiles = plan.missingFiles;
        return launch;
    }
    const QString wine = WineEnvironment::findWine();
    if (wine.isEmpty()) {
        qDebug() << "No wine on the PATH for" << plan.arguments;
        launch.result.kind = Result::Kind::WineMissing;
        return launch;
    }
    // The plan's variables replace system variables of the same name.
    for (auto it = plan.environment.cbegin(); it != plan.environment.cend(); ++it)
        launch.environment.insert(it.key(), it.value());
    launch.program = wine;
    // wine gets the plan's arguments first, then the job's: a plan of [a.exe] and a job of [-v]
    // run wine a.exe -v. The first argument is what gets logged as running through wine.
    launch.arguments = plan.arguments + job.arguments;
    launch.copies = plan.copies;
    launch.winePrefix = folders.winePrefix;
    launch.result.underWine = true;
    // The encoding of the output follows the locale of the environment the child will get, not
    // this process's locale.
    launch.result.outputCodec = WineEnvironment::ansiCodecName(WineEnvironment::localeOf(launch.environment));
    return launch;
}

void whenReady(const Launch &launch, QObject *context, const std::function<void(const QString &prefix)> &wineFirstUse,
               const std::function<void()> &ready)
{
    // A refused plan or a native program needs no preparation, so ready runs at once, before
    // whenReady returns.
    if (!launch.result.started() || !launch.result.underWine) {
        ready();
        return;
    }
    // wineFirstUse runs on the caller's thread before the worker starts, so the user hears of a
    // new prefix before the wait.
    if (!WineEnvironment::isPrepared(launch.winePrefix) && wineFirstUse)
        wineFirstUse(launch.winePrefix);
    // The thread touches copies only: it may outlive the context.
    const QVector<QPair<QString, QString>> copies = launch.copies;
    const QProcessEnvironment environment = launch.environment;
    const QString prefix = launch.winePrefix;
    QThread *thread = QThread::create([copies, environment, prefix] {
        LaunchPlan plan;
        plan.copies = copies;
        putCopiesInPlace(plan);
        if (!WineEnvironment::prepare(environment, prefix, nullptr))
            qDebug() << "wine's prefix" << prefix << "not prepared; trying anyway";
    });
    // The thread deletes itself once done. ready goes through a connection to context, so it runs
    // on context's thread, and it is dropped if context is destroyed first.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, context, [ready] { ready(); });
    thread->start();
}

void start(QProcess &process, const FlashJob &job, const std::function<void(const QString &prefix)> &wineFirstUse,
           const std::function<void(const Result &)> &started)
{
    const Launch launch = plan(job);
    // context is the process itself, so the callback cannot outlive it. launch is captured by
    // value because the callback may run after start() has returned.
    whenReady(launch, &process, wineFirstUse, [&process, launch, started] {
        if (launch.result.started()) {
            process.setProcessEnvironment(launch.environment);
            process.start(launch.program, launch.arguments, QIODevice::ReadWrite);
            if (launch.result.underWine)
                qDebug() << "through wine:" << launch.arguments.value(0);
        }
        // started gets the plan's result even on a refusal, when no process was started. A started
        // process's own failure comes later from QProcess.
        if (started)
            started(launch.result);
    });
}

} // namespace ProcessLauncher

// Runs in the child between fork and exec: only async-signal-safe calls.
void ShieldedProcess::setupChildProcess()
{
#ifndef _WIN32
    ::setsid();
    // setsid makes the child the leader of a new session with no controlling terminal. Ignored
    // signal dispositions then survive the exec.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGPIPE})
        ::sigaction(signal, &ignore, nullptr);
    // Clearing FD_CLOEXEC keeps each given descriptor open across exec. A negative descriptor, or
    // one that F_GETFD rejects, is skipped.
    for (int fd : qAsConst(m_inherited)) {
        const int flags = fd >= 0 ? ::fcntl(fd, F_GETFD) : -1;
        if (flags >= 0)
            ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
#endif
}
