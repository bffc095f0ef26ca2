/*
 * Follows a flash that another front end is running on this machine, by reading that flash's log,
 * and ends with the exit status that flash's outcome calls for. start probes the machine lock and
 * glances at the log, then either refuses with status 5 or 6 or hands the log to m_run. m_run's
 * signals feed outcome, which keeps only the first result and then waits, polling every 200 ms up
 * to a time cap, until the lock is released. finish may turn a success into NotTaken from the
 * history row, then prints a JSON document or plain text and emits finished once. m_facts collects
 * device, package, user, start time and last log lines for the JSON document.
 */
#include "cli/AttachCommand.h"

#include "cli/Console.h"
#include "cli/ConsoleFrontEnd.h"
#include "cli/ExitTable.h"
#include "flash/MachineLock.h"
#include "history/FlashHistory.h"
#include "session/UpgradeSession.h"
#include "text/TerminalText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Looks the text up under the UpgradeSession translation context, so these messages use that
// context's translations rather than this class's own.
QString sessionText(const char *source)
{
    return QCoreApplication::translate("UpgradeSession", source);
}

} // namespace

AttachCommand::AttachCommand(bool json, Console &console, const QString &logPath, const QString &lockPath,
                             QObject *parent)
    : QObject(parent)
    , m_json(json)
    , m_console(console)
    , m_logPath(logPath)
    , m_lockPath(lockPath)
{
    m_lockPoll.setInterval(200);
    connect(&m_lockPoll, &QTimer::timeout, this, [this] {
        // m_lockWait is started in awaitLockRelease, so the cap counts from the outcome: if
        // returnWaitMs() gave 40000, polling stops after 50000 ms even while the lock is still
        // held.
        if (!lockHeld() || m_lockWait.elapsed() > UpgradeSession::returnWaitMs() + 10000)
            finish();
    });
    // The start time is stored as UTC ISO text so that takeVerdict can parse it back when it
    // matches the history row.
    connect(&m_run, &FlashRun::following, this, [this](const FlashLog::Header &header) {
        m_facts.insert(QStringLiteral("device"), header.device);
        m_facts.insert(QStringLiteral("package"), header.package);
        m_facts.insert(QStringLiteral("user"), header.user);
        m_facts.insert(QStringLiteral("started"), header.time.toUTC().toString(Qt::ISODate));
        m_console.err(terminalSafe(followingText(header)));
    });
    connect(&m_run, &FlashRun::progress, this, [this](quint64 percent) {
        // The percent is clamped before narrowing to int, so a report of 250 shows as 100.
        m_console.progress(QStringLiteral("flash"), int(qMin<quint64>(percent, 100)));
    });
    // Every terminal signal goes through outcome, which ignores all but the first, so a later
    // endedWithoutOutcome cannot undo a success.
    connect(&m_run, &FlashRun::succeeded, this,
            [this] { outcome(FlowEnd::Kind::Flashed, sessionText("升级完毕!")); });
    connect(&m_run, &FlashRun::failed, this, [this] {
        outcome(FlowEnd::Kind::FlashFailed, sessionText("升级出错,请重新插拔设备,重启软件再升级!"));
    });
    // Not an outcome: the progress line is ended so that the notice does not run into it, and
    // following goes on.
    connect(&m_run, &FlashRun::deviceFinishesAlone, this, [this] {
        m_console.endProgress();
        m_console.err(sessionText("固件更新中,请等待设备自动升级....."));
    });
    // CommandFailed and UnableToRead end as failures, the latter with the log chunk itself as the
    // message. ChipSuccess counts as flashed, Updating is only a notice, and Nothing is ignored.
    connect(&m_run, &FlashRun::errorReport, this, [this](FlashOutput::ErrorKind kind, const QString &chunk) {
        switch (kind) {
        case FlashOutput::ErrorKind::CommandFailed:
            outcome(FlowEnd::Kind::FlashFailed, sessionText("升级出错,请重新插拔设备,重启软件再升级!"));
            break;
        case FlashOutput::ErrorKind::UnableToRead:
            outcome(FlowEnd::Kind::FlashFailed, chunk.trimmed());
            break;
        case FlashOutput::ErrorKind::ChipSuccess:
            outcome(FlowEnd::Kind::Flashed, sessionText("升级完毕!"));
            break;
        case FlashOutput::ErrorKind::Updating:
            m_console.endProgress();
            m_console.err(sessionText("设备更新中.....请稍候!"));
            break;
        case FlashOutput::ErrorKind::Nothing:
            break;
        }
    });
    connect(&m_run, &FlashRun::endedWithoutOutcome, this, [this] {
        outcome(FlowEnd::Kind::FlashFailed, sessionText("升级出错,请重新插拔设备,重启软件再升级!"));
    });
    connect(&m_run, &FlashRun::endedWhileDeviceFinishes, this, [this] {
        outcome(FlowEnd::Kind::FinishesAlone, sessionText("设备正在自行完成升级,请勿拔出设备,直到设备重启!"));
    });
    connect(&m_run, &FlashRun::notStarted, this, [this] {
        // The runner could not start the program: its front end tells why.
        outcome(FlowEnd::Kind::FlashNotStarted, sessionText("升级发生了错误,可能是设备没正确连接或者工具路径问题.\r"));
    });
}

