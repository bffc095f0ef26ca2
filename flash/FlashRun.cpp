#include "flash/FlashRun.h"

#include <QRegularExpression>

#include "flash/ProcessLauncher.h"

#include <QDebug>
#include <QTimer>

FlashRun::FlashRun(QObject *parent)
    : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { onOutput(); });
    connect(&m_process, &QProcess::readyReadStandardError, this, [this] { onError(); });
    // Texts printed without a line end ("Load btapi.dll failed!") are complete once
    // the program has ended.
    connect(&m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus status) { onFinished(exitCode, status); });
    connect(&m_process, &QProcess::started, this, [this] { noteStarted(); });
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && m_awaitingStart)
            refuse(m_generation);
    });
}

FlashRun::~FlashRun()
{
    m_process.disconnect();
    if (m_process.state() != QProcess::NotRunning) {
        // A program that told its outcome is tidying up (the disconnect, the library's
        // release) and holds the flash lock meanwhile: it is let finish.
        if (!m_ended || !m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
}

void FlashRun::start(const FlashJob &job)
{
    ++m_generation;
    m_starting = true;
    // Until the program starts, nothing read is this run's.
    m_ended = true;
    qDebug() << "Flashing program:" << job.rendering();
    if (m_process.state() != QProcess::NotRunning) {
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
    m_process.closeReadChannel(QProcess::StandardOutput);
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
        [this, plan, generation] {
            if (generation != m_generation || !m_starting)
                return;
            m_starting = false;
            m_awaitingStart = true;
            // The descriptors of the moment of the start: the lock held now.
            m_process.setInheritedDescriptors(m_descriptors);
            m_handedDescriptors = !m_descriptors.isEmpty();
            m_process.setProcessEnvironment(plan.environment);
            m_process.start(plan.program, plan.arguments, QIODevice::ReadWrite);
            if (m_launch.underWine)
                qDebug() << "through wine:" << plan.arguments.value(0);
        });
}

// The program's first sign of life may be read before QProcess tells it started: the
// start is told before any word of it.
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
    m_process.kill();
}

void FlashRun::onOutput()
{
    noteStarted();
    const QByteArray bytes = m_process.readAllStandardOutput();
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

void FlashRun::onError()
{
    noteStarted();
    const QByteArray bytes = m_process.readAllStandardError();
    qDebug() << "Standard Error Output: " << bytes;
    if (bytes.isEmpty() || m_starting)
        return;
    const QString chunk = FlashOutput::decode(bytes, m_launch.outputCodec);
    keepLines(chunk);
    const FlashOutput::ErrorKind kind = FlashOutput::interpretError(chunk);
    if (kind == FlashOutput::ErrorKind::Updating)
        m_finishesAlone = true;
    emit errorReport(kind, chunk);
}

void FlashRun::onFinished(int exitCode, QProcess::ExitStatus status)
{
    noteStarted();
    m_handedDescriptors = false;
    emit programEnded();
    if (m_queued) {
        // The start that waited for this program: from the event loop, once the
        // process object is done with this one.
        const FlashJob job = *m_queued;
        m_queued.reset();
        const quint64 generation = m_generation;
        QTimer::singleShot(0, this, [this, job, generation] {
            if (generation == m_generation && m_starting)
                launch(job, generation);
        });
        return;
    }
    if (m_ended || m_starting)
        return;
    onOutput();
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
    qDebug() << "Flashing program ended with" << exitCode << (status == QProcess::CrashExit ? "(crashed)" : "")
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
            emit failed();
            break;
        }
    }
}
