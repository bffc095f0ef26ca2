#include "cli/CliCommands.h"

#include "cli/Console.h"
#include "cli/ConsoleFrontEnd.h"
#include "history/FlashHistory.h"
#include "history/HistoryFormat.h"

#include <QFileInfo>
#include <QJsonDocument>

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
