// The flows of the upgrade session, example by example, on fake ports and a view that
// writes down what it is told: how each flow ends (its FlowEnd) and the entries and
// boxes around it, in order. The model test checks the invariants on random sequences.
#include "session/UpgradeSession.h"

#include <QCoreApplication>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <functional>
#include <optional>
#include <utility>

namespace {

// The default device: row 0, a hidraw path and a serial that callers may override, model name DAC,
// and the text that rows and FlowEnd compare. Its bracketed numbers reach the flashing program as
// arguments, as jobCarriesThePackageAsItIs checks.
DeviceIdentity dac(const char *path = "/dev/hidraw0", const char *serial = "0001")
{
    DeviceIdentity device;
    // Row 0 is the row that jobCarriesThePackageAsItIs expects the flash job to carry.
    device.row = 0;
    device.hidInfo.path = QString::fromLatin1(path);
    device.hidInfo.serialNumber = QString::fromLatin1(serial);
    device.name = QStringLiteral("DAC");
    device.text = QStringLiteral("DAC(0x32BB/0x0004,0xFF32,0x0003)");
    return device;
}

// A successful lookup answer offering DAC_v2.bin at version 1.06, one step above the fake device's
// 1.05. Its download URL is never fetched, because World::startDownload only records the ticket.
const char *const kOffer = R"({"code":200,"result":{"downUrl":"http://127.0.0.1:1/p","fileName":"DAC_v2.bin",)"
                           R"("md5Code":"abc","versionNumber":"1.06","productName":"DAC","describes":"notes"}})";
// Offered for the DAC by its product name, but another model's file.
const char *const kOtherModelOffer = R"({"code":200,"result":{"downUrl":"http://127.0.0.1:1/p","fileName":"BTDAC_v2.bin",)"
                                     R"("md5Code":"abc","versionNumber":"1.06","productName":"DAC"}})";

// The world as a script sets it, and everything the session shows and starts, as
// "kind:text": entries, boxes, questions, ends, and "download:" / "flash:" where it
// starts one.
class World : public SessionPorts, public SessionView
{
public:
    // run() calls into the session, so each test sets this right after constructing UpgradeSession
    // on this world.
    UpgradeSession *session = nullptr;
    // Everything the session shows, in order, as "kind:text"; the tests compare it by prefix.
    QStringList shown;
    // One DAC and no duplicate flag, so a session starts with that device selected.
    Scan scan{{dac()}, false};
    // The version the device reports; the rows expect it as the version before every flash.
    Firmware firmware{QStringLiteral("DAC"), QStringLiteral("1.05")};
    // What the reboot comes to when the lock lets it reach the device.
    RebootResult rebootResult = Reboot::Sent;
    // The machine's lock: held by another process, taken by one just before ours, or
    // not to be had at all.
    bool heldElsewhere = false;
    // Folded into heldElsewhere at the next lockFlash, so the check before the question sees the
    // lock free and only the lock taking finds it held.
    bool takenMeanwhile = false;
    // Another process's read holds it for a moment; it takes it before our next read.
    bool readElsewhere = false;
    // One-shot: the next read or reboot clears it and makes readElsewhere true, as if another
    // process's read took the lock just before ours.
    bool readRaces = false;
    // Makes lockFlash return a failure with a reason instead of taking the lock.
    bool lockFails = false;
    // When false, writeFlashRecord reports failure and stores nothing.
    bool recordWritable = true;
    // Mirrors the last setBusy call; "lock-freed" waits for it to turn false.
    bool busy = false;
    // When false, startFlash reports flashNotStarted with launch instead of flashStarted.
    bool programStarts = true;
    // The launcher result passed on when the program does not start, set by "no-wine" and
    // "no-dll".
    ProcessLauncher::Result launch;
    // The package size that readPackage and the planned cached package report; "empty" sets it to
    // 0.
    qint64 size = 4096;
    // Counts readPackage calls, so flowEndFacts can check that a local file is read once and other
    // packages not at all.
    int packageReads = 0;
    // What planDownload tells the session to do: download, flash a cached copy, or refuse.
    NetworkUpgrade::Step step = NetworkUpgrade::Step::Download;
    // The file chooser's answer; empty means nothing was chosen.
    QString file = QStringLiteral("/fw/DAC_v2.bin");
    // The answer to every yes/no question.
    bool yes = true;
    // The answer to every warning question: true goes on despite the warning.
    bool insist = true;
    // The last lookup ticket the session started; steps answer with it.
    quint64 lookup = 0;
    // The last download ticket; steps answer with it.
    quint64 download = 0;
    // The record an earlier run left; removals counted.
    std::optional<FlashRecord> record;
    // Keeps the last record written even after removeFlashRecord clears record.
    std::optional<FlashRecord> lastWritten;
    // Counts removals, including removals of a record that belongs to another process's flash.
    int recordsRemoved = 0;
    // Runs while a box is open, as a modal box's own event loop would.
    std::function<void()> duringBox;
    // Runs while a yes/no question is open (events keep coming meanwhile).
    std::function<void()> whileAsking;
    // One line per history call: "begin", "finish", "mark" or "settle", in call order.
    QStringList history;
    // The unconfirmed row a later sighting may settle: set by finishHistory, or directly by
    // "unconfirmed-row".
    std::optional<FlashHistory::Entry> unconfirmedRow;
    // The row most recently begun, kept so that an unconfirmed finish can be settled later.
    std::optional<FlashHistory::Entry> begunRow;
    // The last FlowEnd the view received, read by flowEndFacts.
    std::optional<FlowEnd> lastEnd;

    // Joins the kind and the text with a colon, the form every expected list uses.
    void show(const char *kind, const QString &text) { shown << QLatin1String(kind) + QLatin1Char(':') + text; }

    // Returns the scripted scan as it stands; steps change scan and then call refreshDevices.
    Scan scanDevices() override { return scan; }
    // A device being flashed elsewhere is never addressed: a read or reboot then shows.
    // A VELD device's read is answered later, by "answer-read".
    bool deferReads = false;
    // Tickets of reads not yet answered when deferReads is set. "answer-read" answers the oldest
    // and "answer-late-read" the newest.
    QVector<quint64> readTickets;
    // Logs "touched" when the device is read while another process holds the lock. A pending race
    // is consumed first and answered at once with a lock-held firmware; otherwise the read is
    // answered now or queued.
    void readFirmware(quint64 ticket, const DeviceIdentity &) override
    {
        if (heldElsewhere || readElsewhere)
            show("touched", QStringLiteral("read"));
        if (std::exchange(readRaces, false)) {
            readElsewhere = true;
            Firmware refused;
            refused.lockHeld = true;
            m_events->firmwareRead(ticket, refused);
            return;
        }
        if (deferReads)
            readTickets << ticket;
        else
            m_events->firmwareRead(ticket, firmware);
    }
    // Logs "touched" as reads do, and consumes a pending race by returning LockHeld. Otherwise
    // returns the scripted result.
    RebootResult reboot(const DeviceIdentity &) override
    {
        if (heldElsewhere || readElsewhere)
            show("touched", QStringLiteral("reboot"));
        if (std::exchange(readRaces, false)) {
            readElsewhere = true;
            return Reboot::LockHeld;
        }
        return rebootResult;
    }
    // Only records the ticket; the lookup is answered by steps such as "offer".
    void startLookup(quint64 ticket, const QString &, const QString &, const QString &) override { lookup = ticket; }
    // Places the download under /dl/DAC with the offered file name. The package it carries has its
    // own "md5-cached" and "sha-cached" digests, which flowEndFacts expects for the cached row.
    NetworkUpgrade::Plan planDownload(const ReleaseInfo &release, const QString &) override
    {
        const QString path = QStringLiteral("/dl/DAC/") + release.fileName;
        // A cached package is proven by the plan's own read.
        return {step, path, VerifiedPackage{path, size, QStringLiteral("md5-cached"), QStringLiteral("sha-cached"), QString()}};
    }
    // Records the ticket and logs "download:", which the expected lists use to tell that a
    // download began.
    void startDownload(quint64 ticket, const QUrl &, const QString &, const QString &) override
    {
        download = ticket;
        show("download", QString());
    }
    void stopNetworkJobs() override {}
    // Every job the session started, for jobCarriesThePackageAsItIs.
    QVector<FlashJob> jobs;
    // Logs "flash:" and answers at once, so the session hears of the start before this call
    // returns.
    void startFlash(const FlashJob &job) override
    {
        show("flash", QString());
        jobs << job;
        if (programStarts)
            m_events->flashStarted();
        else
            m_events->flashNotStarted(launch);
    }
    // Set by "program-said"; a failed flash shows these lines in red.
    QStringList lastLines;  // what the flashing program printed last
    QStringList flashLastLines() const override { return lastLines; }
    // Applies takenMeanwhile, then reports held when either flag is set. The last value of the
    // held result is true only when the lock is held just for a read; otherwise this returns a
    // failure when lockFails is set, or the lock taken.
    MachineLock::Result lockFlash() override
    {
        heldElsewhere = heldElsewhere || takenMeanwhile;
        if (heldElsewhere || readElsewhere)
            return {MachineLock::Result::Kind::HeldElsewhere, QString(), !heldElsewhere};
        // The reason "no lock folder" appears in the expected red entry of the "lock fails" row.
        if (lockFails)
            return MachineLock::Result::failed(QStringLiteral("no lock folder"));
        return {MachineLock::Result::Kind::Taken, QString()};
    }
    void unlockFlash() override {}
    // True for a flash or a read elsewhere, which is what the session's polling sees.
    bool flashLockedElsewhere() override { return heldElsewhere || readElsewhere; }
    // True only while a read holds the lock and no flash does.
    bool lockHeldForRead() override { return readElsewhere && !heldElsewhere; }
    // Stores the record in both record and lastWritten only when writable, and returns whether it
    // did.
    bool writeFlashRecord(const FlashRecord &written) override
    {
        if (recordWritable)
            record = lastWritten = written;
        return recordWritable;
    }
    // Fills read and returns true only when a record exists.
    bool readFlashRecord(FlashRecord &read) override
    {
        if (record)
            read = *record;
        return record.has_value();
    }
    // Logs "removed" when another process holds the lock, which flashElsewhere and
    // declinedWhileAnotherFlashStarts forbid, then counts and clears.
    void removeFlashRecord() override
    {
        if (heldElsewhere)
            show("removed", QStringLiteral("another flash's record"));
        ++recordsRemoved;
        record.reset();
    }
    // Counts the read and derives digests from the path; for example, "/fw/DAC_v2.bin" gives md5
    // "md5-of-/fw/DAC_v2.bin".
    VerifiedPackage readPackage(const QString &path) override
    {
        ++packageReads;
        return {path, size, QStringLiteral("md5-of-") + path, QStringLiteral("sha-of-") + path, QString()};
    }
    // Every stored record matches its package here, so re-flash offers depend only on the lock and
    // the device.
    bool packageMatches(const FlashRecord &) override { return true; }
    // The id returned is the history's length after appending, so the first row in a fresh World
    // gets id 1, the "finish 1" in the expected lists.
    qint64 beginHistory(const FlashHistory::Entry &entry) override
    {
        // Logs the source, the version before and the expected version; a local flash leaves the
        // expected version empty, as in "begin local 1.05 ".
        history << QStringLiteral("begin %1 %2 %3").arg(flashSourceName(entry.source), entry.versionBefore, entry.versionExpected);
        begunRow = entry;
        return history.size();
    }
    // Keeps only the reason's text before its first colon. With an empty version after, this gives
    // two blanks, as in "finish 1 failed  flash-failed".
    void finishHistory(qint64 id, FlashOutcome outcome, const QString &after, const QString &reason) override
    {
        history << QStringLiteral("finish %1 %2 %3 %4").arg(id).arg(flashOutcomeName(outcome), after, reason.section(QLatin1Char(':'), 0, 0));
        // The row a later sighting settles.
        if (outcome == FlashOutcome::Unconfirmed && begunRow) {
            unconfirmedRow = begunRow;
            unconfirmedRow->outcome = outcome;
        }
    }
    void markHistoryInterrupted() override { history << QStringLiteral("mark"); }
    // Settles the unconfirmed row only for a device with the same serial, or for any device when
    // the row has none. classifySeen decides the outcome from the versions and whether the device
    // left; a row still unconfirmed stays.
    std::optional<FlashHistory::Entry> settleHistory(const DeviceIdentity &device, const QString &version, bool left) override
    {
        if (!unconfirmedRow || (!unconfirmedRow->serial.isEmpty() && unconfirmedRow->serial != device.hidInfo.serialNumber))
            return std::nullopt;
        FlashHistory::Entry row = *unconfirmedRow;
        row.versionAfter = version;
        row.outcome = classifySeen(row.versionBefore, row.versionExpected, version, left);
        if (row.outcome == FlashOutcome::Unconfirmed)
            return std::nullopt;
        unconfirmedRow.reset();
        // Logged with the version seen, for example "settle confirmed V1.06".
        history << QStringLiteral("settle %1 %2").arg(flashOutcomeName(row.outcome), version);
        return row;
    }


