// The checks before a flash or a download that need no bus: the device's sound card in
// a fake /proc and /sys, room on disk through a stand-in for statvfs, the estimate from
// earlier flashes, and the words the front ends show for them.
#include "readiness/DiskRoom.h"
#include "readiness/FlashEstimate.h"
#include "readiness/PlaybackCheck.h"
#include "readiness/Readiness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {

// Tests the checks made before a flash or a download without any bus. For the sound card,
// buildTree lays out a fake /proc/asound and /sys for each test row, and devicePlayback reads that
// tree through SystemRoots. DiskRoom::check gets its free bytes from a lambda instead of statvfs,
// so each boundary can be set to the byte. FlashEstimate::typicalMs turns earlier durations into
// one typical duration. The Readiness texts are compared word for word with English, which only
// works because initTestCase installs the English translation before any data function runs.
constexpr qint64 MiB = 1024 * 1024;
// The vendor and product that devicePlayback is asked for; the rows spell them as lowercase hex in
// the usbid field, 32bb:0004.
constexpr quint16 DacVendor = 0x32bb;
constexpr quint16 DacProduct = 0x0004;

// Creates the parent folders, then writes the whole content; true only when the file opens and
// every byte is written, so a short write fails the caller's QVERIFY.
bool writeFile(const QString &path, const QByteArray &content)
{
    // The result of mkpath is not checked here: a folder that could not be made shows up as the
    // open below failing.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A /proc/asound and /sys/class/sound as the kernel lays them out, from
// "number|id|usbid|status;status...|serial" (no usbid: a card that is no USB device).
bool buildTree(const QString &root, const QStringList &cards)
{
    const QString proc = root + QStringLiteral("/proc");
    const QString sys = root + QStringLiteral("/sys");
    // Gathers one line per card for /proc/asound/cards, which is written only after every card's
    // own files.
    QByteArray list;
    // The root hub above every device has an idVendor too: the search stops below it.
    bool ok = writeFile(sys + QStringLiteral("/devices/usb1/idVendor"), "1d6b\n")
        && writeFile(sys + QStringLiteral("/devices/usb1/serial"), "0000:00:14.0\n");
    // The fields of a row split on '|': 0 the card number, 1 its id, 2 the usbid (may be empty), 3
    // the substream statuses joined by ';', 4 an optional serial of the USB device.
    for (const QString &line : cards) {
        const QStringList f = line.split(QLatin1Char('|'));
        const QString card = proc + QStringLiteral("/asound/card") + f.at(0);
        // For card 1 with id DAC this adds " 1 [DAC]: USB-Audio", one line of the cards listing.
        list += ' ' + f.at(0).toUtf8() + " [" + f.at(1).toUtf8() + "]: USB-Audio\n";
        ok = ok && writeFile(card + QStringLiteral("/id"), f.at(1).toUtf8() + '\n');
        // A card without a usbid gets no usbid file at all, like the built-in card builtIn in
        // playback_data.
        if (!f.at(2).isEmpty())
            ok = ok && writeFile(card + QStringLiteral("/usbid"), f.at(2).toUtf8() + '\n');
        int sub = 0;
        for (const QString &status : f.at(3).split(QLatin1Char(';'))) {
            // A status other than closed becomes a running-style status file with a state line, an
            // owner pid and a trigger time; closed is written as the single word.
            const QByteArray text = status == QLatin1String("closed")
                ? QByteArray("closed\n")
                : "state: " + status.toUtf8() + "\nowner_pid   : 4242\ntrigger_time: 1.0\n";
            // Playback and capture devices, one substream each.
            const QString pcm = sub % 2 ? QStringLiteral("/pcm0c") : QStringLiteral("/pcm%1p").arg(sub / 2);
            // With sub counting the statuses, even positions go to pcm0p, pcm1p and so on, and odd
            // ones to pcm0c. PREPARED;closed;PAUSED therefore gives pcm0p PREPARED, pcm0c closed
            // and pcm1p PAUSED, each in sub0 beside an info file that names the card number.
            ok = ok && writeFile(card + pcm + QStringLiteral("/sub0/status"), text)
                && writeFile(card + pcm + QStringLiteral("/info"), "card: " + f.at(0).toUtf8() + '\n');
            ++sub;
        }
        // Its USB device, an interface of it, and the card's link to that interface.
        const QString device = sys + QStringLiteral("/devices/usb1/1-") + f.at(0);
        const QString usbInterface = device + QStringLiteral("/1-%1:1.0").arg(f.at(0));
        // left(4) keeps the vendor half of the usbid, 32bb from 32bb:0004; a card without a usbid
        // still gets an idVendor file holding only a newline.
        ok = ok && writeFile(device + QStringLiteral("/idVendor"), f.at(2).left(4).toUtf8() + '\n')
            && writeFile(usbInterface + QStringLiteral("/bInterfaceClass"), "01\n");
        // Only rows with a fifth field, the twins, give their device a serial.
        if (f.size() > 4)
            ok = ok && writeFile(device + QStringLiteral("/serial"), f.at(4).toUtf8() + '\n');
        const QString classDir = sys + QStringLiteral("/class/sound/card") + f.at(0);
        // sysfs links each card to its interface through class/sound/cardN/device, and the lookup
        // follows that link back to the USB device.
        ok = ok && QDir().mkpath(classDir) && QFile::link(usbInterface, classDir + QStringLiteral("/device"));
        // The id names a link to the card, as in the real /proc/asound.
        QFile::link(QStringLiteral("card") + f.at(0), proc + QStringLiteral("/asound/") + f.at(1));
    }
    // With no cards at all, the root hub files and an empty cards file are still written, so "no
    // sound at all" reads a tree that exists but lists nothing.
    return ok && writeFile(proc + QStringLiteral("/asound/cards"), list);
}

// Spells a kind as the first word of the expected column; the empty string after the switch is
// only reached for a value outside the three enumerators.
QString kindName(PlaybackState::Kind kind)
{
    switch (kind) {
    case PlaybackState::Kind::NoCard: return QStringLiteral("NoCard");
    case PlaybackState::Kind::Idle: return QStringLiteral("Idle");
    case PlaybackState::Kind::Running: return QStringLiteral("Running");
    }
    return QString();
}

} // namespace

