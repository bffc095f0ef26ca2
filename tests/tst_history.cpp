// setting/history.db: the record of every flash, its outcomes and its printed forms.
#include "history/FlashHistory.h"
#include "history/HistoryFormat.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

// Registers the enums so that QTest columns and QFETCH can carry them.
Q_DECLARE_METATYPE(FlashOutcome)
Q_DECLARE_METATYPE(FlashSource)

class TestFlashHistory : public QObject
{
    Q_OBJECT

private slots:
    void normalizedVersions_data();
    void normalizedVersions();
    void classification_data();
    void classification();
    void settledLater_data();
    void settledLater();
    void flashes_data();
    void flashes();
    void endsOnce();
    void settlesOnlyTheSameDevice();
    void newestRowsOldestFirst();
    void durationsOfFinishedFlashes();
    void printedForms();
    void writersAtOnceLoseNothing();
    void unusableFileSetAside_data();
    void unusableFileSetAside();
};

namespace {

// Marks a device that did not come back; after() turns it into an empty optional.
const QString NotBack = QStringLiteral("<not back>");

// Every other text, an empty or blank one included, becomes a reported version.
std::optional<QString> after(const QString &text)
{
    return text == NotBack ? std::nullopt : std::optional<QString>(text);
}

// Builds a flash of the DAC with serial SN-1. setPackage takes the file's path, size and digests,
// which flashes() checks against the written image.
FlashHistory::Entry dacFlash(const QString &package, FlashSource source, const QString &before, const QString &expected)
{
    FlashHistory::Entry entry;
    // The display text of the listed DAC.
    entry.device = QStringLiteral("DAC(0x32BB/0x0004,0xFF32,0x0003)");
    entry.model = QStringLiteral("DAC");
    entry.vendorId = 0x32BB;
    entry.productId = 0x0004;
    entry.serial = QStringLiteral("SN-1");
    entry.versionBefore = before;
    entry.versionExpected = expected;
    entry.source = source;
    entry.setPackage(VerifiedPackage::readFile(package));
    return entry;
}

// Writes the package into dir and returns its path, or an empty path when the open fails or the
// write comes up short.
QString writePackage(const QTemporaryDir &dir, const QByteArray &contents)
{
    const QString path = dir.filePath(QStringLiteral("DAC_v2.00.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return QString();
    return path;
}

// A child writing `count` flashes tagged with its name, while the test writes its own.
int writeFlashes(const QString &path, int count, const QString &tag)
{
    // Each writer process opens the history on its own.
    FlashHistory history(path);
    // Exit code 2 means the history did not open; 1 means a begin or finish failed; 0 means every
    // flash was written.
    if (!history.isOpen())
        return 2;
    for (int i = 0; i < count; ++i) {
        FlashHistory::Entry entry;
        entry.device = tag;
        // A distinct serial per flash lets the reader count each one of them.
        entry.serial = QString::number(i);
        const qint64 id = history.begin(entry);
        // begin returns an id above zero on success, which is how a failure is recognised here.
        if (id <= 0 || !history.finish(id, FlashOutcome::Confirmed, QStringLiteral("2.00")))
            return 1;
    }
    return 0;
}

} // namespace

void TestFlashHistory::normalizedVersions_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("plain") << "1.05" << "1.05";
    // Blanks and line ends around the text are trimmed, and a single leading V is dropped in
    // either case.
    QTest::newRow("upper V and blanks") << " V1.05\r\n" << "1.05";
    QTest::newRow("lower v") << "v2.00" << "2.00";
    // Only one V is dropped, so "VV1" keeps its second V.
    QTest::newRow("only one V dropped") << "VV1" << "V1";
    // A V inside the text is kept.
    QTest::newRow("V inside kept") << "1.0V" << "1.0V";
    QTest::newRow("empty") << "  " << "";
}

void TestFlashHistory::normalizedVersions()
{
    QFETCH(QString, version);
    QFETCH(QString, normalized);
    QCOMPARE(normalizedVersion(version), normalized);
}

void TestFlashHistory::classification_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("now");
    QTest::addColumn<FlashOutcome>("outcome");