// True only when the probe reports the lock as held elsewhere; any other probe result counts as no
// flash running.
bool AttachCommand::lockHeld() const
{
    return MachineLock(m_lockPath).probe().kind == MachineLock::Result::Kind::HeldElsewhere;
}

void AttachCommand::start()
{
    // A lock held by no one means no flash is running, so the command refuses with status 5.
    if (!lockHeld())
        return refuse(5, "no-flash", noFlashText());
    // The log is followed when it is this flash's: readable, and not the end of an
    // earlier flash of ours while another user's flash holds the lock.
    const FlashLog::Glance log = FlashLog::glance(m_logPath);
    // A log that is not current belongs to someone else. The first runner found supplies the user,
    // device and package. Failing that, the owner comes from the log when it exists but cannot be
    // read, and otherwise from the lock file. The command then refuses with status 6.
    if (!log.isCurrent()) {
        // The runner at work tells whose flash it is and of which device; the lock file
        // (root's where the package made it) tells nothing of them.
        QString user;
        const QVector<FlashLog::RunnerSeen> runners = FlashLog::findRunners(m_lockPath);
        if (!runners.isEmpty()) {
            user = runners.first().user;
            m_facts.insert(QStringLiteral("device"), runners.first().arguments.device);
            m_facts.insert(QStringLiteral("package"), runners.first().arguments.package);
        } else {
            // An unreadable log is the other user's.
            user = QFileInfo(log.exists && !log.readable ? m_logPath : m_lockPath).owner();
        }
        m_facts.insert(QStringLiteral("user"), user);
        return refuse(6, "lock-held", otherUserText(user));
    }
    // From here on the run's signals drive the command until outcome and finish.
    m_run.follow(m_logPath);
}

void AttachCommand::outcome(FlowEnd::Kind kind, const QString &text)
{
    // Later outcomes are dropped once one has been recorded.
    if (m_kind)
        return;
    m_kind = kind;
    m_text = text;
    m_console.endProgress();
    // The last lines are captured now, before finish stops the run.
    m_facts.insert(QStringLiteral("lastLines"), QJsonArray::fromStringList(m_run.lastLines()));
    awaitLockRelease();
}

void AttachCommand::awaitLockRelease()
{
    // The timer starts before the probe, so the poll's elapsed check measures from this moment.
    m_lockWait.start();
    // If the lock is already free, the command finishes at once and no poll starts.
    if (!lockHeld())
        return finish();
    m_lockPoll.start();
}