    // The checks before a flash: the power answered at once (or by "answer-power"), the
    // device's card and the download folder's room as scripted.
    PowerState power{PowerState::Kind::OnAC, 100, QString()};
    // When true, checkPower only counts the request, and "answer-power" answers it later.
    bool deferPower = false;
    // Counts power checks.
    int powerAsked = 0;
    // Default-constructed; "dac-playing" and "dac-idle" replace it.
    PlaybackState playback;
    // Enough room by default; the other values come into play when steps set a kind that refuses.
    DiskRoom room{DiskRoom::Kind::Enough, 0, -1, QString(), QString()};
    // -2 marks "never asked", distinct from any size the session could pass.
    qint64 roomAskedFor = -2;
    // Durations of earlier flashes in milliseconds, from which the session may estimate a flash.
    QVector<qint64> durations;
    // Answers at once unless deferred, so the session may get its answer before checkPower
    // returns.
    void checkPower() override
    {
        ++powerAsked;
        if (!deferPower)
            m_events->powerChecked(power);
    }
    PlaybackState devicePlayback(const DeviceIdentity &) override { return playback; }
    // Records the size asked for and returns the scripted answer naming the folder asked about,
    // for example /dl/DAC in the no-room text.
    DiskRoom downloadRoom(const QString &folder, qint64 size) override
    {
        roomAskedFor = size;
        DiskRoom answer = room;
        answer.folder = folder;
        return answer;
    }
    // The same list for any model.
    QVector<qint64> flashDurations(const QString &) override { return durations; }

    void showDevices(const QVector<DeviceIdentity> &, bool) override {}
    // Maps each entry kind to a log prefix; any other kind is logged as "entry".
    void showEntry(const QString &text, Entry kind) override
    {
        show(kind == Entry::Red ? "red" : kind == Entry::Progress ? "progress" : kind == Entry::Green ? "green" : "entry", text);
    }
    // The box is logged before duringBox runs, so any change made by duringBox shows after the
    // box, as with a modal box's own event loop.
    void showBox(Box kind, const QString &text) override
    {
        show(kind == Box::Critical ? "critical" : "info", text);
        if (duringBox)
            duringBox();
    }
    // whileAsking runs while the question is open and before the answer returns.
    bool askYesNo(const QString &text) override
    {
        show("yesno", text);
        if (whileAsking)
            whileAsking();
        return yes;
    }
    // Logged as "question", separate from yes/no questions, because warnings are answered by
    // insist.
    bool askQuestion(const QString &text) override
    {
        show("question", text);
        return insist;
    }
    // Records the last busy state.
    void setBusy(bool on) override { busy = on; }
    void showProgress(int) override {}
    // Empty after "no-file", which the rows expect to end the flow with no-file.
    QString chooseFirmwareFile() override { return file; }
    // Logs the end's reason name and keeps the whole end.
    void flowEnded(const FlowEnd &end) override
    {
        shown << QStringLiteral("end:") + QLatin1String(reasonOf(end.kind));
        lastEnd = end;
    }

    // One step of a script: a change of the world, a press, or an answer.
    void run(const QString &step)
    {
        // Builds a download result. Only Done carries a size and digests; 8192 differs from the
        // planned 4096, so flowEndFacts can tell which source described the package.
        const auto ended = [](DownloadResult::Kind kind, const char *reason) {
            DownloadResult result;
            result.kind = kind;
            result.reason = QString::fromLatin1(reason);
            if (kind == DownloadResult::Done) {
                // As the worker took them while the bytes arrived.
                result.size = 8192;
                result.md5 = QStringLiteral("md5-taken");
                result.sha256 = QStringLiteral("sha-taken");
                result.trustedComment = QStringLiteral("DAC 1.06");
            }
            return result;
        };
        // Maps each claims step to the verdict the download reports; the expected lists show which
        // reason and text each verdict leads to.
        static const QHash<QString, ClaimsVerdict> claimsOf{
            {QStringLiteral("claims-wrong-model"), ClaimsVerdict::WrongModel},
            {QStringLiteral("claims-wrong-version"), ClaimsVerdict::WrongVersion},
            {QStringLiteral("claims-wrong-size"), ClaimsVerdict::WrongSize},
            {QStringLiteral("claims-wrong-digest"), ClaimsVerdict::WrongDigest},
            {QStringLiteral("claims-replayed"), ClaimsVerdict::Replayed},
            {QStringLiteral("claims-expired"), ClaimsVerdict::Expired},
            {QStringLiteral("claims-missing"), ClaimsVerdict::MissingClaim},
            {QStringLiteral("claims-malformed"), ClaimsVerdict::Malformed}};
        // Each step either changes the world and takes effect at the next press, or calls the
        // session at once. Refresh steps change scan first and then call refreshDevices. An
        // unknown step fails the test.
        if (step == "no") yes = false;
        else if (step == "other-file") file = QStringLiteral("/fw/other.bin");
        else if (step == "other-case") file = QStringLiteral("/fw/dac_v2.bin");
        else if (step == "model-folder") file = QStringLiteral("/fw/DAC-old/Q9Z_v3.bin");
        else if (step == "nameless") {
            // A second node with its name cleared: a device whose model is unknown.
            DeviceIdentity device = dac("/dev/hidraw1");
            device.name.clear();
            scan = Scan{{device}, false};
            session->refreshDevices();
        }
        else if (step == "no-insisting") insist = false;
        else if (step == "no-file") file.clear();
        else if (step == "lock-held") heldElsewhere = true;
        else if (step == "lock-taken-meanwhile") takenMeanwhile = true;
        else if (step == "lock-fails") lockFails = true;
        else if (step == "read-elsewhere") readElsewhere = true;
        else if (step == "read-races") readRaces = true;
        // The session looks again within moments.
        else if (step == "read-elsewhere-ends") { readElsewhere = false; session->pollFlashLock(); }
        else if (step == "record-fails") recordWritable = false;
        // The session looks at the lock every second.
        else if (step == "lock-freed") { heldElsewhere = false; QTRY_VERIFY(!busy); }
        else if (step == "empty") size = 0;
        else if (step == "cannot-start") programStarts = false;
        else if (step == "no-wine") { programStarts = false; launch.kind = ProcessLauncher::Result::Kind::WineMissing; }
        else if (step == "no-dll") {
            // The program cannot start because a Windows file is missing; the reason names that
            // file.
            programStarts = false;
            launch.kind = ProcessLauncher::Result::Kind::FilesMissing;
            launch.missingFiles = QStringList{QStringLiteral("tovrek/btapi.dll")};
        }
        else if (step == "wine-first-use") session->flashPreparingWine(QStringLiteral("/d/wine"));
        else if (step == "mute") firmware = Firmware();
        // What a missing udev permission looks like: the device cannot be opened.
        else if (step == "denied") firmware = Firmware{QStringLiteral("DAC"), QString(), EACCES};
        else if (step == "gone-away") firmware = Firmware{QStringLiteral("DAC"), QString(), ENODEV};
        else if (step == "veld") deferReads = true;
        else if (step == "swap-back") { scan = Scan{{dac()}, false}; session->refreshDevices(); }
        else if (step == "quoted-file") file = QStringLiteral("/fw/DAC_v1.00\"\".bin");
        else if (step == "backslash-file") file = QStringLiteral("/fw/DAC\\v2.bin");
        else if (step == "line-feed-file") file = QStringLiteral("/fw/DAC_v2\n.bin");
        else if (step == "blank-file") file = QStringLiteral("/fw/my \"old\" folder/DAC v2 final.bin");
        else if (step == "offer-quoted")
            session->lookupEnded(lookup, QString::fromLatin1(kOffer).replace(QLatin1String("DAC_v2.bin"), QLatin1String("DAC_v1.00\\\"\\\".bin")));
        else if (step == "answer-read") m_events->firmwareRead(readTickets.takeFirst(), firmware);
        else if (step == "answer-late-read") m_events->firmwareRead(readTickets.takeLast(), firmware);
        else if (step == "reboot-refused") rebootResult = RebootResult(Reboot::NotTaken, 0, QStringLiteral("ioctl (SFEATURE): Broken pipe"));
        else if (step == "reboot-denied") rebootResult = RebootResult(Reboot::NotTaken, EACCES);
        else if (step == "unsafe") this->step = NetworkUpgrade::Step::Refuse;
        else if (step == "cached") this->step = NetworkUpgrade::Step::FlashCached;
        else if (step == "unplug") { scan = Scan(); session->refreshDevices(); }
        else if (step == "swap") { scan = Scan{{dac("/dev/hidraw9")}, false}; session->refreshDevices(); }
        else if (step == "duplicate") { scan = Scan{{}, true}; session->refreshDevices(); }
        // The ports list every unit: twins of the DAC, or a second model after it.
        else if (step == "twins-listed") { scan = Scan{{dac(), dac("/dev/hidraw7", "0002")}, true}; session->refreshDevices(); }
        else if (step == "two-models") {
            // A second model listed after the DAC in row 3, so the session's first device is still
            // the DAC.
            DeviceIdentity btdac;
            btdac.row = 3;
            btdac.hidInfo.path = QStringLiteral("/dev/hidraw8");
            btdac.hidInfo.serialNumber = QStringLiteral("B001");
            btdac.name = QStringLiteral("BTDAC");
            btdac.text = QStringLiteral("BTDAC(0x32BB/0x0082,0xFF00,0x0001)");
            // The duplicate flag is false: two different models are not twins.
            scan = Scan{{dac(), btdac}, false};
            session->refreshDevices();
        }
        else if (step == "battery-5") power = {PowerState::Kind::OnBattery, 5, QString()};
        else if (step == "battery-50") power = {PowerState::Kind::OnBattery, 50, QString()};
        else if (step == "no-upower") power = {PowerState::Kind::NoUPower, -1, QStringLiteral("no system bus")};
        else if (step == "no-battery") power = {PowerState::Kind::NoBattery, -1, QString()};
        else if (step == "defer-power") deferPower = true;
        else if (step == "answer-power") m_events->powerChecked(power);
        else if (step == "dac-playing") playback = {PlaybackState::Kind::Running, {1, QStringLiteral("DAC")}};
        else if (step == "dac-idle") playback = {PlaybackState::Kind::Idle, {1, QStringLiteral("DAC")}};
        else if (step == "no-room") room = {DiskRoom::Kind::TooLittle, 5 << 20, 1 << 20, QString(), QString()};
        else if (step == "room-unknown") room = {DiskRoom::Kind::Unknown, 5 << 20, -1, QString(), QString()};
        // Durations of earlier flashes of the model (ms): none, two, ten with one far out.
        else if (step == "two-flashes") durations = {120000, 130000};
        else if (step == "ten-flashes") durations = {120000, 110000, 125000, 3600000, 118000, 122000, 121000, 119000, 124000, 0};
        else if (step == "say-progress") session->flashProgress(40);
        else if (step == "local-forced") session->localUpgrade(true);
        else if (step == "network-forced") session->networkUpgrade(true);
        else if (step == "local") session->localUpgrade();
        else if (step == "network") session->networkUpgrade();
        else if (step == "version") session->readVersion();
        else if (step == "reboot") session->reboot();
        else if (step == "offer") session->lookupEnded(lookup, QString::fromLatin1(kOffer));
        else if (step == "offer-other-model") session->lookupEnded(lookup, QString::fromLatin1(kOtherModelOffer));
        else if (step == "progress") session->downloadProgress(download, 50);
        else if (step == "lookup-fails") session->lookupEnded(lookup, QString());
        else if (step == "lookup-refused")
            session->lookupEnded(lookup, LookupResult(QString(), 3, QStringLiteral("Connection refused"),
                                                      QStringLiteral("http://127.0.0.1:9/app/ota/getOtaInfo")));
        else if (step == "lookup-servers-error")
            session->lookupEnded(lookup, QStringLiteral(R"({"code":500,"msg":"Servers error","result":{}})"));
        else if (step == "shutdown") session->shutdown();
        else if (step == "downloaded") session->downloadEnded(download, ended(DownloadResult::Done, ""));
        else if (step == "download-fails") session->downloadEnded(download, ended(DownloadResult::Failed, "404"));
        else if (step == "damaged") session->downloadEnded(download, ended(DownloadResult::Damaged, ""));
        else if (claimsOf.contains(step)) {
            // The reason text is fixed; the verdict decides which end and message the session
            // gives.
            DownloadResult result = ended(DownloadResult::ClaimsRefused, "release claims refused");
            result.claims = claimsOf.value(step);
            session->downloadEnded(download, result);
        }
        else if (step == "key-refused")
            session->downloadEnded(download, ended(DownloadResult::KeyRefused, "the release key /p/setting/release.pub is a link"));
        else if (step == "say-success") session->flashSucceeded();
        else if (step == "say-chip-success") session->flashErrorReport(FlashOutput::ErrorKind::ChipSuccess, QString());
        else if (step == "say-failure") session->flashFailed();
        else if (step == "program-said") lastLines = QStringList{QStringLiteral("erase block 3"), QStringLiteral("E: bootloader silent")};
        else if (step == "say-command-failed") session->flashErrorReport(FlashOutput::ErrorKind::CommandFailed, QString());
        else if (step == "say-updating") session->flashErrorReport(FlashOutput::ErrorKind::Updating, QString());
        else if (step == "say-unable") session->flashErrorReport(FlashOutput::ErrorKind::UnableToRead, QStringLiteral("unable to read"));
        else if (step == "say-finishing") { session->flashDeviceFinishesAlone(); session->flashEndedWhileDeviceFinishes(); }
        else if (step == "say-nothing") session->flashEndedWithoutOutcome();
        // The device after a flash: it leaves, and comes back at another node (or does not).
        else if (step == "leave") { scan = Scan(); session->refreshDevices(); }
        else if (step == "back-new") { firmware.version = QStringLiteral("V1.06"); scan = Scan{{dac("/dev/hidraw5")}, false}; session->refreshDevices(); }
        else if (step == "back-old") { scan = Scan{{dac("/dev/hidraw5")}, false}; session->refreshDevices(); }
        else if (step == "back-other-serial") { firmware.version = QStringLiteral("1.06"); scan = Scan{{dac("/dev/hidraw5", "0002")}, false}; session->refreshDevices(); }
        else if (step == "still-there") session->refreshDevices();
        else if (step == "time-passes") QTest::qWait(20);
        else if (step == "unconfirmed-row") {
            // A row an earlier run left unconfirmed. Its empty serial lets settleHistory match
            // whichever DAC is seen next.
            FlashHistory::Entry row;
            row.device = dac().text;
            row.versionBefore = QStringLiteral("1.05");
            row.versionExpected = QStringLiteral("1.06");
            row.outcome = FlashOutcome::Unconfirmed;
            unconfirmedRow = row;
        }
        else QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
};

} // namespace

// Each slot builds a World and an UpgradeSession on it and drives the session through World::run
// steps or direct calls.
class TestSessionFlows : public QObject
{
    Q_OBJECT

private slots:
    void flowEnds_data();
    void flowEnds();
    void lookupEnds_data();
    void lookupEnds();
    void lateAnswersAreDropped();
    void interruptedFlash_data();
    void interruptedFlash();
    void changeDuringABoxIsNotLost_data();
    void changeDuringABoxIsNotLost();
    void historyRows_data();
    void historyRows();
    void flowEndFacts_data();
    void flowEndFacts();
    void flashElsewhere_data();
    void flashElsewhere();
    void declinedWhileAnotherFlashStarts();
    void frontEndDiesAtEachStep_data();
    void frontEndDiesAtEachStep();
    void jobCarriesThePackageAsItIs();
};

// Each row is a script of World steps and the list of prefixes the log must show, entry by entry;
// expected entries are cut short where the rest of the text does not matter.
void TestSessionFlows::flowEnds_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("shown");