    // A network flash has an expected version. The normalised version now is compared with the
    // expected one first, then with the one before: equal to the expected one gives Confirmed,
    // equal to the old one gives NotTaken, and anything else gives Different.
    QTest::newRow("network: the release runs") << "1.05" << "2.00" << "2.00" << FlashOutcome::Confirmed;
    QTest::newRow("network: spelt differently") << "1.05" << "2.00" << "V2.00 " << FlashOutcome::Confirmed;
    QTest::newRow("network: still the old one") << "1.05" << "2.00" << "v1.05" << FlashOutcome::NotTaken;
    QTest::newRow("network: a third version") << "1.05" << "2.00" << "1.99" << FlashOutcome::Different;
    // Because the expected version is checked first, re-flashing the running release counts as
    // Confirmed.
    QTest::newRow("network: re-flash of the running release") << "2.00" << "2.00" << "2.00" << FlashOutcome::Confirmed;
    QTest::newRow("network: before unknown, other now") << "" << "2.00" << "1.05" << FlashOutcome::Different;
    // No answer, or a blank version, leaves the flash unconfirmed.
    QTest::newRow("network: not back") << "1.05" << "2.00" << NotBack << FlashOutcome::Unconfirmed;
    QTest::newRow("network: back, version unreadable") << "1.05" << "2.00" << " " << FlashOutcome::Unconfirmed;
    // A local flash has no expected version, so any change from the version before confirms it. No
    // change, or an unknown version before, gives Different.
    QTest::newRow("local: changed") << "1.05" << "" << "1.03" << FlashOutcome::Confirmed;
    QTest::newRow("local: unchanged") << "V1.05" << "" << "1.05" << FlashOutcome::Different;
    QTest::newRow("local: before unknown") << "" << "" << "1.05" << FlashOutcome::Different;
    QTest::newRow("local: not back") << "1.05" << "" << NotBack << FlashOutcome::Unconfirmed;
}

void TestFlashHistory::classification()
{
    QFETCH(QString, before);
    QFETCH(QString, expected);
    QFETCH(QString, now);
    QFETCH(FlashOutcome, outcome);
    // Outcomes are compared through their names, so a mismatch shows as two readable words.
    QCOMPARE(flashOutcomeName(classifyFlash(before, expected, after(now))), flashOutcomeName(outcome));
}

void TestFlashHistory::settledLater_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("now");
    QTest::addColumn<bool>("left");  // the device was seen to leave since its flash
    QTest::addColumn<FlashOutcome>("outcome");

    // Seen at first sight, never seen to leave: only a version that proves the flash settles it.
    QTest::newRow("network, old version, never left") << "1.05" << "2.00" << "1.05" << false << FlashOutcome::Unconfirmed;
    // Once the device has been seen to leave, an old version proves the flash was not taken.
    QTest::newRow("network, old version, left") << "1.05" << "2.00" << "V1.05" << true << FlashOutcome::NotTaken;
    QTest::newRow("network, release, never left") << "1.05" << "2.00" << "2.00" << false << FlashOutcome::Confirmed;
    QTest::newRow("network, third version, never left") << "1.05" << "2.00" << "1.99" << false << FlashOutcome::Different;
    // A local flash that shows the same version and was never seen to leave cannot be settled yet.
    QTest::newRow("local, same version, never left") << "1.05" << "" << "1.05" << false << FlashOutcome::Unconfirmed;
    // After the device has left, the same version means the local flash changed nothing.
    QTest::newRow("local, same version, left") << "1.05" << "" << "1.05" << true << FlashOutcome::Different;
    QTest::newRow("local, new version, never left") << "1.05" << "" << "1.07" << false << FlashOutcome::Confirmed;
}

