/*
 * Renders history rows either as a JSON object or as a terminal table. The table is built in two
 * passes: the first collects every cell and makes it a single line, the second pads each column to
 * its widest cell. Small helpers turn an invalid time into empty text and a negative duration into
 * null or an empty cell, so that unknown values stay visibly unknown.
 */
#include "history/HistoryFormat.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>

#include <cmath>

namespace {

// An invalid time gives an empty string rather than a made-up date. A valid time is converted to
// UTC before it is formatted.
QString utcText(const QDateTime &time)
{
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

QJsonValue seconds(qint64 durationMs)
{
    if (durationMs < 0)
        return QJsonValue(QJsonValue::Null);
    // Rounds to a tenth of a second: 12345 ms becomes 123.45, which rounds to 123, giving 12.3.
    // 12350 ms gives 12.4.
    return std::round(double(durationMs) / 100.0) / 10.0;
}

QString secondsText(qint64 durationMs)
{
    // The table's form of the duration, with one decimal: 61500 ms gives "61.5", and -1 gives an
    // empty cell.
    return durationMs < 0 ? QString() : QString::number(double(durationMs) / 1000.0, 'f', 1);
}

// Columns a terminal gives the text: wide and full-width characters take two.
int displayWidth(const QString &text)
{
    int width = 0;
    // toUcs4 counts a character outside the Basic Multilingual Plane once rather than as two
    // UTF-16 halves. Only the listed ranges count as two columns, so combining marks are still
    // counted as one.
    for (const uint c : text.toUcs4()) {
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
                          || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
                          || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6)
                          || (c >= 0x20000 && c <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

// A cell is one line: a reason or a name with a line break would tear the table.
QString oneLine(const QString &text)
{
    QString line = text;
    // Each newline, carriage return or tab becomes exactly one space, so the cell's width as
    // measured matches its width as printed.
    for (QChar &c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return line;
}

} // namespace

QJsonObject historyJson(const QVector<FlashHistory::Entry> &rows)
{
    QJsonArray list;
    for (const FlashHistory::Entry &row : rows) {
        QJsonObject item;
        item.insert(QStringLiteral("time"), utcText(row.startTime));
        item.insert(QStringLiteral("device"), row.device);
        item.insert(QStringLiteral("model"), row.model);
        item.insert(QStringLiteral("from"), row.versionBefore);
        item.insert(QStringLiteral("expected"), row.versionExpected);
        item.insert(QStringLiteral("now"), row.versionAfter);
        item.insert(QStringLiteral("package"), row.packagePath);
        // An unknown size, -1, becomes null. Known sizes go out as JSON numbers, which are
        // doubles.
        item.insert(QStringLiteral("size"), row.packageSize < 0 ? QJsonValue(QJsonValue::Null)
                                                                : QJsonValue(double(row.packageSize)));
        item.insert(QStringLiteral("sha256"), row.sha256);
        item.insert(QStringLiteral("source"), flashSourceName(row.source));
        item.insert(QStringLiteral("outcome"), flashOutcomeName(row.outcome));
        item.insert(QStringLiteral("seconds"), seconds(row.durationMs));
        item.insert(QStringLiteral("reason"), row.reason);
        list.append(item);
    }
    return QJsonObject{{QStringLiteral("history"), list}};
}

QString historyTable(const QVector<FlashHistory::Entry> &rows)
{
    QVector<QStringList> lines;
    // The header row is lines[0] and fixes the column count at 11. Every data row must list its
    // cells in the same order.
    lines.append({QStringLiteral("TIME (UTC)"), QStringLiteral("DEVICE"), QStringLiteral("FROM"),
                  QStringLiteral("EXPECTED"), QStringLiteral("NOW"), QStringLiteral("SOURCE"), QStringLiteral("OUTCOME"),
                  QStringLiteral("SECONDS"), QStringLiteral("PACKAGE"), QStringLiteral("SHA-256"),
                  QStringLiteral("REASON")});
    for (const FlashHistory::Entry &row : rows) {
        lines.append({utcText(row.startTime), row.device, row.versionBefore, row.versionExpected, row.versionAfter,
                      flashSourceName(row.source), flashOutcomeName(row.outcome), secondsText(row.durationMs),
                      QFileInfo(row.packagePath).fileName(), row.sha256.left(12), row.reason});
    }
    // Calling first() is always valid here, because the header row is appended before any data
    // row.
    const int columnCount = lines.first().size();
    QVector<int> widths(columnCount, 0);
    for (QStringList &line : lines) {
        for (int column = 0; column < columnCount; ++column) {
            // Cells are made single-line before they are measured, so the widths are those of the
            // printed text.
            line[column] = oneLine(line.at(column));
            widths[column] = qMax(widths.at(column), displayWidth(line.at(column)));
        }
    }

    QString table;
    for (const QStringList &line : lines) {
        QString text;
        for (int column = 0; column < columnCount; ++column) {
            const QString &cell = line.at(column);
            text += cell;
            if (column + 1 < columnCount)
                text += QString(widths.at(column) - displayWidth(cell) + 2, QLatin1Char(' '));
        }
        // The last column is not padded; an empty reason leaves no trailing blanks.
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        table += text + QLatin1Char('\n');
    }
    return table;
}