// Each slot named foo_data fills rows that QtTest feeds to the slot foo once each; initTestCase
// runs once before all of them.
class TestReadiness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playback_data();
    void playback();
    void rootsFromEnvironment();
    void room_data();
    void room();
    void roomOnThisMachine();
    void estimate_data();
    void estimate();
    void texts_data();
    void texts();

private:
    // Stays loaded for the whole run, because tr lookups in every later test go through this
    // installed translator.
    QTranslator m_english;
};

// Runs before any data function, so the strings that texts_data builds at row time are already
// English; if the resource does not load, the run fails here.
void TestReadiness::initTestCase()
{
    QVERIFY(m_english.load(QStringLiteral(":/lang_English.qm")));
    QCoreApplication::installTranslator(&m_english);
}

void TestReadiness::playback_data()
{
    QTest::addColumn<QStringList>("cards");
    QTest::addColumn<QString>("serial");
    // Either the bare kind, or the kind followed by the card number and id, as playback builds the
    // string from the PlaybackState.
    QTest::addColumn<QString>("expected");  // kind, then card number and id

    // Card 0 has no usbid and two closed substreams; it sits beside the DAC in most rows to show
    // that a card that is no USB device is passed over.
    const QString builtIn = QStringLiteral("0|PCH||closed;closed");
    QTest::newRow("the DAC's card playing") << QStringList{builtIn, QStringLiteral("1|DAC|32bb:0004|RUNNING")}
                                           << QString() << "Running 1 DAC";
    // Only the capture substream runs here, and that still counts as Running.
    QTest::newRow("the DAC's card recording") << QStringList{builtIn, QStringLiteral("1|DAC|32bb:0004|closed;RUNNING")}
                                         << QString() << "Running 1 DAC";
    // Every stream that is open but not RUNNING, whether PREPARED or PAUSED, gives Idle.
    QTest::newRow("idle: open, not running")
        << QStringList{builtIn, QStringLiteral("1|DAC|32bb:0004|PREPARED;closed;PAUSED")} << QString() << "Idle 1 DAC";
    // Card 2 shares the vendor but not the product, and its running stream is ignored: only the
    // matched card's own streams decide.
    QTest::newRow("another card running") << QStringList{QStringLiteral("0|PCH||RUNNING"),
                                                         QStringLiteral("1|DAC|32bb:0004|closed"),
                                                         QStringLiteral("2|Amp|32bb:0005|RUNNING")}
                                          << QString() << "Idle 1 DAC";
    // One card matches only the vendor and the other only the product; a match needs both halves.
    QTest::newRow("no card of the device") << QStringList{QStringLiteral("0|PCH||RUNNING"),
                                                          QStringLiteral("2|Amp|32bb:0040|RUNNING"),
                                                          QStringLiteral("3|Other|132b:0004|RUNNING")}
                                           << QString() << "NoCard";
    QTest::newRow("no sound at all") << QStringList() << QString() << "NoCard";
    // Hex digits in capitals still match.
    QTest::newRow("a usbid in capitals") << QStringList{QStringLiteral("1|DAC|32BB:0004|RUNNING")} << QString()
                                         << "Running 1 DAC";
    // A usbid with a third part matches nothing.
    QTest::newRow("a broken usbid") << QStringList{QStringLiteral("1|DAC|32bb:0004:1|RUNNING")} << QString() << "NoCard";

    // Two of the same model: the serial of the USB device above each card tells them apart.
    const QStringList twins{QStringLiteral("1|DAC|32bb:0004|RUNNING|A1"), QStringLiteral("2|DAC_1|32bb:0004|closed|B2")};
    // The serial B2 picks card 2, and A1 picks card 1. An empty serial, one that neither card has,
    // or only its prefix "B" all fall back to card 1, so a serial must match whole to choose a
    // card.
    QTest::newRow("two cards, this one idle") << twins << "B2" << "Idle 2 DAC_1";
    QTest::newRow("two cards, this one running") << twins << "A1" << "Running 1 DAC";
    QTest::newRow("two cards, serial not told") << twins << QString() << "Running 1 DAC";
    QTest::newRow("two cards, serial of neither") << twins << "C3" << "Running 1 DAC";
    QTest::newRow("two cards, serial a prefix") << twins << "B" << "Running 1 DAC";
}