void TestFlashHistory::settledLater()
{
    QFETCH(QString, before);
    QFETCH(QString, expected);
    QFETCH(QString, now);
    QFETCH(bool, left);
    QFETCH(FlashOutcome, outcome);
    QCOMPARE(flashOutcomeName(classifySeen(before, expected, now, left)), flashOutcomeName(outcome));

    // The history settles a row by the same rule, and leaves it unconfirmed when it must.
    QTemporaryDir dir;
    FlashHistory history(dir.filePath(QStringLiteral("history.db")));
    FlashHistory::Entry flash;
    flash.model = QStringLiteral("DAC");
    flash.versionBefore = before;
    flash.versionExpected = expected;
    // settle works only on an unconfirmed row, so the row is begun and then finished as
    // Unconfirmed first.
    const qint64 id = history.begin(flash);
    QVERIFY(history.finish(id, FlashOutcome::Unconfirmed));
    const std::optional<FlashHistory::Entry> settled = history.settle(id, now, left);
    // settle returns the row only when it changed the outcome; otherwise the row stays
    // Unconfirmed.
    QCOMPARE(settled.has_value(), outcome != FlashOutcome::Unconfirmed);
    QCOMPARE(flashOutcomeName(history.entry(id)->outcome), flashOutcomeName(outcome));
}

void TestFlashHistory::flashes_data()
{
    QTest::addColumn<FlashSource>("source");
    QTest::addColumn<QString>("expected");
    // How the flashing program ended: "done", "failed", or "cut" (the tool itself ended).
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("backWith");   // what the device reported after "done"
    QTest::addColumn<QString>("seenLater");  // what it reported when seen again; empty: never
    QTest::addColumn<FlashOutcome>("outcome");
    // The versionAfter expected in the stored row.
    QTest::addColumn<QString>("now");
    // Whether the row is expected to carry an end time and a duration.
    QTest::addColumn<bool>("ended");

    const FlashSource net = FlashSource::Network;
    QTest::newRow("success") << net << "2.00" << "done" << "2.00" << "" << FlashOutcome::Confirmed << "2.00" << true;
    QTest::newRow("not taken") << net << "2.00" << "done" << "1.05" << "" << FlashOutcome::NotTaken << "1.05" << true;
    QTest::newRow("local file") << FlashSource::Local << "" << "done" << "1.07" << "" << FlashOutcome::Confirmed << "1.07"
                                << true;
    QTest::newRow("failure") << net << "2.00" << "failed" << "" << "" << FlashOutcome::Failed << "" << true;
    QTest::newRow("cut off") << net << "2.00" << "cut" << "" << "" << FlashOutcome::Interrupted << "" << false;
    QTest::newRow("not back") << net << "2.00" << "done" << NotBack << "" << FlashOutcome::Unconfirmed << "" << true;
    QTest::newRow("not back, then seen") << net << "2.00" << "done" << NotBack << "V2.00" << FlashOutcome::Confirmed
                                         << "V2.00" << true;
    QTest::newRow("not back, then seen unchanged") << net << "2.00" << "done" << NotBack << "1.05"
                                                   << FlashOutcome::NotTaken << "1.05" << true;
}

