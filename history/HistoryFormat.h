#pragma once

#include "history/FlashHistory.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

// The history as kestrelup-cli prints it.

// {"history": [{"time", "device", "model", "from", "expected", "now", "package", "size",
// "sha256", "source", "outcome", "seconds", "reason"}, ...]}, rows in the order given. "time"
// is the start in ISO 8601 UTC; "size" and "seconds" are null when not known.
QJsonObject historyJson(const QVector<FlashHistory::Entry> &rows);

// One line per row under a header, columns aligned for a terminal (East Asian wide
// characters count two columns); the package by its file name, the SHA-256 by its first
// 12 digits. Ends with a newline; only the header when there are no rows.
QString historyTable(const QVector<FlashHistory::Entry> &rows);