void TestReadiness::playback()
{
    QFETCH(QStringList, cards);
    QFETCH(QString, serial);
    QFETCH(QString, expected);

    // Each row builds its own tree in a fresh temporary folder, which is removed when the row
    // ends.
    QTemporaryDir root;
    QVERIFY(buildTree(root.path(), cards));
    SystemRoots roots;
    roots.proc = root.filePath(QStringLiteral("proc"));
    roots.sys = root.filePath(QStringLiteral("sys"));

    // The explicit roots keep the lookup inside the fake tree instead of the machine's /proc and
    // /sys.
    const PlaybackState state = devicePlayback(DacVendor, DacProduct, serial, roots);
    QString found = kindName(state.kind);
    // The number and id are only appended when a card was found, because NoCard carries no card to
    // print.
    if (state.kind != PlaybackState::Kind::NoCard)
        found += QStringLiteral(" %1 %2").arg(state.card.number).arg(state.card.id);
    QCOMPARE(found, expected);
}

// Without the variables, the roots are the real /proc and /sys. With both variables set, the
// overload without roots reads them instead. They are unset before any comparison, so a failing
// QCOMPARE cannot leave them set for later tests.
void TestReadiness::rootsFromEnvironment()
{
    QCOMPARE(SystemRoots::fromEnvironment().proc, QStringLiteral("/proc"));
    QCOMPARE(SystemRoots::fromEnvironment().sys, QStringLiteral("/sys"));
    QTemporaryDir root;
    QVERIFY(buildTree(root.path(), {QStringLiteral("5|DAC|32bb:0004|RUNNING")}));
    qputenv("KESTRELUP_PROC_ROOT", root.filePath(QStringLiteral("proc")).toUtf8());
    qputenv("KESTRELUP_SYS_ROOT", root.filePath(QStringLiteral("sys")).toUtf8());
    const PlaybackState state = devicePlayback(DacVendor, DacProduct, QString());
    qunsetenv("KESTRELUP_PROC_ROOT");
    qunsetenv("KESTRELUP_SYS_ROOT");
    QCOMPARE(int(state.kind), int(PlaybackState::Kind::Running));
    QCOMPARE(state.card, (SoundCard{5, QStringLiteral("DAC")}));
}