    // The confirmation asked before every flash.
    const QString sure = QStringLiteral("yesno:确定要升级本固件吗?");
    // The warning asked when the file may be meant for another model.
    const QString warned = QStringLiteral("question:注意:选择的固件可能不是");
    // Shown as a flash begins, before the program starts.
    const QString started = QStringLiteral("entry:升级开始,请勿关闭软件");
    const QString flash = QStringLiteral("flash:");
    const QString download = QStringLiteral("download:");
    const QString done = QStringLiteral("升级完毕!");
    const QString offered = QStringLiteral("entry:[当前固件版本:1.0");
    const QString failed = QStringLiteral("升级出错,请重新插拔设备");
    const QString nothing = QStringLiteral("此设备无最新的固件");
    const QString fetched = QStringLiteral("entry:固件下载完毕,开始");
    // Told as expected, with its bound (KESTRELUP_RETURN_WAIT_S).
    const QString waiting = QStringLiteral("entry:正在等待设备重启,这段时间没有输出是正常的,最多 0 秒.");
    // The text for a flashed device that did not come back within the wait.
    const QString notBack = QStringLiteral("设备没有回来;下次发现它时会检查它的版本.");
    // The fake device never comes back: a flash that told success is not confirmed.
    const QStringList flashed{"entry:" + done, waiting, "end:unconfirmed", "entry:" + notBack, "info:" + done + "\n" + notBack};

