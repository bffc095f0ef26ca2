/*
 * Runs one flashing program as a child process and copies each chunk of its output and error
 * streams into the flash log as it arrives, then writes one end record. start writes the log's
 * header before it launches anything, and the constructor's connections do the rest. The started
 * signal logs the program's pid and arms the silence timer, and each non-empty read rearms it. If
 * the timer runs out, the program is killed. A failure to start or a finish both pass through end,
 * which writes the end record at most once and then signals finished.
 */
#include "FlashRunner.h"

#include "RunnerSystem.h"

#include <QCoreApplication>

FlashRunner::FlashRunner(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    m_silence.setSingleShot(true);
    m_silence.setInterval(m_options.silenceMs);
    // The run is marked silenced before the kill, so the end record that follows tells a kill for
    // silence apart from a crash.
    connect(&m_silence, &QTimer::timeout, this, [this] {
        m_silenced = true;
        m_program.kill();
    });
    connect(&m_program, &QProcess::readyReadStandardOutput, this,
            [this] { take(FlashLog::Record::Kind::Output, m_program.readAllStandardOutput()); });
    connect(&m_program, &QProcess::readyReadStandardError, this,
            [this] { take(FlashLog::Record::Kind::Error, m_program.readAllStandardError()); });
    connect(&m_program, &QProcess::started, this, [this] {
        m_log.write(FlashLog::Record::Kind::Started, FlashLog::startedBytes(m_program.processId()));
        m_silence.start();
    });
    connect(&m_program, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only FailedToStart ends the run here, because a program that never started emits no
        // finished.
        if (error != QProcess::FailedToStart)
            return;
        FlashLog::End failed;
        failed.started = false;
        failed.error = m_program.errorString();
        end(failed);
    });
    connect(&m_program, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus status) {
                // Output still buffered when the program ended is logged before the end record,
                // which must come last.
                drain();
                FlashLog::End ended;
                ended.exitCode = exitCode;
                ended.crashed = status == QProcess::CrashExit;
                ended.silenced = m_silenced;
                end(ended);
            });
}

bool FlashRunner::start()
{
    FlashLog::Header header;
    header.time = QDateTime::currentDateTimeUtc();
    header.runnerPid = QCoreApplication::applicationPid();
    // An empty rendering logs the program path itself.
    header.program = m_options.rendering.isEmpty() ? m_options.program : m_options.rendering;
    header.device = m_options.device;
    header.package = m_options.package;
    header.user = RunnerSystem::userName();
    header.codec = m_options.codec;
    // Opened before the launch, so an unwritable log means no program is started.
    if (!m_log.open(m_options.logPath, header))
        return false;
    m_program.start(m_options.program, m_options.arguments, QIODevice::ReadWrite);
    return true;
}

void FlashRunner::take(FlashLog::Record::Kind kind, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // A full disk loses the log, never the flash: the program is drained all the same.
    m_log.write(kind, bytes);
    // Bytes read after the exit, as drain reads them, leave the silence timer alone.
    if (m_program.state() == QProcess::Running)
        m_silence.start();
}

void FlashRunner::drain()
{
    take(FlashLog::Record::Kind::Output, m_program.readAllStandardOutput());
    take(FlashLog::Record::Kind::Error, m_program.readAllStandardError());
}

void FlashRunner::end(const FlashLog::End &end)
{
    // Both errorOccurred and finished can reach this point, and the flag keeps it to one end
    // record and one finished signal.
    if (m_ended)
        return;
    m_ended = true;
    m_silence.stop();
    FlashLog::End written = end;
    // The copy gets the time at which the end is written.
    written.time = QDateTime::currentDateTimeUtc();
    m_log.write(FlashLog::Record::Kind::End, written.toBytes());
    // The runner exits 0 whenever the program started, whatever its own exit code, and 1 only when
    // it never started.
    emit finished(end.started ? 0 : 1);
}

int FlashRunner::silenceLimitMs()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KESTRELUP_FLASH_SILENCE_S", &ok);
    // For example, KESTRELUP_FLASH_SILENCE_S=90 gives 90000 ms, while unset, non-numeric, zero or
    // negative values give 600000.
    return ok && seconds > 0 ? seconds * 1000 : 10 * 60 * 1000;
}

bool FlashRunner::parseArguments(const QStringList &arguments, Options &options, QString &error)
{
    const std::optional<FlashLog::RunnerArguments> parsed = FlashLog::RunnerArguments::parse(arguments, error);
    if (!parsed)
        return false;
    // Only the RunnerArguments base is assigned, so silenceMs keeps its value.
    static_cast<FlashLog::RunnerArguments &>(options) = *parsed;
    return true;
}