void TestReadiness::room_data()
{
    QTest::addColumn<QString>("folder");  // below the temporary folder, which exists
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("free");     // -1: statvfs fails
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("needed");
    // The cleaned path the lambda must receive, once; for a folder that does not exist yet it is
    // the nearest one that does.
    QTest::addColumn<QString>("asked");   // where statvfs was called, below the temporary folder

    using K = DiskRoom::Kind;
    // In these rows needed exceeds size by 1 MiB or by 5 %, whichever is more: 10 MiB needs 11
    // MiB, 100 MiB needs 105 MiB, 3 MiB needs 4 MiB, and an unknown size needs 1 MiB.
    QTest::newRow("room to spare") << "download" << 10 * MiB << 100 * MiB << int(K::Enough) << 11 * MiB << "download";
    // Free equal to needed is Enough, while one byte less is TooLittle.
    QTest::newRow("just enough") << "download" << 10 * MiB << 11 * MiB << int(K::Enough) << 11 * MiB << "download";
    QTest::newRow("one byte short") << "download" << 10 * MiB << 11 * MiB - 1 << int(K::TooLittle) << 11 * MiB
                                    << "download";
    QTest::newRow("large package, 5 % margin") << "download" << 100 * MiB << 104 * MiB << int(K::TooLittle)
                                               << 105 * MiB << "download";
    QTest::newRow("size not known") << "download" << qint64(-1) << 2 * MiB << int(K::Enough) << MiB << "download";
    QTest::newRow("nearly full") << "download" << 3 * MiB << 512 * 1024LL << int(K::TooLittle) << 4 * MiB << "download";
    // statvfs is asked at download, the deepest folder that exists, while room.folder keeps the
    // whole requested path.
    QTest::newRow("folder not made yet") << "download/DAC/new" << 10 * MiB << 100 * MiB << int(K::Enough) << 11 * MiB
                                         << "download";
    // A failed query gives Unknown, yet needed is still worked out and free stays -1.
    QTest::newRow("statvfs fails") << "download" << 10 * MiB << qint64(-1) << int(K::Unknown) << 11 * MiB << "download";
}

void TestReadiness::room()
{
    QFETCH(QString, folder);
    QFETCH(qint64, size);
    QFETCH(qint64, free);
    QFETCH(int, kind);
    QFETCH(qint64, needed);
    QFETCH(QString, asked);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("download")));
    QStringList calls;
    // The lambda takes the place of statvfs: it records every path it is asked for and reports the
    // row's free bytes, or nothing when the row gives -1.
    const DiskRoom room = DiskRoom::check(dir.filePath(folder), size, [&](const QString &path) -> std::optional<qint64> {
        calls << path;
        return free < 0 ? std::nullopt : std::optional<qint64>(free);
    });
    QCOMPARE(int(room.kind), kind);
    QCOMPARE(room.needed, needed);
    QCOMPARE(room.free, free);
    QCOMPARE(room.folder, QDir::cleanPath(dir.filePath(folder)));
    // Exactly one query, on the cleaned path of the nearest existing folder.
    QCOMPARE(calls, QStringList{QDir::cleanPath(dir.filePath(asked))});
}

void TestReadiness::roomOnThisMachine()
{
    QTemporaryDir dir;
    // The two-argument overload asks the real file system; download/DAC does not exist, so the
    // query goes to the temporary folder itself, as askedFolder shows.
    const DiskRoom room = DiskRoom::check(dir.filePath(QStringLiteral("download/DAC")), 1);
    QCOMPARE(int(room.kind), int(DiskRoom::Kind::Enough));
    QVERIFY(room.free >= room.needed);
    QCOMPARE(room.askedFolder, dir.path());
    // A path that does not exist yields no value instead of a number.
    QVERIFY(!freeBytesAt(dir.filePath(QStringLiteral("missing"))).has_value());
}

void TestReadiness::estimate_data()
{
    QTest::addColumn<QVector<qint64>>("durations");
    QTest::addColumn<qint64>("expected");  // -1: no estimate

    QTest::newRow("no earlier flash") << QVector<qint64>() << qint64(-1);
    // Two usable durations are too few; three is the least that gives an estimate, and for 60000,
    // 70000, 90000 it is the middle one, 70000.
    QTest::newRow("two") << QVector<qint64>{60000, 70000} << qint64(-1);
    QTest::newRow("three") << QVector<qint64>{90000, 60000, 70000} << qint64(70000);
    // -1 and 0 are dropped, which leaves two durations and so no estimate.
    QTest::newRow("cut off ones left out") << QVector<qint64>{-1, 60000, -1, 70000, 0} << qint64(-1);
    // Sorted, the ten read 58000 … 3600000, and the middle two are both 61000, so the single
    // hour-long flash does not move the result.
    QTest::newRow("ten with an outlier")
        << QVector<qint64>{61000, 3600000, 62000, 58000, 60000, 64000, 59000, 63000, 60000, 61000} << qint64(61000);
    // The middle two, 2000 and 3001, give 5001 / 2 = 2500 in integer division.
    QTest::newRow("even count: between the middle two") << QVector<qint64>{1000, 2000, 3001, 9000} << qint64(2500);
    // Sorted: 1, 1, max-2, max. The middle pair 1 and max-2 gives (max-1)/2, which equals max/2 in
    // integer division.
    QTest::newRow("near the limit") << QVector<qint64>{std::numeric_limits<qint64>::max(),
                                                       std::numeric_limits<qint64>::max() - 2, 1, 1}
                                    << qint64(std::numeric_limits<qint64>::max() / 2);
}