    // Local upgrades: what the flashing program says, and what stops one before it runs.
    QTest::newRow("local, flashed, back with another version")
        << QStringList{"local", "say-success", "leave", "back-new"}
        << QStringList{sure, started, flash, "entry:" + done, waiting, "end:flashed", "entry:设备升级前运行 1.05,现在运行 1.06.",
                       "info:" + done + "\n设备升级前运行 1.05,现在运行 1.06."};
    // The chip's own success report ends like a program success: unconfirmed when the device is
    // not seen again.
    QTest::newRow("local, chip's success, not back") << QStringList{"local", "say-chip-success", "time-passes"}
                                                     << QStringList{sure, started, flash} + flashed;
    // Seen still at its old node, the device has not restarted, so it is not counted as back.
    QTest::newRow("local, still there at the same node: not back")
        << QStringList{"local", "say-success", "still-there", "time-passes"} << QStringList{sure, started, flash} + flashed;
    // A unit of the same model with serial 0002 is not the flashed device, so the flash stays
    // unconfirmed.
    QTest::newRow("local, another unit of the model comes: still waiting")
        << QStringList{"local", "say-success", "leave", "back-other-serial", "time-passes"}
        << QStringList{sure, started, flash} + flashed;
    // After a network flash the offer gives the expected version, so a device back at 1.06 shows a
    // green entry.
    QTest::newRow("network, back with the release's version")
        << QStringList{"offer", "cached", "network", "say-success", "leave", "back-new"}
        << QStringList{offered, "entry:固件已经存在,开始", started, flash, "entry:" + done, waiting, "end:flashed",
                       "green:设备现在运行 1.06.", "info:" + done + "\n设备现在运行 1.06."};
    // Back still reporting 1.05 against an expected 1.06 ends as not-taken, with a red entry and a
    // critical box.
    QTest::newRow("network, back with the old version")
        << QStringList{"offer", "cached", "network", "say-success", "leave", "back-old"}
        << QStringList{offered, "entry:固件已经存在,开始", started, flash, "entry:" + done, waiting, "end:not-taken",
                       "red:设备仍然报告 1.05:升级没有生效!", "critical:设备仍然报告 1.05:升级没有生效!"};
    // The "unconfirmed-row" step leaves a row without a flash; seeing the device again at 1.06
    // settles it and shows only that entry.
    QTest::newRow("an unconfirmed flash settled when the device is seen again")
        << QStringList{"unconfirmed-row", "leave", "back-new"}
        << QStringList{"entry:之前对 DAC 的升级已核实:设备现在运行 1.06."};
    QTest::newRow("local, device updating, then done")
        << QStringList{"local", "say-updating", "say-success", "time-passes"}
        << QStringList{sure, started, flash, "entry:设备更新中.....请稍候!"} + flashed;
    // The box comes before the red entry.
    QTest::newRow("local, program fails") << QStringList{"local", "say-failure"}
                                          << QStringList{sure, started, flash, "end:flash-failed", "info:" + failed, "red:" + failed};
    // The program's own last words stand beside the text: in the log, red, and in the end's detail.
    const QString said = QStringLiteral("升级程序最后的输出:\nerase block 3\nE: bootloader silent");
    // The program's last lines are shown in red before the failure text.
    QTest::newRow("local, program fails with its words")
        << QStringList{"program-said", "local", "say-failure"}
        << QStringList{sure, started, flash, "end:flash-failed", "info:" + failed, "red:" + said, "red:" + failed};
    // A failed command gives a box and the program's words, but no red failure entry of its own.
    QTest::newRow("local, command fails with its words: a box, their entry")
        << QStringList{"program-said", "local", "say-command-failed"}
        << QStringList{sure, started, flash, "end:flash-failed", "info:" + failed, "red:" + said};
    QTest::newRow("local, command fails: a box, no entry")
        << QStringList{"local", "say-command-failed"}
        << QStringList{sure, started, flash, "end:flash-failed", "info:" + failed};
    // A program that ends without an outcome is treated as failed.
    QTest::newRow("local, program ends silent") << QStringList{"local", "say-nothing"}
                                                << QStringList{sure, started, flash, "end:flash-failed", "info:" + failed, "red:" + failed};
    // The box carries the program's own words, "unable to read".
    QTest::newRow("local, unable to read") << QStringList{"local", "say-unable"}
                                           << QStringList{sure, started, flash, "end:flash-failed", "info:unable to r"};
    // The device finishing alone gets its own end, finishes-alone, and is then waited for like a
    // flashed device.
    QTest::newRow("local, finishes alone")
        << QStringList{"local", "say-finishing", "time-passes"}
        << QStringList{sure, started, flash, "entry:固件更新中,请等待设", "entry:设备正在自行完成升级,请勿",
                       "entry:设备正在自行完成升级,这段时间没有输出是正常的,最多 0 秒.", "end:finishes-alone", "entry:" + notBack, "info:设备正在自行完成升级,"};
    // With no file chosen, no question is asked.
    QTest::newRow("no file chosen") << QStringList{"no-file", "local"} << QStringList{"end:no-file"};
    // "no" answers the confirmation, which ends the flow as declined.
    QTest::newRow("declined") << QStringList{"no", "local"} << QStringList{sure, "end:declined"};
    // The device is DAC and the file other.bin, so the model warning is asked and "no-insisting"
    // ends the flow.
    QTest::newRow("another model's file")
        << QStringList{"other-file", "no-insisting", "local"} << QStringList{sure, warned, "end:model-mismatch"};
    // The model in the file name is compared in its own letter case.
    QTest::newRow("the model in other letter case")
        << QStringList{"other-case", "no-insisting", "local"} << QStringList{sure, warned, "end:model-mismatch"};
    // Only the file's own name counts, not a folder named for the model.
    QTest::newRow("another model's file in the model's folder")
        << QStringList{"model-folder", "no-insisting", "local"} << QStringList{sure, warned, "end:model-mismatch"};
    // Any file name would contain an empty model.
    QTest::newRow("device of unknown model: always asked")
        << QStringList{"nameless", "no-insisting", "local"} << QStringList{sure, warned, "end:model-mismatch"};
    QTest::newRow("another model's file, insisted")
        << QStringList{"other-file", "local"} << QStringList{sure, warned, started, flash};
    // Without a device, nothing is asked; the end comes before the critical box.
    QTest::newRow("no device") << QStringList{"unplug", "local"} << QStringList{"end:no-device", "critical:没有找到设备"};
    // The duplicate box appears at the scan and again for the refused press, with the end between
    // them.
    QTest::newRow("duplicates, local")
        << QStringList{"duplicate", "local"}
        << QStringList{"critical:注意:检测到有多个相", "end:duplicate", "critical:注意:检测到有多个相"};
    QTest::newRow("duplicates, network")
        << QStringList{"duplicate", "network"}
        << QStringList{"critical:注意:检测到有多个相", "end:duplicate", "critical:注意:检测到有多个相"};
    // Listed twins leave the window no device, as before.
    QTest::newRow("listed twins, local")
        << QStringList{"twins-listed", "local"}
        << QStringList{"critical:注意:检测到有多个相", "end:duplicate", "critical:注意:检测到有多个相"};
    // A version read with twins listed gives the box from the scan and the end, with no second
    // box.
    QTest::newRow("listed twins, version")
        << QStringList{"twins-listed", "version"} << QStringList{"critical:注意:检测到有多个相", "end:duplicate"};
    // The window's device is the first found; a second model changes nothing.
    QTest::newRow("two models: the first") << QStringList{"two-models", "local"} << QStringList{sure, started, flash};
    // The checks before a flash: each refusal asked about (no: the flow ends with it), or
    // told and passed over when forced; a notice on battery; nothing without UPower.
    const QString lowBattery = QStringLiteral("电池电量只有 5%,低于升级所需的 10%.请先接上充电器,再升级.");
    const QString playing = QStringLiteral("设备的声卡 DAC(card 1)正在播放或录音.请先停止用它播放,再升级.");
    const QString noRoom = QStringLiteral("/dl/DAC 所在的磁盘空间不足:需要 5.0 MiB,只有 1.0 MiB 可用.");
    // Not forced, a battery at 5% is asked as a question with a closing line asking whether to go
    // on; "no" ends the flow and repeats the text in red.
    QTest::newRow("battery at 5 %, not insisted")
        << QStringList{"battery-5", "no-insisting", "local"}
        << QStringList{sure, "question:" + lowBattery + "\n仍然要升级吗?", "end:battery-low", "red:" + lowBattery};
    // "yes" to the battery question goes on to the flash.
    QTest::newRow("battery at 5 %, the user goes on")
        << QStringList{"battery-5", "local"} << QStringList{sure, "question:" + lowBattery, started, flash};
    // Forced, the refusal is told in red and not asked.
    QTest::newRow("battery at 5 %, forced: told, not asked")
        << QStringList{"battery-5", "local-forced"} << QStringList{sure, "red:" + lowBattery, started, flash};
    // Above the minimum, the battery is only a notice.
    QTest::newRow("battery at 50 %: a notice")
        << QStringList{"battery-50", "local"} << QStringList{sure, "entry:电脑正在使用电池(电量 50%)", started, flash};
    // Without UPower, or without a battery, nothing is said.
    QTest::newRow("no UPower: not checked") << QStringList{"no-upower", "local"} << QStringList{sure, started, flash};
    QTest::newRow("no battery: not checked") << QStringList{"no-battery", "local"} << QStringList{sure, started, flash};
    // The device's sound card in use is asked about like the battery.
    QTest::newRow("the DAC plays, not insisted")
        << QStringList{"dac-playing", "no-insisting", "local"}
        << QStringList{sure, "question:" + playing + "\n仍然要升级吗?", "end:device-playing", "red:" + playing};
    QTest::newRow("the DAC plays, forced")
        << QStringList{"dac-playing", "local-forced"} << QStringList{sure, "red:" + playing, started, flash};
    QTest::newRow("the DAC's card idle") << QStringList{"dac-idle", "local"} << QStringList{sure, started, flash};
    // Forced, both refusals are told, battery first.
    QTest::newRow("low battery and playing, forced: both told")
        << QStringList{"battery-5", "dac-playing", "local-forced"}
        << QStringList{sure, "red:" + lowBattery, "red:" + playing, started, flash};
    // On the network path the checks come before the download, so no "download:" appears.
    QTest::newRow("network, low battery: refused before the download")
        << QStringList{"offer", "battery-5", "no-insisting", "network"}
        << QStringList{offered, "question:" + lowBattery, "end:battery-low", "red:" + lowBattery};
    // The no-room step reports 5 MiB needed and 1 MiB free, for the /dl/DAC folder of the planned
    // download.
    QTest::newRow("network, no room: refused before the download")
        << QStringList{"offer", "no-room", "no-insisting", "network"}
        << QStringList{offered, "question:" + noRoom, "end:no-room", "red:" + noRoom};
    // Forced, the room refusal is told and the download still starts.
    QTest::newRow("network, no room, forced")
        << QStringList{"offer", "no-room", "network-forced"} << QStringList{offered, "red:" + noRoom, download};
    // Unknown room does not stop a download.
    QTest::newRow("network, room unknown: downloaded")
        << QStringList{"offer", "room-unknown", "network"} << QStringList{offered, download};
    // A cached package needs no download, so no-room never comes into play.
    QTest::newRow("network, cached package: no room needed")
        << QStringList{"offer", "cached", "no-room", "no-insisting", "network"}
        << QStringList{offered, "entry:固件已经存在,开始", started, flash};
    // The power is answered later: a second press meanwhile is busy, the first goes on.
    QTest::newRow("power answered later")
        << QStringList{"defer-power", "local", "local", "answer-power", "answer-power"}
        << QStringList{sure, "end:busy", started, flash};
    // A power answer that arrives later still leads to the battery question.
    QTest::newRow("power answered later: refused then")
        << QStringList{"defer-power", "battery-5", "no-insisting", "local", "answer-power"}
        << QStringList{sure, "question:" + lowBattery, "end:battery-low", "red:" + lowBattery};
    // The estimate: the median of at least three earlier flashes of the model.
    QTest::newRow("no earlier flashes: no estimate")
        << QStringList{"local", "say-progress"} << QStringList{sure, started, flash};
    // Two earlier flashes are too few for an estimate.
    QTest::newRow("two earlier flashes: no estimate")
        << QStringList{"two-flashes", "local", "say-progress"} << QStringList{sure, started, flash};
    // The middle two of the ten durations are 120000 and 121000 ms, about 2 minutes. The mean,
    // pulled up by 3600000, would be about 7.6 minutes. The estimate is told before the flash;
    // only the second progress report shows the remaining time.
    QTest::newRow("ten earlier flashes, one far out: their median")
        << QStringList{"ten-flashes", "local", "say-progress", "say-progress"}
        << QStringList{sure, started, "entry:根据此型号之前的升级,大约需要 2 分钟.", flash, "progress:大约还需 2 分钟"};
    // Told both as an entry and in a critical box.
    const QString elsewhere = QStringLiteral("另一个程序正在升级设备,请等它");
    // Refused before anything is asked; held only once the question was answered.
    QTest::newRow("lock held elsewhere") << QStringList{"lock-held", "local"}
                                         << QStringList{"end:lock-held", "entry:" + elsewhere, "critical:" + elsewhere};
    // The lock looks free at the check, so the confirmation is asked; it is found held when the
    // flash takes the lock.
    QTest::newRow("lock taken elsewhere after the check")
        << QStringList{"lock-taken-meanwhile", "local"}
        << QStringList{sure, "end:lock-held", "entry:" + elsewhere, "critical:" + elsewhere};
    // A held lock stops a network flash before the download.
    QTest::newRow("network, lock held elsewhere")
        << QStringList{"offer", "lock-held", "network"}
        << QStringList{offered, "end:lock-held", "entry:" + elsewhere, "critical:" + elsewhere};
    // The lock is taken elsewhere while the download runs, so the package is fetched but not
    // flashed.
    QTest::newRow("download ends while another process flashes")
        << QStringList{"offer", "network", "lock-held", "downloaded"}
        << QStringList{offered, download, fetched, "end:lock-held", "entry:" + elsewhere, "critical:" + elsewhere};
    // A read elsewhere lets go within moments: the flash waits for it, nothing else does.
    const QString readElsewhere = QStringLiteral("另一个程序正在读取设备,升级将在它读完后开始");
    // The first press waits with an entry and the second is busy. When the read ends, the waiting
    // flash runs.
    QTest::newRow("a read elsewhere: the flash waits, then runs")
        << QStringList{"read-elsewhere", "local", "local", "read-elsewhere-ends"}
        << QStringList{sure, "entry:" + readElsewhere, "end:busy", started, flash};
    // If a flash takes the lock while ours waits for a read, the flash is refused.
    QTest::newRow("a read elsewhere, then a flash elsewhere: refused")
        << QStringList{"read-elsewhere", "local", "lock-held", "read-elsewhere-ends"}
        << QStringList{sure, "entry:" + readElsewhere, "end:lock-held", "entry:" + elsewhere, "critical:" + elsewhere};
    // A read elsewhere refuses a version read and a reboot at once. The entry appears only the
    // first time.
    QTest::newRow("a read elsewhere: version and reboot refused")
        << QStringList{"read-elsewhere", "version", "reboot"}
        << QStringList{"end:lock-held", "entry:" + elsewhere, "end:lock-held"};
    // The race is found by the reboot itself, not by any check before it.
    QTest::newRow("a read elsewhere takes the lock before the reboot")
        << QStringList{"read-races", "reboot"} << QStringList{"end:lock-held", "entry:" + elsewhere};
    QTest::newRow("a read elsewhere takes the lock before the version read")
        << QStringList{"read-races", "version"} << QStringList{"end:lock-held", "entry:" + elsewhere};
    // The lock failure is told in red with its reason and in a critical box.
    QTest::newRow("lock fails") << QStringList{"lock-fails", "local"}
                                << QStringList{sure, "end:lock-failed", "red:无法取得本机的升级锁,未升级:\nno lock folder",
                                               "critical:无法取得本机的升级锁"};
    // The record cannot be written, so the flash ends before the program is started.
    QTest::newRow("record fails") << QStringList{"record-fails", "local"}
                                  << QStringList{sure, started, "end:record-failed", "red:无法写入升级记录", "critical:无法写入升级记录"};
    // A zero-size package ends the flow before the program starts.
    QTest::newRow("empty package") << QStringList{"empty", "local"}
                                   << QStringList{sure, started, "end:empty-package", "red:固件文件是空的,无", "critical:固件文件是空的,无"};
    // The program was asked to start but did not.
    QTest::newRow("program cannot start") << QStringList{"cannot-start", "local"}
                                          << QStringList{sure, started, flash, "end:flash-not-started", "red:升级发生了错误,可能"};
    // Windows files through wine: what is missing, where it goes, and the command.
    QTest::newRow("no wine") << QStringList{"no-wine", "local"}
                             << QStringList{sure, started, flash, "end:wine-missing", "red:这个设备的升级程序是",
                                            "critical:这个设备的升级程序是"};
    // The Windows program's missing file gets its own end.
    QTest::newRow("Windows files missing")
        << QStringList{"no-dll", "local"}
        << QStringList{sure, started, flash, "end:windows-files-missing", "red:在 Linux 上升级缺少", "critical:在 Linux 上升级缺少"};
    // A VELD device's version comes from its flashing program, later: the flows wait for it.
    const QString reading = QStringLiteral("正在读取设备的固件版本,请稍候再试.");
    // The read started by the swap is still pending, and the version press takes its answer
    // instead of starting another read.
    QTest::newRow("a version read takes the answer in flight")
        << QStringList{"veld", "swap", "version", "answer-read"}
        << QStringList{"end:version-read", "entry:[当前固件版本:1.05]"};
    // The press starts a read of its own, answered by "answer-read".
    QTest::newRow("a version read of its own")
        << QStringList{"veld", "version", "answer-read"} << QStringList{"end:version-read", "entry:[当前固件版本:1.05]"};
    // A second version press while a read waits is busy; the read's answer ends the first.
    QTest::newRow("a second version read while one waits")
        << QStringList{"veld", "version", "version", "answer-read"}
        << QStringList{"end:busy", "end:version-read", "entry:[当前固件版本:1.05]"};
    // A flash is refused while the device's version is unread.
    QTest::newRow("no flash while the version is read") << QStringList{"veld", "swap", "local"}
                                                        << QStringList{"end:busy", "info:" + reading};
    QTest::newRow("no reboot while the version is read") << QStringList{"veld", "swap", "reboot"}
                                                         << QStringList{"end:busy"};
    QTest::newRow("flashed once the version is read")
        << QStringList{"veld", "swap", "answer-read", "local"} << QStringList{sure, started, flash};
    // An answer for a device that has left ends the read as device-changed and shows no version.
    QTest::newRow("the device leaves while its version is read")
        << QStringList{"veld", "swap", "version", "unplug", "answer-read"} << QStringList{"end:device-changed"};
    // After swap-back the oldest queued answer is for the earlier device, so it is dropped and the
    // current device stays unread.
    QTest::newRow("a late read of the device before is dropped")
        << QStringList{"veld", "swap", "swap-back", "answer-read", "local"} << QStringList{"end:busy", "info:" + reading};
    // Names that would reach the flashing program as another file are refused as read.
    const QString unsafeLocal = QStringLiteral("固件文件名含有引号、反斜杠或控制字符,未升级.");
    // A name with quotes, a backslash or a line feed is refused before anything is asked.
    QTest::newRow("local file with two quotes") << QStringList{"quoted-file", "local"}
                                                << QStringList{"end:unsafe-name", "red:" + unsafeLocal, "critical:" + unsafeLocal};
    QTest::newRow("local file with a backslash") << QStringList{"backslash-file", "local"}
                                                 << QStringList{"end:unsafe-name", "red:" + unsafeLocal, "critical:" + unsafeLocal};
    QTest::newRow("local file with a line feed") << QStringList{"line-feed-file", "local"}
                                                 << QStringList{"end:unsafe-name", "red:" + unsafeLocal, "critical:" + unsafeLocal};
    // Blanks and ordinary quotes in folder names are not refused.
    QTest::newRow("local file with blanks is flashed")
        << QStringList{"blank-file", "local"} << QStringList{sure, started, flash};
    // In the JSON each \" decodes to a quote, so the offered file name holds two quotes and is
    // refused.
    QTest::newRow("offered file with two quotes")
        << QStringList{"offer-quoted", "network"} << QStringList{offered, "end:unsafe-name", "red:固件信息有误,文件名不安全"};
    // Told as an entry, outside any flow.
    QTest::newRow("wine's first use is told") << QStringList{"wine-first-use"} << QStringList{"entry:第一次使用 wine: 正在准"};

