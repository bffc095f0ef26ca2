/*
 * Runs a flashing program to ask its version and reports once, after the program has ended or
 * failed to start. A single-shot timer starts with the process, stdout chunks carrying "version="
 * fill m_version, and both ways of ending go through finish(). m_done makes finish() emit only
 * once.
 */
#include "flash/ToolVersionQuery.h"

#include "flash/FlashOutput.h"

#include <QDebug>

ToolVersionQuery::ToolVersionQuery(QObject *parent)
    : QObject(parent)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(30000);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        qDebug() << "Version query still running after" << m_timeout.interval() << "ms: ended";
        // Told once it has ended (finished follows the kill): whoever holds the devices
        // for it lets go only then.
        m_process.kill();
    });
    connect(&m_process, &QProcess::started, this, [this] { m_timeout.start(); });
    // Each chunk is decoded with the codec the launcher chose; a later chunk with "version="
    // replaces the earlier value, so the last one wins.
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
        const QByteArray bytes = m_process.readAllStandardOutput();
        const QString text = FlashOutput::decode(bytes, m_launch.outputCodec);
        if (text.contains(QLatin1String("version="))) {
            qDebug() << "Standard Output: " << bytes;
            m_version = versionFromChunk(text);
        }
    });
    connect(&m_process, &QProcess::readyReadStandardError, this,
            [this] { qDebug() << "Standard Error Output: " << m_process.readAllStandardError(); });
    connect(&m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, [this] { finish(); });
    // Only FailedToStart ends the query here; other errors are followed by finished, which calls
    // finish() itself.
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qDebug() << "Failed to start process";
            finish();
        }
    });
}

ToolVersionQuery::~ToolVersionQuery()
{
    // Disconnecting first keeps the kill below from reaching finish() and emitting during
    // destruction; the wait is bounded to 3 s.
    m_process.disconnect();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

void ToolVersionQuery::start(const FlashJob &job)
{
    qDebug() << "Version query:" << job.rendering();
    ProcessLauncher::start(
        m_process, job, [this](const QString &prefix) { emit preparingWine(prefix); },
        [this](const ProcessLauncher::Result &result) {
            m_launch = result;
            if (!result.started())
                QTimer::singleShot(0, this, [this] { finish(); });
        });
}

void ToolVersionQuery::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_timeout.stop();
    emit finished(m_version);
}

QString ToolVersionQuery::versionFromChunk(const QString &chunk)
{
    // The whole chunk is kept minus every "version=" and ';', with commas made dots: "v=2
    // version=3,1;" gives "v=2 3.1".
    if (!chunk.contains(QLatin1String("version=")))
        return QString();
    QString version = chunk;
    version.remove(QStringLiteral("version="));
    version.remove(QLatin1Char(';'));
    version.replace(QLatin1Char(','), QLatin1Char('.'));
    return version;
}
