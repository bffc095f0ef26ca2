/*
 * Builds the read-only flash history table from the history file at path. The constructor first
 * checks that the file exists, then opens FlashHistory. When the file cannot be read, or was moved
 * aside as damaged, it puts a notice above the table. It then reverses the stored rows and passes
 * them to showRows. notice() reads that label back, and outcomeText turns each outcome into text
 * in the window's language.
 */
#include "app/HistoryDialog.h"

#include "ui_HistoryDialog.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QTableWidgetItem>

#include <algorithm>

HistoryDialog::HistoryDialog(const QString &path, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::HistoryDialog)
{
    ui->setupUi(this);
    ui->tableWidget->horizontalHeader()->setStretchLastSection(true);
    ui->label_notice->hide();

    // Opening creates a missing file: a machine that never flashed has nothing to show.
    if (!QFileInfo::exists(path)) {
        // A missing file gives an empty table with no notice; FlashHistory is never constructed,
        // so nothing is created.
        showRows({});
        return;
    }
    FlashHistory history(path);
    QString notice;
    // A history written by a newer program and any other open failure get different notices. An
    // open history with a set-aside path was damaged and has been started afresh.
    if (!history.isOpen())
        notice = history.isNewer() ? tr("历史记录由更新版本的程序写入,无法读取: %1").arg(path)
                                   : tr("无法读取历史记录: %1").arg(history.failure());
    else if (!history.setAsidePath().isEmpty())
        notice = tr("历史记录已损坏,已移到 %1,新的历史记录从现在开始.").arg(history.setAsidePath());
    if (!notice.isEmpty()) {
        ui->label_notice->setText(notice);
        ui->label_notice->show();
    }
    QVector<FlashHistory::Entry> rows = history.isOpen() ? history.rows() : QVector<FlashHistory::Entry>();
    // showRows expects newest first, so the order the history returns is reversed.
    std::reverse(rows.begin(), rows.end());
    showRows(rows);
}

HistoryDialog::~HistoryDialog()
{
    delete ui;
}

QString HistoryDialog::notice() const
{
    // The label is hidden unless the constructor set a notice, so hidden means there is nothing to
    // say.
    return ui->label_notice->isHidden() ? QString() : ui->label_notice->text();
}

QString HistoryDialog::outcomeText(FlashOutcome outcome)
{
    switch (outcome) {
    case FlashOutcome::Running: return tr("进行中");
    case FlashOutcome::Confirmed: return tr("已确认");
    case FlashOutcome::NotTaken: return tr("未生效");
    case FlashOutcome::Unconfirmed: return tr("未确认");
    case FlashOutcome::Different: return tr("版本不符");
    case FlashOutcome::Failed: return tr("失败");
    case FlashOutcome::Interrupted: return tr("中断");
    }
    // Reached only by a value that none of the cases names; it shows the untranslated name.
    return flashOutcomeName(outcome);
}

void HistoryDialog::showRows(const QVector<FlashHistory::Entry> &newestFirst)
{
    QTableWidget *table = ui->tableWidget;
    table->setRowCount(newestFirst.size());
    for (int row = 0; row < newestFirst.size(); ++row) {
        const FlashHistory::Entry &entry = newestFirst.at(row);
        // What the device reported afterwards, else what the flash was to bring.
        const QString to = entry.versionAfter.isEmpty() ? entry.versionExpected : entry.versionAfter;
        // The initialiser order must follow the Column enum (Time, Device, From, To, Outcome,
        // Package), because cells are placed by index.
        const QString cells[ColumnCount] = {
            entry.startTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
            entry.device,
            entry.versionBefore,
            to,
            outcomeText(entry.outcome),
            QFileInfo(entry.packagePath).fileName(),
        };
        for (int column = 0; column < ColumnCount; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            // Cells can be selected and copied but not edited.
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            table->setItem(row, column, item);
        }
        // The whole path, and why a failed flash failed, on hovering.
        table->item(row, Package)->setToolTip(entry.packagePath);
        if (!entry.reason.isEmpty())
            table->item(row, Outcome)->setToolTip(entry.reason);
    }
    // Runs once after all rows are filled, so each width fits the longest cell.
    table->resizeColumnsToContents();
}