    // Network upgrades: the offer, the download, and what may happen meanwhile.
    QTest::newRow("nothing offered") << QStringList{"network"} << QStringList{"end:nothing-offered", "info:" + nothing};
    // A server that could not be asked is told in red with its address and cause; the
    // network upgrade then says so, never that nothing is newer.
    const QString notAsked = QStringLiteral("critical:无法询问升级服务器,不知道是否有更新的固件.");
    // The lookup failure is logged in red with the address and cause. The network press then ends
    // as lookup-failed with a box, not as nothing offered.
    QTest::newRow("lookup refused, then network")
        << QStringList{"lookup-refused", "network"}
        << QStringList{"red:无法询问升级服务器 http://127.0.0.1:9/app/ota/getOtaInfo: Connection refused.",
                       "end:lookup-failed", notAsked};
    // A 500 answer is a failed lookup, not a report that no release exists.
    QTest::newRow("server error answer, then network")
        << QStringList{"lookup-servers-error", "network"}
        << QStringList{"red:无法询问升级服务器 ", "end:lookup-failed", notAsked};
    // The full network path: offer, download, a progress report, the fetched entry, the flash,
    // then unconfirmed.
    QTest::newRow("network, flashed")
        << QStringList{"offer", "network", "progress", "downloaded", "say-success", "time-passes"}
        << QStringList{offered, download, "progress:下载最新固件\n当前", fetched, started, flash} + flashed;
    // Thousands of reports of one percentage are one entry.
    QTest::newRow("progress, once per percentage")
        << QStringList{"offer", "network", "progress", "progress", "progress", "downloaded"}
        << QStringList{offered, download, "progress:下载最新固件\n当前", fetched, started, flash};
    QTest::newRow("network, cached copy") << QStringList{"offer", "cached", "network"}
                                          << QStringList{offered, "entry:固件已经存在,开始", started, flash};
    // planDownload refuses the offered name.
    QTest::newRow("network, unsafe name") << QStringList{"offer", "unsafe", "network"}
                                          << QStringList{offered, "end:unsafe-name", "red:固件信息有误,文件"};
    // The offered file is held to the model rule of a local one, before anything is fetched.
    QTest::newRow("network, another model's file")
        << QStringList{"offer-other-model", "no-insisting", "network"} << QStringList{offered, warned, "end:model-mismatch"};
    // The model warning comes before the cached copy is used.
    QTest::newRow("network, another model's file on disk")
        << QStringList{"offer-other-model", "cached", "no-insisting", "network"}
        << QStringList{offered, warned, "end:model-mismatch"};
    // When insisted, the other model's release downloads and flashes.
    QTest::newRow("network, another model's file, insisted")
        << QStringList{"offer-other-model", "network", "downloaded"} << QStringList{offered, warned, download, fetched, started, flash};
    // The download result's reason, 404, follows the failure text.
    QTest::newRow("download fails") << QStringList{"offer", "network", "download-fails"}
                                    << QStringList{offered, download, "end:download-failed", "red:固件下载失败:404"};
    QTest::newRow("download damaged") << QStringList{"offer", "network", "damaged"}
                                      << QStringList{offered, download, "end:damaged", "red:固件校验失败,文件"};
    // A release key proves a package only with claims that bind it to this device and offer.
    const struct
    {
        // The step to run, the end's reason name, and the prefix of the red text the session
        // shows.
        const char *step, *reason, *text;
    } claimRefusals[] = {
        {"claims-wrong-model", "claims-wrong-model", "red:固件签名声明的型号不是此设备的型号"},
        {"claims-wrong-version", "claims-wrong-version", "red:固件签名声明的版本与服务器提供的版本不符"},
        {"claims-wrong-size", "claims-wrong-package", "red:固件签名声明的大小或摘要与下载的文件不符"},
        {"claims-wrong-digest", "claims-wrong-package", "red:固件签名声明的大小或摘要与下载的文件不符"},
        {"claims-replayed", "replayed", "red:固件是比已接受的发布更旧的发布"},
        {"claims-expired", "expired", "red:固件签名声明已过期"},
        {"claims-missing", "claims-missing", "red:固件签名中没有有效的发布声明"},
        {"claims-malformed", "claims-missing", "red:固件签名中没有有效的发布声明"},
        // The reason names the file: the one thing the user can put right.
        {"key-refused", "key-refused", "red:发布密钥无法使用,已拒绝下载:the release key /p/setting/release.pub is a link"},
    };
    // Every refusal ends the flow with its own reason and one red entry; size and digest share a
    // reason, and malformed claims share missing claims' text.
    for (const auto &refusal : claimRefusals) {
        QTest::addRow("download refused: %s", refusal.step)
            << QStringList{"offer", "network", refusal.step}
            << QStringList{offered, download, QStringLiteral("end:") + QLatin1String(refusal.reason),
                           QString::fromUtf8(refusal.text)};
    }
    // A second worker on the same file would end in a second flash over the first.
    QTest::newRow("second press during the download")
        << QStringList{"offer", "network", "network", "downloaded"}
        << QStringList{offered, download, "end:busy", fetched, started, flash};
    // After shutdown the finished download shows nothing and starts no flash.
    QTest::newRow("download stopped by shutdown") << QStringList{"offer", "network", "shutdown", "downloaded"}
                                                  << QStringList{offered, download};
    // The device was swapped during the download, so the package is refused for the new device.
    QTest::newRow("device swapped during the download")
        << QStringList{"offer", "network", "swap", "downloaded"}
        << QStringList{offered, download, "end:device-changed", "red:下载期间选择的设备"};
    // The earlier device's offer is never the new one's, while its lookup runs or after it failed.
    QTest::newRow("device swapped under an offer")
        << QStringList{"offer", "swap", "network"} << QStringList{offered, "end:nothing-offered", "info:" + nothing};
    // The failed lookup is the new device's, so the network press reports lookup-failed, not the
    // earlier offer.
    QTest::newRow("device swapped, its lookup failed")
        << QStringList{"offer", "swap", "lookup-fails", "network"}
        << QStringList{offered, "red:无法询问升级服务器 ", "end:lookup-failed", notAsked};
    // A download ending during a local flash flashes nothing; the local flash runs to its end.
    for (const char *ending : {"downloaded", "download-fails", "damaged"}) {
        // The expected lines for each ending, split on '|' below: a finished download is refused
        // as busy; a damaged or failed one ends with its own reason.
        const QString shown = QLatin1String(ending) == QLatin1String("downloaded") ? "end:busy|red:固件下载完毕,但正"
                              : QLatin1String(ending) == QLatin1String("damaged") ? "end:damaged|red:固件校验失败,文件"
                                                                                  : "end:download-failed|red:固件下载失败:404";
        // The local flash started during the download still ends as unconfirmed.
        QTest::addRow("download %s during a local flash", ending)
            << QStringList{"offer", "network", "local", ending, "say-success", "time-passes"}
            << QStringList{offered, download, sure, started, flash} + shown.split(QLatin1Char('|')) + flashed;
    }

