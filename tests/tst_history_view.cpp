// The flash history where a person reads it: the window's history view on a seeded
// database, and kestrelup-cli's history when the database cannot be read.
#include "app/HistoryDialog.h"
#include "history/FlashHistory.h"

#include <QApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

namespace {

// Builds an entry whose model repeats the device name and whose package lives at
// /data/download/<device>/<package> with a fixed size of 4096. The rows below expect the view to
// show only the file name, e.g. DAC_v1.05.bin out of /data/download/DAC/DAC_v1.05.bin.
FlashHistory::Entry flash(const QString &device, const QString &from, const QString &expected, const QString &package,
                          const QDateTime &start)
{
    FlashHistory::Entry entry;
    entry.startTime = start;
    entry.device = device;
    entry.model = device;
    entry.versionBefore = from;
    entry.versionExpected = expected;
    entry.packagePath = QStringLiteral("/data/download/%1/%2").arg(device, package);
    entry.packageSize = 4096;
    return entry;
}

// Reads the text of every column of one row, in column order. It dereferences each item, so the
// dialog must have put an item in every cell, including empty ones such as a missing expected
// version.
QStringList rowOf(const QTableWidget *table, int row)
{
    QStringList cells;
    for (int column = 0; column < table->columnCount(); ++column)
        cells << table->item(row, column)->text();
    return cells;
}

// Marks the file as written by a build with a later schema.
void makeNewer(const QString &path)
{
    {
        // A named connection keeps this away from any default connection. The inner scope destroys
        // db and query before removeDatabase, which Qt requires for a connection that is no longer
        // in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // Writes one past the current schema, e.g. 4 when schemaVersion() is 3. A failing QVERIFY
        // here only returns from this helper, not from the calling test.
        QVERIFY(query.exec(QStringLiteral("PRAGMA user_version = %1").arg(FlashHistory::schemaVersion() + 1)));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));
}

} // namespace

class TestHistoryView : public QObject
{
    Q_OBJECT

private slots:
    void newestFirst();
    void unreadableHistoryTellsWhy_data();
    void unreadableHistoryTellsWhy();
};

void TestHistoryView::newestFirst()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.db"));
    // One fixed UTC start, with the entries below a day apart, so the expected order depends only
    // on start time.
    const QDateTime day(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
    {
        // Scoped so the history is closed before the dialog opens the same file.
        FlashHistory history(path);
        QVERIFY(history.isOpen());
        // begin returns the id that finish needs to close that entry.
        const qint64 first = history.begin(flash(QStringLiteral("DAC"), QStringLiteral("1.04"), QStringLiteral("1.05"),
                                                 QStringLiteral("DAC_v1.05.bin"), day));
        QVERIFY(history.finish(first, FlashOutcome::Confirmed, QStringLiteral("1.05")));
        const qint64 second = history.begin(flash(QStringLiteral("BTDAC"), QStringLiteral("2.00"), QString(),
                                                  QStringLiteral("BTDAC_v2.01.bin"), day.addDays(1)));
        // A failure carries no reported version, but it does carry the reason the tooltip shows
        // later.
        QVERIFY(history.finish(second, FlashOutcome::Failed, QString(), QStringLiteral("flash-failed: no answer")));
        // Still running: nothing came back yet, the release's version is what it brings.
        QVERIFY(history.begin(flash(QStringLiteral("DAC"), QStringLiteral("1.05"), QStringLiteral("1.06"),
                                    QStringLiteral("DAC_v1.06.bin"), day.addDays(2))));
    }

    // The dialog reads the file on construction; the table is found by its object name.
    HistoryDialog dialog(path);
    auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QVERIFY(table);
    QCOMPARE(table->columnCount(), int(HistoryDialog::ColumnCount));
    QCOMPARE(table->rowCount(), 3);
    // The dialog shows start times in local time in this format, so the expectations are converted
    // the same way rather than hard-coding UTC text.
    const auto local = [](const QDateTime &time) {
        return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    };
    // Newest first: day+2, day+1, day. With no translator installed the outcomes are the
    // untranslated source strings, and the empty expected version shows as an empty cell.
    QCOMPARE(rowOf(table, 0), (QStringList{local(day.addDays(2)), "DAC", "1.05", "1.06", "进行中", "DAC_v1.06.bin"}));
    QCOMPARE(rowOf(table, 1), (QStringList{local(day.addDays(1)), "BTDAC", "2.00", "", "失败", "BTDAC_v2.01.bin"}));
    QCOMPARE(rowOf(table, 2), (QStringList{local(day), "DAC", "1.04", "1.05", "已确认", "DAC_v1.05.bin"}));
    // Why a flash failed is one hover away.
    QCOMPARE(table->item(1, HistoryDialog::Outcome)->toolTip(), QStringLiteral("flash-failed: no answer"));
    // A readable database leaves the notice empty.
    QVERIFY(dialog.notice().isEmpty());

    // The outcome speaks the window's language.
    QTranslator english;
    // The catalog comes from the embedded resources; this fails if it was not compiled in.
    QVERIFY(english.load(QStringLiteral(":/lang_English.qm")));
    // Installed only while the second dialog is built, so the dialog must translate its outcomes
    // at construction. Removing it afterwards keeps other tests on the source strings.
    QCoreApplication::installTranslator(&english);
    HistoryDialog translated(path);
    QCoreApplication::removeTranslator(&english);
    auto *englishTable = translated.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
    QCOMPARE(englishTable->item(0, HistoryDialog::Outcome)->text(), QStringLiteral("Running"));
    QCOMPARE(englishTable->item(1, HistoryDialog::Outcome)->text(), QStringLiteral("Failed"));
    QCOMPARE(englishTable->item(2, HistoryDialog::Outcome)->text(), QStringLiteral("Confirmed"));
}

