#include "flash/FlashRun.h"
#include "flash/MachineLock.h"

#include <QRegularExpression>

#include "device/SupportedDevice.h"
#include "flash/ProcessLauncher.h"
#include "settings/ProgramFolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#endif

namespace {

// Often enough that progress looks live; the watcher tells most writes sooner.
constexpr int LogPollMs = 50;

} // namespace

FlashRun::FlashRun(QObject *parent)
    : QObject(parent)
    , m_runner(new ShieldedProcess)
{
    m_logPoll.setInterval(LogPollMs);
    connect(&m_logPoll, &QTimer::timeout, this, [this] { readLog(); });
    connect(&m_logWatch, &QFileSystemWatcher::fileChanged, this, [this] { readLog(); });
    connect(m_runner, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this] { onRunnerFinished(); });
    connect(m_runner, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        qDebug() << "Flash runner not started:" << runnerPath() << m_runner->errorString();
        m_following = false;
        m_logPoll.stop();
        if (m_awaitingStart)
            refuse(m_generation);
    });
}

FlashRun::~FlashRun()
{
    m_runner->disconnect();
    // A program that told its outcome is tidying up (the disconnect, the library's
    // release) with the flash lock: a front end that quits now lets the next one flash
    // once it is done. Whatever else the runner does, it does without us.
    if (m_runner->state() != QProcess::NotRunning && m_ended && !m_elsewhere)
        m_runner->waitForFinished(10000);
    if (m_runner->state() == QProcess::NotRunning)
        delete m_runner;
}

QString FlashRun::defaultLogPath()
{
    return ProgramFolder::dataPath() + QStringLiteral("/setting/flashing.log");
}

QString FlashRun::runnerPath()
{
    const QString chosen = qEnvironmentVariable("KESTRELUP_FLASH_RUNNER");
    if (!chosen.isEmpty())
        return chosen;
    return QCoreApplication::applicationDirPath() + QLatin1Char('/')
           + ProgramFolder::executableName(QString::fromLatin1(FlashLog::RunnerName));
}

void FlashRun::start(const FlashJob &job)
{
    ++m_generation;
    m_starting = true;
    // Until the program starts, nothing read is this run's.
    m_ended = true;
    qDebug() << "Flashing program:" << job.rendering();
    if (m_runner->state() != QProcess::NotRunning) {
        // Its outcome is told (or it was stopped): whatever it does now is no word of
        // this run, and it is let finish whatever it writes.
        qDebug() << "The program before is still running: the start waits for its end";
        m_queued = job;
        return;
    }
    m_queued.reset();
    launch(job, m_generation);
}

void FlashRun::launch(const FlashJob &job, quint64 generation)
{
    m_output.reset();
    m_lastLines.clear();
    m_ended = false;
    m_finishesAlone = false;
    const ProcessLauncher::Launch plan = ProcessLauncher::plan(job);
    m_launch = plan.result;
    m_output.setCodec(m_launch.outputCodec);
    if (!m_launch.started()) {
        // Told from the event loop, as every other answer of a start.
        QTimer::singleShot(0, this, [this, generation] { refuse(generation); });
        return;
    }
    ProcessLauncher::whenReady(
        plan, this, [this](const QString &prefix) { emit preparingWine(prefix); },
        [this, plan, job, generation] {
            if (generation != m_generation || !m_starting)
                return;
            m_starting = false;
            m_awaitingStart = true;
            const QString logPath = m_logPath.isEmpty() ? defaultLogPath() : m_logPath;
            QDir().mkpath(QFileInfo(logPath).absolutePath());
            // The descriptors of the moment of the start: the lock held now.
            m_runner->setInheritedDescriptors(m_descriptors);
            m_handedDescriptors = !m_descriptors.isEmpty();
            m_runner->setProcessEnvironment(plan.environment);
            // No pipe between us and the flash: the runner reads the program.
            m_runner->setStandardInputFile(QProcess::nullDevice());
            m_runner->setStandardOutputFile(QProcess::nullDevice());
            m_runner->setStandardErrorFile(QProcess::nullDevice());
            FlashLog::RunnerArguments runner;
            runner.logPath = logPath;
            runner.lockPath = MachineLock::defaultPath();
            runner.device = job.deviceName.isEmpty() ? supportedDeviceTable().value(job.deviceRow).name : job.deviceName;
            runner.package = job.package;
            runner.codec = plan.result.outputCodec;
            runner.rendering = job.rendering();
            runner.program = plan.program;
            runner.arguments = plan.arguments;
            const QStringList arguments = runner.toList();
            m_log.reset(logPath);
            m_headerSeen = false;
            m_elsewhere = false;
            m_following = true;
            m_runner->start(runnerPath(), arguments, QIODevice::ReadOnly);
            if (!m_following)
                return;
            // Kept: the process object forgets it once the runner has ended.
            m_runnerPid = m_runner->processId();
            if (!m_logWatch.files().isEmpty())
                m_logWatch.removePaths(m_logWatch.files());
            m_logWatch.addPath(logPath);
            m_logPoll.start();
            if (m_launch.underWine)
                qDebug() << "through wine:" << plan.arguments.value(0);
        });
}

