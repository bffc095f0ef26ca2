#include "cli/CliCommands.h"

#include "cli/Console.h"
#include "cli/ConsoleFrontEnd.h"
#include "history/FlashHistory.h"
#include "history/HistoryFormat.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace CliCommands {

int refuse(const QStringList &arguments, const CommandLine &line, Console &console)
{
    const FlowEnd usage{FlowEnd::Kind::Usage, QStringLiteral("kestrelup-cli: ") + line.error};
    // A script that asked for JSON gets it even when the rest was not understood.
    if (arguments.contains(QStringLiteral("--json")))
        console.outDocument(ConsoleFrontEnd::jsonText(QJsonDocument(ConsoleFrontEnd::errorDocument(usage))));
    console.err(usage.detail + QLatin1Char('\n') + CommandLine::tryHelpText());
    return 2;
}

int history(const CommandLine &line, Console &console)
{
    // A machine that never flashed has an empty history.
    QVector<FlashHistory::Entry> rows;
    if (QFileInfo::exists(FlashHistory::defaultPath())) {
        FlashHistory history;
        // An empty table would read as "never flashed": a history that cannot be read
        // says so, and why.
        QString problem;
        if (!history.isOpen())
            problem = history.failure();
        else if (!history.setAsidePath().isEmpty())
            problem = QStringLiteral("the history was damaged (%1) and set aside as %2; a new one was started")
                          .arg(history.setAsideReason(), history.setAsidePath());
        if (!problem.isEmpty()) {
            // Not a flow of the session: its own reason word, the exit of any failure.
            const QJsonObject error{{QStringLiteral("code"), 1},
                                    {QStringLiteral("reason"), QStringLiteral("history-unreadable")},
                                    {QStringLiteral("message"), problem}};
            if (line.json)
                console.outDocument(ConsoleFrontEnd::jsonText(
                    QJsonDocument(ConsoleFrontEnd::stamped(QJsonObject{{QStringLiteral("error"), error}}))));
            console.err(QStringLiteral("kestrelup-cli: ") + problem);
            return 1;
        }
        rows = history.rows(line.limit);
    }
    if (line.json) {
        console.outDocument(ConsoleFrontEnd::jsonText(QJsonDocument(ConsoleFrontEnd::stamped(historyJson(rows)))));
    } else {
        QString table = historyTable(rows);
        table.chop(1);  // out() ends the last line
        console.out(table);
    }
    return 0;
}

void programVersion(const QString &version, bool json, Console &console)
{
    if (json)
        console.outDocument(ConsoleFrontEnd::jsonText(QJsonDocument(ConsoleFrontEnd::stamped(
            {{QStringLiteral("program"), QStringLiteral("kestrelup-cli")}, {QStringLiteral("version"), version}}))));
    else
        console.out(QStringLiteral("kestrelup-cli ") + version);
}

} // namespace CliCommands