void TestFlashHistory::flashes()
{
    QFETCH(FlashSource, source);
    QFETCH(QString, expected);
    QFETCH(QString, end);
    QFETCH(QString, backWith);
    QFETCH(QString, seenLater);
    QFETCH(FlashOutcome, outcome);
    QFETCH(QString, now);
    QFETCH(bool, ended);

    QTemporaryDir dir;
    // 70000 bytes of 'f'; the row's size and both digests must match this image.
    const QByteArray image(70000, 'f');
    const QString package = writePackage(dir, image);
    // The setting folder does not exist yet, and isOpen below shows that the history makes it.
    const QString path = dir.filePath(QStringLiteral("setting/history.db"));
    const FlashHistory::Entry flash = dacFlash(package, source, QStringLiteral("1.05"), expected);
    {
        // The front end that flashes; "cut" leaves its row running.
        FlashHistory history(path);
        QVERIFY(history.isOpen());
        // begin gives a positive id, and the row starts as Running.
        const qint64 id = history.begin(flash);
        QVERIFY(id > 0);
        QCOMPARE(history.entry(id)->outcome, FlashOutcome::Running);
        if (end == QLatin1String("failed"))
            QVERIFY(history.finish(id, FlashOutcome::Failed, QString(), QStringLiteral("write page failed")));
        else if (end == QLatin1String("done"))
            QVERIFY(history.finish(id, classifyFlash(flash.versionBefore, expected, after(backWith)),
                                   after(backWith).value_or(QString())));
    }
    {
        // The next start, with the flash lock free.
        FlashHistory history(path);
        // markInterrupted returns the rows still running, and only "cut" left one.
        QCOMPARE(history.markInterrupted().size(), end == QLatin1String("cut") ? 1 : 0);
        if (!seenLater.isEmpty())
            QVERIFY(history.settleDevice(flash.model, flash.vendorId, flash.productId, flash.serial, seenLater, true));
    }

    // A third open reads what the first two wrote and closed, so every result must be on disk.
    FlashHistory history(path);
    const QVector<FlashHistory::Entry> rows = history.rows();
    QCOMPARE(rows.size(), 1);
    const FlashHistory::Entry &row = rows.first();
    QCOMPARE(flashOutcomeName(row.outcome), flashOutcomeName(outcome));
    QCOMPARE(row.versionAfter, now);
    QCOMPARE(row.versionBefore, QStringLiteral("1.05"));
    QCOMPARE(row.versionExpected, expected);
    QCOMPARE(flashSourceName(row.source), flashSourceName(source));
    QCOMPARE(row.device, flash.device);
    QCOMPARE(row.model, flash.model);
    QCOMPARE(row.vendorId, flash.vendorId);
    QCOMPARE(row.productId, flash.productId);
    QCOMPARE(row.serial, flash.serial);
    QCOMPARE(row.packagePath, package);
    QCOMPARE(row.packageSize, qint64(image.size()));
    QCOMPARE(row.sha256, QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(row.md5, QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex()));
    // Start times are kept in UTC and fall within a minute of now.
    QCOMPARE(row.startTime.timeSpec(), Qt::UTC);
    QVERIFY(qAbs(row.startTime.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    // A row with no end has an invalid end time and a negative duration.
    QCOMPARE(row.endTime.isValid(), ended);
    QCOMPARE(row.durationMs >= 0, ended);
    if (ended)
        QVERIFY(row.endTime >= row.startTime);
    // A reason is stored only for failures and interruptions. markInterrupted was given no reason
    // here, so it writes one of its own.
    QCOMPARE(row.reason.isEmpty(), outcome != FlashOutcome::Failed && outcome != FlashOutcome::Interrupted);
}

void TestFlashHistory::endsOnce()
{
    QTemporaryDir dir;
    FlashHistory history(dir.filePath(QStringLiteral("history.db")));
    // A default entry is accepted and gets an id.
    const qint64 done = history.begin(FlashHistory::Entry());
    // Running is not an outcome a flash can finish with.
    QVERIFY(!history.finish(done, FlashOutcome::Running));
    QVERIFY(history.finish(done, FlashOutcome::Failed, QString(), QStringLiteral("no device")));
    // A late second outcome must not overwrite the first.
    QVERIFY(!history.finish(done, FlashOutcome::Confirmed, QStringLiteral("2.00")));
    // An id that no row has is refused.
    QVERIFY(!history.finish(done + 100, FlashOutcome::Failed));
    // Only unconfirmed rows are settled.
    QVERIFY(!history.settle(done, QStringLiteral("2.00"), true));

    const qint64 cut = history.begin(FlashHistory::Entry());
    // Only the running row is interrupted, and it takes the given reason.
    QCOMPARE(history.markInterrupted(QStringLiteral("power lost")).size(), 1);
    // An interrupted row is closed and cannot be finished afterwards.
    QVERIFY(!history.finish(cut, FlashOutcome::Confirmed));
    QCOMPARE(history.entry(cut)->reason, QStringLiteral("power lost"));
    // markInterrupted leaves the earlier failed row, its reason and its outcome as they were.
    QCOMPARE(history.entry(done)->reason, QStringLiteral("no device"));
    QCOMPARE(history.entry(done)->outcome, FlashOutcome::Failed);
}

void TestFlashHistory::settlesOnlyTheSameDevice()
{
    QTemporaryDir dir;
    FlashHistory history(dir.filePath(QStringLiteral("history.db")));
    // Begins a network flash from 1.05 to 2.00 and leaves it Unconfirmed.
    auto unconfirmed = [&](const QString &model, quint16 productId, const QString &serial) {
        FlashHistory::Entry entry;
        entry.model = model;
        entry.vendorId = 0x32BB;
        entry.productId = productId;
        entry.serial = serial;
        entry.versionBefore = QStringLiteral("1.05");
        entry.versionExpected = QStringLiteral("2.00");
        const qint64 id = history.begin(entry);
        history.finish(id, FlashOutcome::Unconfirmed);
        return id;
    };
    const qint64 olderA = unconfirmed(QStringLiteral("DAC"), 4, QStringLiteral("A"));
    const qint64 newerA = unconfirmed(QStringLiteral("DAC"), 4, QStringLiteral("A"));
    const qint64 noSerial = unconfirmed(QStringLiteral("DAC"), 4, QString());
    const qint64 amp = unconfirmed(QStringLiteral("AMP"), 4, QStringLiteral("A"));

    const QString v2 = QStringLiteral("2.00");
    auto seen = [&](const QString &model, quint16 productId, const QString &serial, const QString &version) {
        return history.settleDevice(model, 0x32BB, productId, serial, version, true);
    };
    // Another serial, another product id and another model each find nothing to settle.
    QVERIFY(!seen(QStringLiteral("DAC"), 4, QStringLiteral("B"), v2));
    QVERIFY(!seen(QStringLiteral("DAC"), 5, QStringLiteral("A"), v2));
    QVERIFY(!seen(QStringLiteral("HPA"), 4, QStringLiteral("A"), v2));
    // Back, but its version unreadable: still waiting.
    QVERIFY(!seen(QStringLiteral("DAC"), 4, QStringLiteral("A"), QString()));

    // Of the two rows matching DAC/4/A, the newer one is settled, with the reported version.
    const std::optional<FlashHistory::Entry> settled = seen(QStringLiteral("DAC"), 4, QStringLiteral("A"), v2);
    QVERIFY(settled);
    QCOMPARE(settled->id, newerA);
    QCOMPARE(settled->outcome, FlashOutcome::Confirmed);
    QCOMPARE(settled->versionAfter, v2);
    // The older row is still waiting and is now the newest unconfirmed one for that device.
    QCOMPARE(history.newestUnconfirmed(QStringLiteral("DAC"), 0x32BB, 4, QStringLiteral("A")).value().id, olderA);
    for (const qint64 id : {olderA, noSerial, amp})
        QCOMPARE(history.entry(id)->outcome, FlashOutcome::Unconfirmed);
    // An empty serial matches the row begun without one. Version 1.05 equals the version before
    // and the device left, so that row becomes NotTaken.
    QVERIFY(seen(QStringLiteral("DAC"), 4, QString(), QStringLiteral("1.05")));
    QCOMPARE(history.entry(noSerial)->outcome, FlashOutcome::NotTaken);
}

// What an estimate is made of: flashes of the model that ran to their end, newest first.
void TestFlashHistory::durationsOfFinishedFlashes()
{
    QTemporaryDir dir;
    FlashHistory history(dir.filePath(QStringLiteral("history.db")));
    auto flash = [&](const QString &model, int secondsAgo, std::optional<FlashOutcome> outcome) {
        FlashHistory::Entry entry;
        entry.model = model;
        // begin keeps a start time it is given, so each duration is roughly secondsAgo, measured
        // up to finish.
        entry.startTime = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
        const qint64 id = history.begin(entry);
        if (outcome)
            history.finish(id, *outcome, QStringLiteral("2.00"));
    };
    flash(QStringLiteral("DAC"), 60, FlashOutcome::Confirmed);
    flash(QStringLiteral("DAC"), 300, FlashOutcome::Failed);
    flash(QStringLiteral("AMP"), 400, FlashOutcome::Confirmed);
    flash(QStringLiteral("DAC"), 120, FlashOutcome::Unconfirmed);
    flash(QStringLiteral("DAC"), 90, FlashOutcome::Different);
    flash(QStringLiteral("DACX"), 500, FlashOutcome::Confirmed);
    flash(QStringLiteral("DAC"), 700, std::nullopt);  // running, then cut off
    history.markInterrupted();

    const QVector<qint64> durations = history.durationsOf(QStringLiteral("DAC"));
    // Three flashes count: the Confirmed one at 60 s, the Unconfirmed one at 120 s and the
    // Different one at 90 s. The failed flash, the interrupted flash and the other models, DACX
    // included, are left out.
    QCOMPARE(durations.size(), 3);
    // The order follows the rows, last begun first, not start times: 90 s, then 120 s, then 60 s.
    const qint64 expected[] = {90000, 120000, 60000};
    // Allows five seconds for the time the test itself takes.
    for (int i = 0; i < 3; ++i)
        QVERIFY2(qAbs(durations.at(i) - expected[i]) < 5000, qPrintable(QString::number(durations.at(i))));
    // The second argument limits how many durations are returned.
    QCOMPARE(history.durationsOf(QStringLiteral("DAC"), 1).size(), 1);
    QVERIFY(history.durationsOf(QStringLiteral("HPA")).isEmpty());
}

void TestFlashHistory::newestRowsOldestFirst()
{
    QTemporaryDir dir;
    FlashHistory history(dir.filePath(QStringLiteral("history.db")));
    QVector<qint64> ids;
    for (int i = 0; i < 5; ++i)
        ids.append(history.begin(FlashHistory::Entry()));
    auto idsOf = [](const QVector<FlashHistory::Entry> &rows) {
        QVector<qint64> list;
        for (const FlashHistory::Entry &row : rows)
            list.append(row.id);
        return list;
    };
    // rows() lists oldest first; rows(3) takes the newest three, still oldest first, and a limit
    // above the row count returns every row.
    QCOMPARE(idsOf(history.rows()), ids);
    QCOMPARE(idsOf(history.rows(3)), ids.mid(2));
    QCOMPARE(idsOf(history.rows(50)), ids);
}

void TestFlashHistory::printedForms()
{
    FlashHistory::Entry done;
    // The milliseconds are dropped in the JSON time: 05:06:07.890 prints as 05:06:07Z.
    done.startTime = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
    done.endTime = done.startTime.addSecs(42);
    done.device = QStringLiteral("DAC(0x32BB/0x0004,0xFF32,0x0003)");
    done.model = QStringLiteral("DAC");
    done.versionBefore = QStringLiteral("1.05");
    done.versionExpected = QStringLiteral("2.00");
    done.versionAfter = QStringLiteral("1.05");
    done.packagePath = QStringLiteral("/data/download/DAC/DAC_v2.00.bin");
    done.packageSize = 70000;
    done.sha256 = QString(64, QLatin1Char('a'));
    done.source = FlashSource::Network;
    done.outcome = FlashOutcome::NotTaken;
    // 42049 ms prints as seconds 42.0, rounded to one decimal; the exact JSON comparison shows
    // that the value itself is rounded.
    done.durationMs = 42049;

    FlashHistory::Entry cut;
    // 23:00 at UTC+8 is written as 15:00 UTC.
    cut.startTime = QDateTime(QDate(2026, 3, 5), QTime(23, 0), Qt::OffsetFromUTC, 8 * 3600);
    cut.device = QStringLiteral("耳放(0x32BB/0x0005)");
    cut.model = QStringLiteral("AMP");
    cut.packagePath = QStringLiteral("/home/u/固件.bin");
    cut.outcome = FlashOutcome::Interrupted;
    // The table prints the line break in the reason as a blank.
    cut.reason = QStringLiteral("cut off\nbefore its end");

    const QJsonObject json = historyJson({done, cut});
    const QJsonArray list = json.value(QStringLiteral("history")).toArray();
    // The JSON object holds nothing but the history array.
    QCOMPARE(json.size(), 1);
    QCOMPARE(list.size(), 2);
    const QJsonObject first{
        {"time", "2026-03-04T05:06:07Z"}, {"device", done.device}, {"model", "DAC"}, {"from", "1.05"},
        {"expected", "2.00"}, {"now", "1.05"}, {"package", done.packagePath}, {"size", 70000},
        {"sha256", done.sha256}, {"source", "network"}, {"outcome", "not-taken"}, {"seconds", 42.0},
        {"reason", ""}};
    QCOMPARE(list.at(0).toObject(), first);
    const QJsonObject second = list.at(1).toObject();
    QCOMPARE(second.value(QStringLiteral("time")).toString(), QStringLiteral("2026-03-05T15:00:00Z"));
    // Fields never set print as null rather than zero; a default entry's source is local.
    QVERIFY(second.value(QStringLiteral("size")).isNull());
    QVERIFY(second.value(QStringLiteral("seconds")).isNull());
    QCOMPARE(second.value(QStringLiteral("source")).toString(), QStringLiteral("local"));
    QCOMPARE(second.value(QStringLiteral("outcome")).toString(), QStringLiteral("interrupted"));

    const QStringList lines = historyTable({done, cut}).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);  // header, two rows, and the end of the last line
    QVERIFY(lines.at(3).isEmpty());
    QVERIFY(lines.at(1).contains(QStringLiteral("DAC_v2.00.bin")));
    // The digest shortened, and no blanks after it where the reason is empty.
    QVERIFY(lines.at(1).endsWith(QStringLiteral("  ") + QString(12, QLatin1Char('a'))));
    QVERIFY(lines.at(1).contains(QStringLiteral("42.0")));
    QVERIFY(lines.at(2).endsWith(QStringLiteral("cut off before its end")));
    // The outcome column starts at one terminal column on every line, the wide
    // characters of the second row counted twice.
    auto columnOf = [](const QString &line, const QString &word) {
        const QString head = line.left(line.indexOf(word));
        // Counts each CJK ideograph twice, as a terminal shows it two columns wide.
        return head.size() + head.count(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]")));
    };
    QCOMPARE(columnOf(lines.at(1), QStringLiteral("not-taken")), columnOf(lines.at(0), QStringLiteral("OUTCOME")));
    QCOMPARE(columnOf(lines.at(2), QStringLiteral("interrupted")), columnOf(lines.at(0), QStringLiteral("OUTCOME")));

    // An empty list still gives the history key holding an empty array.
    QCOMPARE(historyJson({}), QJsonObject({{"history", QJsonArray()}}));
    // An empty table is the header line and its line end.
    QCOMPARE(historyTable({}).count(QLatin1Char('\n')), 1);
}

void TestFlashHistory::writersAtOnceLoseNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setting/history.db"));
    // Three writers of 40 flashes each make 120 rows.
    const int count = 40;
    // The children start before the file exists, so they also race to create it.
    QVector<QProcess *> children;
    for (const QString &tag : {QStringLiteral("window"), QStringLiteral("cli")}) {
        auto *child = new QProcess(this);
        child->setProcessChannelMode(QProcess::ForwardedChannels);
        // Runs this same test binary as a writer; main handles the --writer arguments.
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--writer"), path, QString::number(count), tag});
        children.append(child);
    }
    // The test writes its own flashes while the two children are running.
    QCOMPARE(writeFlashes(path, count, QStringLiteral("test")), 0);
    for (QProcess *child : children) {
        QVERIFY(child->waitForFinished(120000));
        QCOMPARE(child->exitStatus(), QProcess::NormalExit);
        QCOMPARE(child->exitCode(), 0);
        delete child;
    }

    FlashHistory history(path);
    const QVector<FlashHistory::Entry> rows = history.rows();
    QCOMPARE(rows.size(), 3 * count);
    QHash<QString, QSet<QString>> seen;
    for (const FlashHistory::Entry &row : rows) {
        QCOMPARE(row.outcome, FlashOutcome::Confirmed);
        seen[row.device].insert(row.serial);
    }
    // Three tags with 40 distinct serials each show that no flash was lost or merged.
    QCOMPARE(seen.size(), 3);
    for (const QSet<QString> &serials : qAsConst(seen))
        QCOMPARE(serials.size(), count);

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
    db.setDatabaseName(path);
    QVERIFY(db.open());
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
        // The history leaves the file in WAL journal mode.
        QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
        QVERIFY(query.exec(QStringLiteral("PRAGMA user_version")) && query.next());
        // user_version carries the schema version.
        QCOMPARE(query.value(0).toInt(), FlashHistory::schemaVersion());
    }
    db.close();
    // The handle is dropped before removeDatabase, since Qt warns when a connection is removed
    // while still in use.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
}