void FlashRun::follow(const QString &logPath)
{
    ++m_generation;
    m_queued.reset();
    m_starting = false;
    m_awaitingStart = true;
    m_ended = false;
    m_finishesAlone = false;
    m_output.reset();
    m_lastLines.clear();
    m_launch = ProcessLauncher::Result();
    m_elsewhere = true;
    m_runnerPid = 0;
    m_log.reset(logPath);
    m_headerSeen = false;
    m_following = true;
    if (!m_logWatch.files().isEmpty())
        m_logWatch.removePaths(m_logWatch.files());
    if (QFileInfo::exists(logPath))
        m_logWatch.addPath(logPath);
    m_logPoll.start();
    QTimer::singleShot(0, this, [this] { readLog(); });
}

bool FlashRun::runnerAlive() const
{
#ifndef _WIN32
    return m_runnerPid <= 0 || ::kill(pid_t(m_runnerPid), 0) == 0 || errno != ESRCH;
#else
    return true;
#endif
}

void FlashRun::endFollowing()
{
    // Gone without its end record (killed): nothing more will be written.
    m_following = false;
    m_logPoll.stop();
    if (m_awaitingStart)
        refuse(m_generation);
    else
        onFinished(-1, true);
}

void FlashRun::readLog()
{
    if (!m_following)
        return;
    const bool alive = !m_elsewhere || runnerAlive();
    // An earlier flash's damaged log in the place where ours will be: looked at afresh.
    if (!m_headerSeen && m_log.isDamaged())
        m_log.reset(m_log.path());
    const QVector<FlashLog::Record> records = m_log.read();
    for (const FlashLog::Record &record : records) {
        if (!m_following)
            return;
        if (!m_headerSeen) {
            const std::optional<FlashLog::Header> header = FlashLog::Header::parse(record.bytes);
            if (header && m_elsewhere) {
                m_runnerPid = header->runnerPid;
                m_launch.outputCodec = header->codec;
                m_output.setCodec(header->codec);
                m_headerSeen = true;
                emit following(*header);
                continue;
            }
            if (!header || header->runnerPid != m_runnerPid) {
                // The log before ours: ours replaces it once the runner is up.
                m_log.reset(m_log.path());
                return;
            }
            m_headerSeen = true;
            continue;
        }
        take(record);
    }
    // The watcher loses a file that was replaced.
    if (m_following && m_logWatch.files().isEmpty() && QFileInfo::exists(m_log.path()))
        m_logWatch.addPath(m_log.path());
    // Looked at before the read: what it wrote before it went has been taken.
    if (m_following && m_elsewhere && !alive)
        endFollowing();
}

void FlashRun::take(const FlashLog::Record &record)
{
    switch (record.kind) {
    case FlashLog::Record::Kind::Header:
        break;
    case FlashLog::Record::Kind::Started:
        noteStarted();
        break;
    case FlashLog::Record::Kind::Output:
        onOutput(record.bytes);
        break;
    case FlashLog::Record::Kind::Error:
        onError(record.bytes);
        break;
    case FlashLog::Record::Kind::End: {
        m_following = false;
        m_logPoll.stop();
        const std::optional<FlashLog::End> end = FlashLog::End::parse(record.bytes);
        if (end && !end->started) {
            qDebug() << "Failed to start process:" << end->error;
            refuse(m_generation);
            break;
        }
        if (end && end->silenced)
            qDebug() << "Flashing program ended by the runner after its silence limit";
        onFinished(end ? end->exitCode : -1, !end || end->crashed);
        break;
    }
    }
}