void TestHistoryView::unreadableHistoryTellsWhy_data()
{
    // Each row names how the file is prepared and the start of the notice the dialog must show for
    // it.
    QTest::addColumn<QString>("state");  // of the file before the view opens
    QTest::addColumn<QString>("notice");  // its start

    // No file at all is not an error, so there is no notice.
    QTest::newRow("never flashed") << "missing" << "";
    QTest::newRow("written by a newer build") << "newer" << "历史记录由更新版本的程序写入";
    // Only the start is compared, because the notice goes on to name where the file was moved.
    QTest::newRow("damaged, set aside") << "damaged" << "历史记录已损坏,已移到 ";
}

void TestHistoryView::unreadableHistoryTellsWhy()
{
    QFETCH(QString, state);
    QFETCH(QString, notice);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.db"));
    // A real entry is written first so the file is a valid history, then its schema version is
    // bumped. FlashHistory itself must then refuse it and report it as newer.
    if (state == QLatin1String("newer")) {
        {
            FlashHistory history(path);
            QVERIFY(history.begin(flash(QStringLiteral("DAC"), QStringLiteral("1.04"), QString(),
                                        QStringLiteral("DAC.bin"), QDateTime::currentDateTimeUtc())));
        }
        makeNewer(path);
        FlashHistory newer(path);
        QVERIFY(!newer.isOpen());
        QVERIFY(newer.isNewer());
        QVERIFY2(newer.failure().contains(QLatin1String("newer")), qPrintable(newer.failure()));
    } else if (state == QLatin1String("damaged")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 8192 bytes of 'x' with no database header, so opening it as SQLite fails.
        file.write(QByteArray(8192, 'x'));
    }

    HistoryDialog dialog(path);
    // An empty expected notice means the dialog's notice must be empty too; otherwise it must
    // start with the expected text. The actual notice is printed on failure.
    QVERIFY2(notice.isEmpty() ? dialog.notice().isEmpty() : dialog.notice().startsWith(notice), qPrintable(dialog.notice()));
    // Whatever the state, nothing readable means an empty table.
    QCOMPARE(dialog.findChild<QTableWidget *>(QStringLiteral("tableWidget"))->rowCount(), 0);
    // The view never makes a history of its own.
    QCOMPARE(QFile::exists(path), state != QLatin1String("missing"));
}

QTEST_MAIN(TestHistoryView)
#include "tst_history_view.moc"
