#pragma once

#include "history/FlashHistory.h"

#include <QDialog>
#include <QVector>

namespace Ui {
class HistoryDialog;
}

// The flash history as the window shows it: one row per flash, newest first (time,
// device, from, to, outcome, package). It reads the database once, as it opens, and
// never creates or changes it; a history that cannot be read says why above the table.
class HistoryDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HistoryDialog(const QString &path = FlashHistory::defaultPath(), QWidget *parent = nullptr);
    ~HistoryDialog() override;

    enum Column { Time, Device, From, To, Outcome, Package, ColumnCount };
    // The rows as shown, newest first.
    void showRows(const QVector<FlashHistory::Entry> &newestFirst);
    // What the line above the table says; empty when the rows are all there is to say.
    QString notice() const;
    // An outcome in the window's language (the database and the terminal keep its name).
    static QString outcomeText(FlashOutcome outcome);

private:
    Ui::HistoryDialog *ui;
};