void AttachCommand::finish()
{
    // This guard stops a second run after a refusal (which set m_finished), a poll tick after
    // finishing, and a finish with no outcome to report.
    if (m_finished || !m_kind)
        return;
    m_finished = true;
    m_lockPoll.stop();
    m_run.stop();
    // takeVerdict may replace a successful kind with NotTaken, so the status is computed only
    // after it.
    takeVerdict();
    const int status = exitCodeOf(*m_kind);
    if (m_json) {
        QJsonObject document = m_facts;
        // A success gets a reason word and a stamp. A failure becomes an error document built from
        // the kind and text on top of the collected facts.
        if (status == 0) {
            document.insert(QStringLiteral("reason"), QLatin1String(reasonOf(*m_kind)));
            document = ConsoleFrontEnd::stamped(document);
        } else {
            document = ConsoleFrontEnd::errorDocument(FlowEnd{*m_kind, m_text}, document);
        }
        m_console.outDocument(ConsoleFrontEnd::jsonText(QJsonDocument(document)));
        // In JSON mode the message still goes to standard error, so standard output carries only
        // the document.
        m_console.err(terminalSafe(m_text.trimmed()));
    } else if (status == 0) {
        m_console.out(terminalSafe(m_text.trimmed()));
    } else {
        m_console.err(terminalSafe(m_text.trimmed()));
    }
    emit finished(status);
}

// The program said done; whether the firmware took, its front end told once the device was
// back: in the history row beside the log, which that front end has ended by now.
void AttachCommand::takeVerdict()
{
    // Only a zero status can be overturned; failures keep their own kind.
    if (exitCodeOf(*m_kind) != 0)
        return;
    // The history database is looked for in the same folder as the log.
    const QString path = QFileInfo(m_logPath).dir().filePath(QStringLiteral("history.db"));
    if (!QFileInfo::exists(path))
        return;
    FlashHistory history(path);
    const QVector<FlashHistory::Entry> newest = history.rows(1);
    if (newest.isEmpty())
        return;
    const FlashHistory::Entry &row = newest.last();
    // If following never fired, started is invalid and the time test below is skipped.
    const QDateTime started = QDateTime::fromString(m_facts.value(QStringLiteral("started")).toString(), Qt::ISODate);
    // This flash's row: its package, begun before its runner's log.
    if (row.packagePath != m_facts.value(QStringLiteral("package")).toString() || row.outcome != FlashOutcome::NotTaken
        || (started.isValid() && row.startTime.isValid() && row.startTime > started.addSecs(5)))
        return;
    // The row matches when it has the same package, its outcome is NotTaken, and it began no more
    // than 5 s after the log header. For example, with a header at 12:00:00, a row at 12:00:04
    // matches and one at 12:00:06 does not.
    m_kind = FlowEnd::Kind::NotTaken;
    m_text = UpgradeSession::verdictText(FlashOutcome::NotTaken, row.versionBefore, row.versionExpected, row.versionAfter);
}

// Sets m_finished, so a later finish does nothing. The error object's code is the exit status
// itself.
void AttachCommand::refuse(int status, const char *reason, const QString &text)
{
    m_finished = true;
    if (m_json) {
        QJsonObject document = m_facts;
        document.insert(QStringLiteral("error"),
                        QJsonObject{{QStringLiteral("code"), status},
                                    {QStringLiteral("reason"), QLatin1String(reason)},
                                    {QStringLiteral("message"), text}});
        m_console.outDocument(ConsoleFrontEnd::jsonText(QJsonDocument(ConsoleFrontEnd::stamped(document))));
    }
    m_console.err(QStringLiteral("kestrelup-cli: ") + terminalSafe(text));
    // Emitted from the event loop after start has returned, so the caller is never signalled from
    // inside start.
    QTimer::singleShot(0, this, [this, status] { emit finished(status); });
}

QString AttachCommand::noFlashText()
{
    return tr("本机上没有正在进行的升级.");
}

QString AttachCommand::otherUserText(const QString &user)
{
    // An unknown user is shown as "?".
    return tr("本机上用户 %1 正在升级设备; 这个用户读不到它的升级日志.").arg(user.isEmpty() ? QStringLiteral("?") : user);
}

QString AttachCommand::followingText(const FlashLog::Header &header)
{
    // Shown in local time, while m_facts keeps the start time in UTC.
    return tr("正在进行的升级: %1, 固件 %2 (用户 %3, %4 开始)")
        .arg(header.device, header.package, header.user,
             header.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}