void TestReadiness::estimate()
{
    QFETCH(QVector<qint64>, durations);
    QFETCH(qint64, expected);
    // value_or(-1) turns "no estimate" into the -1 of the expected column.
    QCOMPARE(FlashEstimate::typicalMs(durations).value_or(-1), expected);
}

void TestReadiness::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // 150000 ms is 2.5 min and shows as 3 min; 42000 ms shows as 45 s, a multiple of 5.
    QTest::newRow("3 min at the start") << Readiness::estimate(150000) << "Earlier upgrades of this model took about 3 min.";
    QTest::newRow("45 s at the start") << Readiness::estimate(42000) << "Earlier upgrades of this model took about 45 s.";
    // Time left is the estimate minus the elapsed time: 150000 - 30000 leaves 120000, "2 min".
    // 150000 - 70000 leaves 80000, below 90 s and so in seconds. 150000 - 61000 leaves 89000,
    // which rounds up to 90 s.
    QTest::newRow("nothing elapsed") << Readiness::timeLeft(150000, 0) << "about 3 min left";
    QTest::newRow("2 min left") << Readiness::timeLeft(150000, 30000) << "about 2 min left";
    QTest::newRow("below 90 s: seconds") << Readiness::timeLeft(150000, 70000) << "about 80 s left";
    QTest::newRow("rounded up to 5 s") << Readiness::timeLeft(150000, 61000) << "about 90 s left";
    // 2000 ms left shows as 5 s, and a flash already past its estimate shows 5 s too, never zero
    // or less.
    QTest::newRow("nearly done") << Readiness::timeLeft(150000, 148000) << "about 5 s left";
    QTest::newRow("longer than usual") << Readiness::timeLeft(150000, 400000) << "about 5 s left";
    // 9.6 shows as 9 %, and 9.6 is below the 10 % threshold.
    QTest::newRow("battery low, rounded down")
        << Readiness::batteryLow(9.6, 10)
        << "The battery is at 9%, below the 10% an upgrade needs. Please plug in the charger, then upgrade.";
    QTest::newRow("on battery") << Readiness::onBattery(50)
                                << "The computer runs on battery (50%). Plugging in the charger during the upgrade is safer.";
    QTest::newRow("playing") << Readiness::devicePlaying({1, QStringLiteral("DAC")})
                             << "The device's sound card DAC (card 1) is playing or recording. Please stop playback on "
                                "it, then upgrade.";
    DiskRoom full;
    full.kind = DiskRoom::Kind::TooLittle;
    full.folder = QStringLiteral("/home/a/.local/share/kestrelup/download/DAC");
    full.needed = 11 * MiB;
    // 3 MiB + 300 KiB is about 3.29 MiB, printed with one decimal as 3.3.
    full.free = 3 * MiB + 300 * 1024;
    QTest::newRow("no room") << Readiness::noRoom(full)
                             << "Not enough disk space for /home/a/.local/share/kestrelup/download/DAC: 11.0 MiB "
                                "needed, only 3.3 MiB free. Please free some space, then upgrade.";
    QTest::newRow("device alone") << Readiness::quietPhase(Readiness::QuietPhase::DeviceFinishesAlone, 40000)
                                  << "The device is finishing the upgrade on its own; no output meanwhile is expected, "
                                     "for at most 40 s.";
    // 1500 ms rounds up to 2 s.
    QTest::newRow("waiting, part seconds up") << Readiness::quietPhase(Readiness::QuietPhase::WaitingForReturn, 1500)
                                              << "Waiting for the device to restart; no output meanwhile is expected, "
                                                 "for at most 2 s.";
    QTest::newRow("no UPower") << Readiness::powerNotChecked({PowerState::Kind::NoUPower, -1, {}})
                               << "UPower was not found; the battery was not checked.";
    // On AC power there is nothing to report, so the text is empty.
    QTest::newRow("on AC: nothing to say") << Readiness::powerNotChecked({PowerState::Kind::OnAC, 80, {}}) << QString();
    // reasonWord gives Latin-1 text, wrapped here so that all three can be joined into one string.
    QTest::newRow("reason words")
        << QStringLiteral("%1 %2 %3").arg(QLatin1String(Readiness::reasonWord(Readiness::Refusal::BatteryLow)),
                                          QLatin1String(Readiness::reasonWord(Readiness::Refusal::DevicePlaying)),
                                          QLatin1String(Readiness::reasonWord(Readiness::Refusal::NoRoom)))
        << "battery-low device-playing no-room";
}

// The strings were already built in texts_data with the translator installed; this slot only
// compares them.
void TestReadiness::texts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

QTEST_GUILESS_MAIN(TestReadiness)
#include "tst_readiness.moc"