void TestFlashHistory::unusableFileSetAside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("setAside");
    QTest::addColumn<bool>("usable");

    QTest::newRow("garbage") << "garbage" << true << true;
    QTest::newRow("damaged pages") << "damaged" << true << true;
    QTest::newRow("empty file: a new database") << "empty" << false << true;
    QTest::newRow("newer schema: kept, not written") << "newer" << false << false;
    QTest::newRow("folder cannot be made") << "no folder" << false << false;
}

void TestFlashHistory::unusableFileSetAside()
{
    QFETCH(QString, kind);
    QFETCH(bool, setAside);
    QFETCH(bool, usable);

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("setting/history.db"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("setting"))));
    QByteArray contents;
    if (kind == QLatin1String("garbage")) {
        // A fixed, repeatable 5000-byte pattern that is not a database.
        for (int i = 0; i < 5000; ++i)
            contents.append(char((i * 7919 + 13) % 251));
    } else if (kind == QLatin1String("damaged") || kind == QLatin1String("newer")) {
        {
            FlashHistory history(path);
            FlashHistory::Entry entry;
            // 100 rows with 300-character reasons make the file bigger than five 4096-byte pages,
            // which the check further down relies on.
            entry.reason = QString(300, QLatin1Char('r'));
            for (int i = 0; i < 100; ++i)
                history.begin(entry);
        }
        if (kind == QLatin1String("newer")) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            // Stamps a schema version above the one this code writes.
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = 99")));
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        contents = file.readAll();
        QVERIFY(contents.size() > 5 * 4096);
        if (kind == QLatin1String("damaged"))
            contents.replace(2 * 4096, 3 * 4096, QByteArray(3 * 4096, '\x5a'));
    } else if (kind == QLatin1String("no folder")) {
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        // The path runs through a regular file, so its setting folder can never be made.
        path = blocker.fileName() + QStringLiteral("/setting/history.db");
    }
    if (kind != QLatin1String("no folder")) {
        QFile file(path);
        // Writes the prepared bytes over the path; for "empty" this leaves a zero-length file.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(contents), qint64(contents.size()));
    }

    // Each case expects its warning; QTest fails the test if an expected message never arrives.
    if (setAside)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged database .* set aside as")));
    else if (kind == QLatin1String("newer"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("schema version 99 is newer")));
    else if (kind == QLatin1String("no folder"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot make the folder")));
    FlashHistory history(path);
    QCOMPARE(history.isOpen(), usable);
    QCOMPARE(!history.setAsidePath().isEmpty(), setAside);
    // A history that cannot be used answers every call, and fails none of them loudly.
    const qint64 id = history.begin(FlashHistory::Entry());
    // A usable history gives a positive id, and an unusable one a non-positive id with no error.
    QCOMPARE(id > 0, usable);
    QCOMPARE(history.finish(id, FlashOutcome::Failed), usable);
    // A new database, or one that replaced a set-aside file, holds only the row just begun.
    QCOMPARE(history.rows().size(), usable ? (kind == QLatin1String("empty") || setAside ? 1 : 101) : 0);

    if (setAside) {
        QFile aside(history.setAsidePath());
        QVERIFY(aside.open(QIODevice::ReadOnly));
        // The set-aside file keeps the exact bytes, lies in the same folder and is named
        // history-damaged-.
        QCOMPARE(aside.readAll(), contents);
        QCOMPARE(QFileInfo(aside).absolutePath(), QFileInfo(path).absolutePath());
        QVERIFY(QFileInfo(aside).fileName().startsWith(QStringLiteral("history-damaged-")));
    }
    if (kind == QLatin1String("newer")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A file with a newer schema is left byte for byte as it was.
        QCOMPARE(file.readAll(), contents);
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Five arguments starting with --writer run this process as a writer child, exiting with
    // writeFlashes' code, and no tests run.
    if (argc == 5 && qstrcmp(argv[1], "--writer") == 0)
        return writeFlashes(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt(), QString::fromLocal8Bit(argv[4]));
    TestFlashHistory test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history.moc"