    // The device row's buttons.
    QTest::newRow("version read") << QStringList{"version"} << QStringList{"end:version-read", "entry:[当前固件版本:1.0"};
    // "mute" makes the device report no version.
    QTest::newRow("version unread") << QStringList{"mute", "version"} << QStringList{"end:version-unread"};
    // A device that cannot be opened names the cause and the fix, in red.
    const QString denied = QStringLiteral("无法打开设备 /dev/hidraw0: 没有访问权限.请安装 udev 规则 /usr/lib/udev/rules.d/70-kestrelup.rules");
    // EACCES names the udev rule as the fix.
    QTest::newRow("version, device not opened for want of permission")
        << QStringList{"denied", "version"} << QStringList{"end:version-unread", "red:" + denied};
    // The cause text comes from strerror at run time, since it depends on the system's locale.
    QTest::newRow("version, device not opened")
        << QStringList{"gone-away", "version"}
        << QStringList{"end:version-unread", "red:无法打开设备 /dev/hidraw0: " + QString::fromLocal8Bit(strerror(ENODEV)) + ".请重新插拔设备."};
    // A version read during a flash is busy.
    QTest::newRow("version while flashing") << QStringList{"local", "version"} << QStringList{sure, started, flash, "end:busy"};
    // The lock is ours while the flash waits for its device: busy, not another's flash.
    QTest::newRow("version while the flashed device is awaited")
        << QStringList{"local", "say-success", "version", "time-passes"}
        << QStringList{sure, started, flash, "entry:" + done, waiting, "end:busy"} + flashed.mid(2);
    QTest::newRow("version while another process flashes")
        << QStringList{"lock-held", "version"} << QStringList{"end:lock-held", "entry:" + elsewhere};
    // "lock-freed" waits until the session is no longer busy; the next version read then works.
    QTest::newRow("version once the other flash has ended")
        << QStringList{"lock-held", "version", "lock-freed", "version"}
        << QStringList{"end:lock-held", "entry:" + elsewhere, "end:version-read", "entry:[当前固件版本:1.0"};
    // A device plugged in while the lock is held elsewhere is not read; only the entry is shown.
    QTest::newRow("device plugged while another process flashes")
        << QStringList{"lock-held", "swap"} << QStringList{"entry:" + elsewhere};
    QTest::newRow("rebooted") << QStringList{"reboot"} << QStringList{"end:rebooted"};
    QTest::newRow("reboot while another process flashes")
        << QStringList{"lock-held", "reboot"} << QStringList{"end:lock-held", "entry:" + elsewhere};
    // A failed reboot is told in red, with its cause and the fix.
    const QString notTaken = QStringLiteral("设备 /dev/hidraw0 没有接受重启命令: ioctl (SFEATURE): Broken pipe.请重新插拔设备后再试.");
    // A refused reboot names the node and the ioctl error.
    QTest::newRow("reboot not taken")
        << QStringList{"reboot-refused", "reboot"} << QStringList{"end:reboot-failed", "red:" + notTaken};
    // Without permission, a reboot shows the same text as a version read without permission.
    QTest::newRow("reboot without permission")
        << QStringList{"reboot-denied", "reboot"} << QStringList{"end:reboot-failed", "red:" + denied};
    // A reboot with no device ends as no-device without a box.
    QTest::newRow("reboot without a device") << QStringList{"unplug", "reboot"} << QStringList{"end:no-device"};
}

// Runs the row's script on a fresh session and compares the log with the expected prefixes, one by
// one.
void TestSessionFlows::flowEnds()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, shown);

    World world;
    UpgradeSession session(world, world);
    world.session = &session;
    // The log is cleared after start, so the startup read and lookup are not part of the
    // comparison.
    session.start();
    world.shown.clear();
    for (const QString &step : qAsConst(script))
        world.run(step);
    // Each text from its start: the catalogue holds the whole texts.
    const QString trail = world.shown.join(QLatin1Char('|'));
    // The count is checked first, so an extra or missing line fails even when every prefix
    // matches.
    QVERIFY2(world.shown.size() == shown.size(), qPrintable(trail));
    for (int i = 0; i < shown.size(); ++i)
        QVERIFY2(world.shown.at(i).startsWith(shown.at(i)), qPrintable(trail));
}

// Each row gives one lookup answer, whether the device was mute, and whether an earlier lookup had
// already offered a release. It expects the lookup's end reason.
void TestSessionFlows::lookupEnds_data()
{
    QTest::addColumn<bool>("mute");
    QTest::addColumn<bool>("earlier");  // the device was offered a release by an earlier lookup
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("reason");

    // A 500 answer naming an unknown product counts as nothing offered, unlike a bare server
    // error.
    const QString refused = R"({"code":500,"msg":"Product isn't exist","result":{}})";
    const QString noUrl = R"({"code":200,"result":{"versionNumber":"1.07"}})";
    const QString serversError = R"({"code":200,"result":{"downUrl":"u","describes":"Servers error"}})";
    QTest::newRow("offered") << false << false << QString::fromLatin1(kOffer) << "offered";
    QTest::newRow("server not reached") << false << false << QString() << "lookup-failed";
    QTest::newRow("product unknown") << false << false << refused << "nothing-offered";
    // A release at the device's own version 1.05 is nothing newer.
    QTest::newRow("nothing newer") << false << false << R"({"code":200,"result":{"versionNumber":"1.05"}})" << "nothing-offered";
    // A device that reports no version ends with version-unread, and the test never answers a
    // lookup for it.
    QTest::newRow("device tells no name") << true << false << QString() << "version-unread";
    // A new lookup of the same device replaces its offer, whatever it answers.
    QTest::newRow("offered again") << false << true << QString::fromLatin1(kOffer) << "offered";
    QTest::newRow("unanswered resets the offer") << false << true << QString() << "lookup-failed";
    QTest::newRow("unknown product resets the offer") << false << true << refused << "nothing-offered";
    // A release with no download URL offers nothing.
    QTest::newRow("release without downUrl resets the offer") << false << true << noUrl << "nothing-offered";
    // "Servers error" inside an otherwise good answer offers nothing.
    QTest::newRow("Servers error anywhere resets the offer") << false << true << serversError << "nothing-offered";
    // Only a well-formed answer may say that nothing is offered.
    QTest::newRow("server error answer") << false << false << R"({"code":500,"msg":"Servers error","result":{}})"
                                         << "lookup-failed";
    // Only answers that parse may say nothing is offered; an HTML page is a failed lookup.
    QTest::newRow("HTML page") << false << false << "<html><body>Bad Gateway</body></html>" << "lookup-failed";
    QTest::newRow("Servers error as plain text") << false << false << "Servers error" << "lookup-failed";
    QTest::newRow("server error resets the offer") << false << true << R"({"code":500,"msg":"Servers error"})"
                                                   << "lookup-failed";
}

// Answers the lookup twice with the same ticket and checks that only one end is counted, the end's
// reason, the version read, and whether an offer remains.
void TestSessionFlows::lookupEnds()
{
    QFETCH(bool, mute);
    QFETCH(bool, earlier);
    QFETCH(QString, answer);
    QFETCH(QString, reason);

    World world;
    if (mute)
        world.firmware = SessionPorts::Firmware();
    UpgradeSession session(world, world);
    world.session = &session;
    // Counts lookupFinished signals: one per lookup, so two when an earlier lookup ran.
    QSignalSpy finished(&session, &UpgradeSession::lookupFinished);
    session.start();
    if (earlier) {
        // The earlier lookup offers a release.
        session.lookupEnded(world.lookup, QString::fromLatin1(kOffer));
        QVERIFY(!session.offer().downUrl.isEmpty());
        // Selecting the same device again starts a new lookup; the old offer is cleared while it
        // is in flight.
        session.select(session.selected());
        QCOMPARE(session.releaseState(), UpgradeSession::ReleaseState::InFlight);
        QVERIFY(session.offer().downUrl.isEmpty());
    }
    if (!mute) {
        // No end exists while the lookup is in flight.
        QVERIFY(!session.lookupEnd());
        session.lookupEnded(world.lookup, answer);
        // A late answer for the same ticket is dropped: one end per lookup.
        session.lookupEnded(world.lookup, answer);
    }
    // The repeated answer adds no signal.
    QCOMPARE(finished.count(), earlier ? 2 : 1);
    QVERIFY(session.lookupEnd());
    QCOMPARE(QLatin1String(reasonOf(session.lookupEnd()->kind)), reason);
    QCOMPARE(session.firmware().version, mute ? QString() : QStringLiteral("1.05"));
    // An offer remains exactly when the reason is "offered".
    QCOMPARE(session.offer().downUrl.isEmpty(), reason != QLatin1String("offered"));
}