// The program's first sign of life may be read before its start: the start is told
// before any word of it.
void FlashRun::noteStarted()
{
    if (!m_awaitingStart)
        return;
    m_awaitingStart = false;
    emit started();
}

void FlashRun::refuse(quint64 generation)
{
    if (generation != m_generation || !isStarting())
        return;
    qDebug() << "Failed to start process";
    m_starting = false;
    m_awaitingStart = false;
    m_ended = true;
    emit notStarted();
}

void FlashRun::stop()
{
    ++m_generation;
    m_starting = false;
    m_awaitingStart = false;
    m_queued.reset();
    m_ended = true;
    if (m_elsewhere) {
        // Another process's flash: only the following ends.
        m_following = false;
        m_logPoll.stop();
        return;
    }
    if (m_runner->state() == QProcess::NotRunning)
        return;
#ifndef _WIN32
    // The runner leads its own process group: the program goes with it.
    if (m_runner->processId() > 0)
        ::kill(-pid_t(m_runner->processId()), SIGKILL);
#endif
    m_runner->kill();
}

void FlashRun::onOutput(const QByteArray &bytes)
{
    noteStarted();
    qDebug() << "Standard Output: " << bytes;
    if (bytes.isEmpty() || m_ended)
        return;
    keepLines(FlashOutput::decode(bytes, m_launch.outputCodec));
    apply(m_output.feed(bytes));
}

void FlashRun::keepLines(const QString &text)
{
    // A progress bar redrawn with carriage returns is many lines of one.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            m_lastLines.append(trimmed);
    }
    while (m_lastLines.size() > LastLineCount)
        m_lastLines.removeFirst();
}

void FlashRun::onError(const QByteArray &bytes)
{
    noteStarted();
    qDebug() << "Standard Error Output: " << bytes;
    if (bytes.isEmpty() || m_starting || m_ended)
        return;
    const QString chunk = FlashOutput::decode(bytes, m_launch.outputCodec);
    keepLines(chunk);
    const FlashOutput::ErrorKind kind = FlashOutput::interpretError(chunk);
    if (kind == FlashOutput::ErrorKind::Updating)
        m_finishesAlone = true;
    // These end the flash's outcome; the program ends by itself.
    if (kind == FlashOutput::ErrorKind::CommandFailed || kind == FlashOutput::ErrorKind::UnableToRead
        || kind == FlashOutput::ErrorKind::ChipSuccess)
        m_ended = true;
    emit errorReport(kind, chunk);
}

void FlashRun::onRunnerFinished()
{
    // Whatever the runner wrote last.
    readLog();
    if (m_following && !m_elsewhere)
        endFollowing();
    m_handedDescriptors = false;
    emit runnerEnded();
    if (m_queued) {
        // The start that waited for this runner: from the event loop, once the
        // process object is done with this one.
        const FlashJob job = *m_queued;
        m_queued.reset();
        const quint64 generation = m_generation;
        QTimer::singleShot(0, this, [this, job, generation] {
            if (generation == m_generation && m_starting)
                launch(job, generation);
        });
    }
}

void FlashRun::onFinished(int exitCode, bool crashed)
{
    noteStarted();
    emit programEnded();
    if (m_ended || m_starting)
        return;
    apply(m_output.finish());
    if (m_ended)
        return;
    m_ended = true;
    // Whatever the exit code, no more word will come: left waiting, the window would
    // stay busy for good and its close guard would keep it open.
    if (m_finishesAlone) {
        qDebug() << "Flashing program ended with" << exitCode << "while the device finishes alone";
        emit endedWhileDeviceFinishes();
        return;
    }
    qDebug() << "Flashing program ended with" << exitCode << (crashed ? "(crashed)" : "")
             << "before telling an outcome";
    emit endedWithoutOutcome(exitCode);
}

void FlashRun::apply(const QVector<FlashOutput::Event> &events)
{
    for (const FlashOutput::Event &event : events) {
        if (m_ended)
            return;
        switch (event.kind) {
        case FlashOutput::Event::Progress:
            emit progress(event.percent);
            break;
        case FlashOutput::Event::Success:
            m_ended = true;
            emit succeeded();
            break;
        case FlashOutput::Event::LoaderUpdate:
            m_finishesAlone = true;
            emit deviceFinishesAlone();
            break;
        case FlashOutput::Event::Failure:
            // The outcome is told; the program is let end by itself.
            m_ended = true;
            emit failed();
            break;
        }
    }
}