// Answers tied to an old ticket, or to a device that is no longer selected, must not set the
// offer.
void TestSessionFlows::lateAnswersAreDropped()
{
    World world;
    UpgradeSession session(world, world);
    world.session = &session;
    session.start();
    const quint64 first = session.lookupTicket();
    // Reselecting starts a second lookup with a new ticket.
    session.select(session.selected());
    const quint64 second = session.lookupTicket();
    QVERIFY(second != first);

    const QString answer = QString::fromLatin1(R"({"code":200,"result":{"downUrl":"http://127.0.0.1:1/%1.bin"}})");
    // The newer answer arrives first and the stale first one after it; only the newer one counts.
    session.lookupEnded(second, answer.arg("second"));
    session.lookupEnded(first, answer.arg("first"));
    QCOMPARE(session.offer().downUrl, QStringLiteral("http://127.0.0.1:1/second.bin"));

    // Nor is the answer for a device that is no longer selected taken.
    world.run(QStringLiteral("unplug"));
    // The answer for the unplugged device clears the offer and does not set it.
    session.lookupEnded(second, answer.arg("gone"));
    QVERIFY(session.offer().downUrl.isEmpty());
    world.run(QStringLiteral("network"));
    // No URL is ever shown, and the press ends as no-device.
    QCOMPARE(world.shown.filter(QStringLiteral("http://")), QStringList());
    QVERIFY(world.shown.contains(QStringLiteral("end:no-device")));
}

// Each row starts with a record left by an earlier DAC flash and varies the plugged device, the
// lock and the answer. It expects the log at start, the log once the front end is ready, and the
// removals.
void TestSessionFlows::interruptedFlash_data()
{
    QTest::addColumn<QString>("plugged");  // the name the device shows
    QTest::addColumn<bool>("elsewhere");   // another live process holds the flash lock
    QTest::addColumn<bool>("again");       // the answer to the offer
    QTest::addColumn<QStringList>("atStart");
    QTest::addColumn<QStringList>("onceReady");
    QTest::addColumn<int>("removed");      // the record's removals

    const QString told = QStringLiteral("red:上次对 DAC 的升级(");
    const QString asked = QStringLiteral("yesno:上次对 DAC 的升级被中断,是否用固件 /fw/DAC_v2.bin 重新升级?");
    const QString started = QStringLiteral("entry:升级开始,请勿关闭软件");
    // Declining removes the record once.
    QTest::newRow("declined") << "DAC" << false << false << QStringList{told} << QStringList{asked, "end:declined"} << 1;
    // Accepting flashes the recorded file again, and the record is kept.
    QTest::newRow("flashed again") << "DAC" << false << true << QStringList{told}
                                   << QStringList{asked, started, "flash:"} << 0;
    // Two models may share one row's numbers: the record waits for its own.
    QTest::newRow("another model, same numbers") << "Sorvik Y" << false << true << QStringList{told} << QStringList() << 0;
    // The other process writes that device right now: nothing was cut off.
    QTest::newRow("a flash running elsewhere") << "DAC" << true << true
                                               << QStringList{QStringLiteral("entry:另一个程序正在升级设备")} << QStringList() << 0;
}

// Starts a session over a leftover record, checks what is told before and after frontEndReady, and
// counts removals.
void TestSessionFlows::interruptedFlash()
{
    QFETCH(QString, plugged);
    QFETCH(bool, elsewhere);
    QFETCH(bool, again);
    QFETCH(QStringList, atStart);
    QFETCH(QStringList, onceReady);
    QFETCH(int, removed);

    World world;
    // The record names the DAC and /fw/DAC_v2.bin, the file the question offers.
    world.record = FlashRecord::forFlash(dac().supportedDevice(), VerifiedPackage{QStringLiteral("/fw/DAC_v2.bin"), 4096, QStringLiteral("00"), QString(), QString()});
    DeviceIdentity device = dac();
    // The plugged device keeps the DAC's numbers but may carry another name.
    device.name = plugged;
    device.text = plugged + QStringLiteral("(0x32BB/0x0004,0xFF32,0x0003)");
    world.scan = SessionPorts::Scan{{device}, false};
    world.heldElsewhere = elsewhere;
    world.yes = again;
    UpgradeSession session(world, world);
    world.session = &session;
    session.start();
    // A record is treated as interrupted only when no other process holds the lock.
    QCOMPARE(session.hasInterruptedFlash(), !elsewhere);
    // Not asked before the window is up.
    QCoreApplication::processEvents();
    const auto matches = [&](const QStringList &expected) {
        if (world.shown.size() != expected.size())
            return false;
        for (int i = 0; i < expected.size(); ++i) {
            if (!world.shown.at(i).startsWith(expected.at(i)))
                return false;
        }
        return true;
    };
    QVERIFY2(matches(atStart), qPrintable(world.shown.join(QLatin1Char('|'))));

    world.shown.clear();
    // The re-flash question comes only after the front end says it is ready.
    session.frontEndReady();
    QCoreApplication::processEvents();
    QVERIFY2(matches(onceReady), qPrintable(world.shown.join(QLatin1Char('|'))));
    QCOMPARE(world.recordsRemoved, removed);
}

// The first session runs its steps and is destroyed while flashing. A second session on the same
// World then starts, runs its own steps, and its log, history and record are compared.
void TestSessionFlows::frontEndDiesAtEachStep_data()
{
    QTest::addColumn<QStringList>("before");  // the first front end's steps, then it dies
    QTest::addColumn<QStringList>("after");   // the next start's steps
    QTest::addColumn<QStringList>("shown");   // what the next start tells
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<bool>("recordKept");

    const QStringList network{"offer", "cached", "network"};
    const QString unconfirmed = QStringLiteral("entry:上次对 DAC 的升级(");
    const QString cutOff = QStringLiteral("red:上次对 DAC 的升级(");
    const QString offered = QStringLiteral("yesno:上次对 DAC 的升级被中断");
    // A finish logged with no version after and no reason, hence the two blanks.
    const QString told = QStringLiteral("finish 1 unconfirmed  ");
    // Destroyed before the program reported, the flash reads as cut off: marked in the history,
    // offered again, declined, and its record removed.
    QTest::newRow("before the program said anything: interrupted")
        << network << QStringList() << QStringList{cutOff, offered, "end:declined"} << QStringList{"mark"} << false;
    // A success already reported leaves the record as unconfirmed and no offer; an immediate
    // version read does not settle it.
    QTest::newRow("after done: finished, not yet confirmed, no offer")
        << network + QStringList{"say-success"} << QStringList{"version"}
        << QStringList{unconfirmed, "end:version-read"} << QStringList{told, "mark"} << true;
    // A device finishing alone is also unconfirmed, with no offer.
    QTest::newRow("after the device finishes alone: no offer either")
        << network + QStringList{"say-finishing"} << QStringList() << QStringList{unconfirmed} << QStringList{told, "mark"} << true;
    // Back with the release's version after the restart, the flash is confirmed and the record
    // removed.
    QTest::newRow("after done, then back with the release: confirmed")
        << network + QStringList{"say-success"} << QStringList{"leave", "back-new"}
        << QStringList{unconfirmed, "entry:之前对 DAC 的升级已核实:设备现在运行 1.06."}
        << QStringList{told, "mark", "settle confirmed V1.06"} << false;
    // Having left before the death and come back with 1.05, the flash is settled as not-taken.
    QTest::newRow("after it left, back with the old version: not taken")
        << network + QStringList{"say-success", "leave"} << QStringList{"back-old"}
        << QStringList{unconfirmed, "red:之前对 DAC 的升级已核实:设备仍然报告 1.05:升级没有生效!"}
        << QStringList{told, "mark", "settle not-taken 1.05"} << false;
    QTest::newRow("after it left, back with the release: confirmed")
        << network + QStringList{"say-success", "leave"} << QStringList{"back-new"}
        << QStringList{unconfirmed, "entry:之前对 DAC 的升级已核实:设备现在运行 1.06."}
        << QStringList{told, "mark", "settle confirmed V1.06"} << false;
    // Sitting where it was flashed, it has not restarted: its old version proves nothing.
    QTest::newRow("never left, still the old version: not called not-taken")
        << network + QStringList{"say-success"} << QStringList{"still-there", "version"}
        << QStringList{unconfirmed, "end:version-read"} << QStringList{told, "mark"} << true;
}

// The flash record keeps what was seen as it is seen: a front end that dies at any step
// leaves a record from which the next start tells that flash's end, never worse or better.
void TestSessionFlows::frontEndDiesAtEachStep()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, history);
    QFETCH(bool, recordKept);

    // The World outlives the first session, so its record and history carry over as files would.
    World world;
    {
        UpgradeSession first(world, world);
        world.session = &first;
        first.start();
        for (const QString &step : qAsConst(before))
            world.run(step);
        // The first session must still be flashing when it is destroyed.
        QVERIFY(first.isFlashing());
    }
    // Its program has ended since, with no one to tell: the lock is free.
    world.shown.clear();
    world.history.clear();
    // Any re-flash offer is declined, so the second session starts no flash.
    world.yes = false;
    UpgradeSession next(world, world);
    world.session = &next;
    next.start();
    // frontEndReady then event processing let any question be asked.
    next.frontEndReady();
    QCoreApplication::processEvents();
    for (const QString &step : qAsConst(after))
        world.run(step);

    // Version entries and lookups aside, what was told of the earlier flash.
    QStringList told;
    // Version entries are dropped because the version read at start is not part of what is told
    // about the earlier flash.
    for (const QString &line : qAsConst(world.shown))
        if (!line.startsWith(QLatin1String("entry:[")))
            told << line;
    QCOMPARE(told.size(), shown.size());
    for (int i = 0; i < shown.size(); ++i)
        QVERIFY2(told.at(i).startsWith(shown.at(i)), qPrintable(told.join(QLatin1Char('|'))));
    // This word appears in the told lines exactly when the first expected line is the cut-off
    // entry.
    QVERIFY2(told.filter(QStringLiteral("不完整")).isEmpty() == (shown.value(0) != QStringLiteral("red:上次对 DAC 的升级(")),
             qPrintable(told.join(QLatin1Char('|'))));
    QCOMPARE(world.history, history);
    // The record and the session's unconfirmed state both remain exactly while the flash is still
    // unconfirmed.
    QCOMPARE(world.record.has_value(), recordKept);
    QCOMPARE(next.hasUnconfirmedFlash(), recordKept);
}

// Whether the refresh runs while the duplicate box is still open, or after it closes.
void TestSessionFlows::changeDuringABoxIsNotLost_data()
{
    QTest::addColumn<bool>("openUntilRefresh");

    QTest::newRow("box closed before the refresh") << false;
    QTest::newRow("refresh while the box is open") << true;
}

// Starts with twins listed, so a duplicate box opens; while it is open the twin is removed. The
// refresh that follows must leave one device selected and no second box.
void TestSessionFlows::changeDuringABoxIsNotLost()
{
    QFETCH(bool, openUntilRefresh);

    World world;
    UpgradeSession session(world, world);
    world.session = &session;
    session.start();
    world.shown.clear();

    // The twin is pulled out while the duplicate warning is open.
    bool pulled = false;
    // Runs once only, since a refresh may open another box.
    world.duringBox = [&] {
        if (pulled)
            return;
        pulled = true;
        world.scan = SessionPorts::Scan{{dac()}, false};
        // The change is reported as an event while the box is open.
        session.deviceChanged();
        if (openUntilRefresh)
            QTRY_VERIFY(!session.isRefreshPending());
    };
    world.scan = SessionPorts::Scan{{}, true};
    session.refreshDevices();
    QVERIFY(pulled);
    // Either way, the refresh must have run by now.
    QTRY_VERIFY(!session.isRefreshPending());
    // Only the first duplicate box appears.
    QCOMPARE(world.shown.filter(QStringLiteral("critical:")).size(), 1);
    QCOMPARE(session.devices().size(), 1);
    QVERIFY(!session.duplicateFound());
    QCOMPARE(session.selected(), dac());
}

// Each row gives a script and the history lines it must leave; cutOff starts the session over a
// leftover record.
void TestSessionFlows::historyRows_data()
{
    QTest::addColumn<bool>("cutOff");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("history");

    QTest::newRow("confirmed") << false << QStringList{"offer", "cached", "network", "say-success", "leave", "back-new"}
                               << QStringList{"begin network 1.05 1.06", "finish 1 confirmed V1.06 "};
    QTest::newRow("not taken") << false << QStringList{"offer", "cached", "network", "say-success", "leave", "back-old"}
                               << QStringList{"begin network 1.05 1.06", "finish 1 not-taken 1.05 "};
    // A local flash expects no version, so both versions after it are empty.
    QTest::newRow("unconfirmed") << false << QStringList{"local", "say-success", "time-passes"}
                                 << QStringList{"begin local 1.05 ", "finish 1 unconfirmed  "};
    QTest::newRow("failed") << false << QStringList{"local", "say-failure"}
                            << QStringList{"begin local 1.05 ", "finish 1 failed  flash-failed"};
    QTest::newRow("empty package") << false << QStringList{"empty", "local"}
                                   << QStringList{"begin local 1.05 ", "finish 1 failed  empty-package"};
    QTest::newRow("not started") << false << QStringList{"cannot-start", "local"}
                                 << QStringList{"begin local 1.05 ", "finish 1 failed  flash-not-started"};
    // Finding a cut-off record writes only "mark".
    QTest::newRow("cut off earlier") << true << QStringList{} << QStringList{"mark"};
    // A held lock, or a lock that cannot be taken, leaves no row, because the lock comes before
    // the row is begun.
    QTest::newRow("lock held: no row") << false << QStringList{"lock-held", "local"} << QStringList{};
    QTest::newRow("lock fails: no row") << false << QStringList{"lock-fails", "local"} << QStringList{};
    // A flash that could not be remembered was not started: its row does not stay running.
    QTest::newRow("record fails") << false << QStringList{"record-fails", "local"}
                                  << QStringList{"begin local 1.05 ", "finish 1 failed  record-failed"};
}

// Each flash writes its row before the program starts and ends it once, with its outcome.
void TestSessionFlows::historyRows()
{
    // Runs the script and compares the history lines exactly.
    QFETCH(bool, cutOff);
    QFETCH(QStringList, script);
    QFETCH(QStringList, history);

    World world;
    if (cutOff)
        world.record = FlashRecord::forFlash(dac().supportedDevice(), VerifiedPackage{QStringLiteral("/fw/DAC_v2.bin"), 4096, QStringLiteral("00"), QString(), QString()});
    UpgradeSession session(world, world);
    world.session = &session;
    session.start();
    for (const QString &step : qAsConst(script))
        world.run(step);
    QCOMPARE(world.history, history);
}

// Each row gives a script, the end reason to wait for, and what that end must carry: offered file,
// expected and after versions, the package, and how often the session read the package.
void TestSessionFlows::flowEndFacts_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("offered");   // the offered file's name; empty for none
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("after");
    QTest::addColumn<VerifiedPackage>("package");  // empty path: none
    QTest::addColumn<int>("reads");  // of the package by the session

    // No package: used for ends that come before any package is chosen.
    const VerifiedPackage none;
    // A local file as readPackage describes it.
    const VerifiedPackage local{QStringLiteral("/fw/DAC_v2.bin"), 4096, QStringLiteral("md5-of-/fw/DAC_v2.bin"),
                                QStringLiteral("sha-of-/fw/DAC_v2.bin"), QString()};
    // A downloaded package as the download result describes it.
    const VerifiedPackage fetched{QStringLiteral("/dl/DAC/DAC_v2.bin"), 8192, QStringLiteral("md5-taken"),
                                  QStringLiteral("sha-taken"), QStringLiteral("DAC 1.06")};
    // A cached package as planDownload's own read describes it.
    const VerifiedPackage cached{QStringLiteral("/dl/DAC/DAC_v2.bin"), 4096, QStringLiteral("md5-cached"),
                                 QStringLiteral("sha-cached"), QString()};
    // The session has read the device again and taken its offer back by the time a
    // front end could look: the end still tells the offer and the version it came back with.
    QTest::newRow("network, downloaded, back with the release's version")
        << QStringList{"offer", "network", "downloaded", "say-success", "leave", "back-new"} << "flashed"
        << "DAC_v2.bin" << "1.06" << "V1.06" << fetched << 0;
    // Cached: the package comes from the plan's read, with no read by the session.
    QTest::newRow("network, cached, back with the old version")
        << QStringList{"offer", "cached", "network", "say-success", "leave", "back-old"} << "not-taken"
        << "DAC_v2.bin" << "1.06" << "1.05" << cached << 0;
    QTest::newRow("network, program fails") << QStringList{"offer", "network", "downloaded", "say-failure"}
                                            << "flash-failed" << "DAC_v2.bin" << "1.06" << "" << fetched << 0;
    // A damaged download carries the offer but no package.
    QTest::newRow("download damaged") << QStringList{"offer", "network", "damaged"} << "damaged" << "DAC_v2.bin"
                                      << "" << "" << none << 0;
    // Local flashes read the file exactly once.
    QTest::newRow("local, back") << QStringList{"local", "say-success", "leave", "back-new"} << "flashed" << ""
                                 << "" << "V1.06" << local << 1;
    QTest::newRow("local, not back") << QStringList{"local", "say-success", "time-passes"} << "unconfirmed" << ""
                                     << "" << "" << local << 1;
    // The same local package with size 0.
    QTest::newRow("local, empty") << QStringList{"empty", "local"} << "empty-package" << "" << "" << ""
                                  << VerifiedPackage{local.path, 0, local.md5, local.sha256, QString()} << 1;
    QTest::newRow("local, declined") << QStringList{"no", "local"} << "declined" << "" << "" << "" << none << 0;
    QTest::newRow("version read") << QStringList{"version"} << "version-read" << "" << "" << "" << none << 0;
}

// What a flow's end carries is taken as it ends; the package is described once, by the
// download's digests, the cached copy's proof or one read of the local file, and the
// record and the history row take the same value.
void TestSessionFlows::flowEndFacts()
{
    // Runs the script, waits for the row's end, and checks the device, versions, offer and package
    // it carries against the record and history row the flash wrote.
    QFETCH(QStringList, script);
    QFETCH(QString, reason);
    QFETCH(QString, offered);
    QFETCH(QString, expected);
    QFETCH(QString, after);
    QFETCH(VerifiedPackage, package);
    QFETCH(int, reads);

    World world;
    UpgradeSession session(world, world);
    world.session = &session;
    session.start();
    for (const QString &step : qAsConst(script))
        world.run(step);
    // QTRY waits, because some ends come only after the wait for the device.
    QTRY_VERIFY(world.lastEnd.has_value() && QLatin1String(reasonOf(world.lastEnd->kind)) == reason);
    const FlowEnd end = *world.lastEnd;
    QCOMPARE(end.device.text, dac().text);
    QCOMPARE(end.device.model, QStringLiteral("DAC"));
    QCOMPARE(end.device.serial, QStringLiteral("0001"));
    QCOMPARE(end.versionBefore, QStringLiteral("1.05"));
    QCOMPARE(end.offered ? end.offered->fileName : QString(), offered);
    if (end.offered)
        QCOMPARE(end.offered->version, QStringLiteral("1.06"));
    QCOMPARE(end.versionExpected, expected);
    QCOMPARE(end.versionAfter, after);
    // value_or makes "no package" compare equal to an empty VerifiedPackage.
    QCOMPARE(end.package.value_or(VerifiedPackage()), package);
    QCOMPARE(world.packageReads, reads);
    // No package means no row and no record to compare.
    if (package.path.isEmpty())
        return;
    // The history row carries the same package values as the end.
    QVERIFY(world.begunRow);
    QCOMPARE(world.begunRow->packagePath, package.path);
    QCOMPARE(world.begunRow->packageSize, package.size);
    QCOMPARE(world.begunRow->sha256, package.sha256);
    QCOMPARE(world.begunRow->md5, package.md5);
    // The record is not checked for the empty-package row.
    if (reason != QLatin1String("empty-package")) {
        QVERIFY(world.lastWritten);
        QCOMPARE(world.lastWritten->packagePath, package.path);
        QCOMPARE(world.lastWritten->packageMd5, package.md5);
    }
}

// Whether the other flash removes its record before the lock is freed.
void TestSessionFlows::flashElsewhere_data()
{
    QTest::addColumn<bool>("recordLeft");

    QTest::newRow("it ends and removes its record") << false;
    // Its front end died: the program ended with no one to remove the record.
    QTest::newRow("its orphaned program ends") << true;
}

// A record found while another process (or an orphaned flashing program) holds the
// lock belongs to a flash running now: nothing about it is offered, removed, read or
// marked cut off in the history.
void TestSessionFlows::flashElsewhere()
{
    // Starts with a record while the lock is held elsewhere, checks that the session only waits,
    // then frees the lock and checks what follows.
    QFETCH(bool, recordLeft);

    World world;
    // A record for the chooser's default file.
    world.record = FlashRecord::forFlash(dac().supportedDevice(), VerifiedPackage{world.file, 4096, QStringLiteral("00"), QString(), QString()});
    world.heldElsewhere = true;
    world.yes = false;
    UpgradeSession session(world, world);
    world.session = &session;
    session.start();
    session.frontEndReady();
    QCoreApplication::processEvents();
    // While held elsewhere, nothing is treated as interrupted; the session waits and is busy, and
    // the lookup end reports the lock held.
    QVERIFY(!session.hasInterruptedFlash());
    QVERIFY(session.isWaitingForOtherFlash());
    QVERIFY(world.busy);
    // Only the waiting entry is shown.
    QCOMPARE(world.shown, QStringList{QStringLiteral("entry:") + UpgradeSession::otherFlashText()});
    QCOMPARE(session.lookupEnd()->kind, FlowEnd::Kind::LockHeld);
    QVERIFY(world.record);
    QCOMPARE(world.history, QStringList());

    // Removes the record as the other flash would when it ends.
    if (!recordLeft)
        world.record.reset();
    world.shown.clear();
    // Waits until polling sees the lock free and the session is no longer busy.
    world.run(QStringLiteral("lock-freed"));
    QCoreApplication::processEvents();
    // Read again once free; a record left behind was cut off, told, marked and offered.
    QCOMPARE(session.firmware().version, QStringLiteral("1.05"));
    QCOMPARE(session.lookupTicket(), world.lookup);
    const QString trail = world.shown.join(QLatin1Char('|'));
    if (recordLeft) {
        // A record left behind is told, offered, and declined.
        QVERIFY2(world.shown.size() == 3 && world.shown.at(0).startsWith(QStringLiteral("red:上次对 DAC 的升级"))
                     && world.shown.at(1).startsWith(QStringLiteral("yesno:上次对 DAC 的升级被中断"))
                     && world.shown.at(2) == QStringLiteral("end:declined"),
                 qPrintable(trail));
        QCOMPARE(world.history, QStringList{QStringLiteral("mark")});
    } else {
        QVERIFY2(world.shown.isEmpty(), qPrintable(trail));
        QCOMPARE(world.history, QStringList());
    }
    // Either way no record remains and the session is not busy.
    QVERIFY(!world.record);
    QVERIFY(!world.busy);
}

// "No" to the re-flash offer while another process starts a flash and writes its record.
void TestSessionFlows::declinedWhileAnotherFlashStarts()
{
    // The re-flash question is open when another process takes the lock and writes its own record.
    World world;
    world.record = FlashRecord::forFlash(dac().supportedDevice(), VerifiedPackage{world.file, 4096, QStringLiteral("00"), QString(), QString()});
    world.yes = false;
    // Runs while the question is open, before the answer returns.
    world.whileAsking = [&world] { world.heldElsewhere = true; };
    UpgradeSession session(world, world);
    world.session = &session;
    session.start();
    QVERIFY(session.hasInterruptedFlash());
    world.shown.clear();
    session.frontEndReady();
    // Waits until the decline has ended the flow.
    QTRY_VERIFY(world.shown.contains(QStringLiteral("end:declined")));
    // Only the end appears: no record removed and no device touched.
    QCOMPARE(world.shown.filter(QRegularExpression(QStringLiteral("^(end|removed|touched):"))),
             QStringList{QStringLiteral("end:declined")});
    // The other process's record stays.
    QVERIFY(world.record);
    QCOMPARE(world.recordsRemoved, 0);
}

// The flashing program gets the package as one argument, blanks and quotes in its
// folder and all, and the device's four numbers after it.
void TestSessionFlows::jobCarriesThePackageAsItIs()
{
    // Starts a local flash from a path with blanks and quotes in its folder and file name, then
    // checks the single job.
    World world;
    UpgradeSession session(world, world);
    world.session = &session;
    session.start();
    // Its folder holds quotes and the file name blanks, neither refused as unsafe.
    world.run(QStringLiteral("blank-file"));
    world.run(QStringLiteral("local"));
    QCOMPARE(world.jobs.size(), 1);
    const FlashJob job = world.jobs.first();
    // The program is the supported device table's first entry's tool.
    QCOMPARE(job.program, supportedDeviceTable().at(0).toolPath);
    // The path is one argument, unchanged, followed by the four numbers of dac()'s text written
    // without "0x" or leading zeros.
    QCOMPARE(job.arguments, (QStringList{world.file, "32bb", "4", "3", "ff32"}));
    QCOMPARE(job.package, world.file);
    // The job carries the device's row.
    QCOMPARE(job.deviceRow, 0);
    QVERIFY(session.isFlashing());
}

// Sets the wait for a flashed device to return before any session exists.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // A flashed device not back by the next turn of the event loop is not confirmed.
    qputenv("KESTRELUP_RETURN_WAIT_S", "0");
    TestSessionFlows test;
    // Lets QtTest resolve source-relative paths for this file.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_session_flows.moc"
