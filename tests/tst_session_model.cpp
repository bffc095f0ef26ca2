// The upgrade session against a model of its world: seeded random sequences of events
// (devices plugged and pulled, lookups answered late or never, downloads ending, the
// flashing program's words, boxes answered while other events arrive, closes, the
// hand-over, another process or an orphaned flashing program holding the machine's lock
// and leaving its record, a record an earlier run left at any step of its flash's end,
// the system's removals of the flashed device, back on its node before any look, a lock
// or a record that cannot be had) with the session's
// invariants checked after
// every event. A failing seed prints its events; SESSION_MODEL_SEED=N replays one
// seed with every event printed, SESSION_MODEL_RUNS=N runs more sequences.
//
// Reads of other processes come too, from a stream of their own: one holds the lock for
// a moment, or takes it between the session's look and its own read.
#include "session/UpgradeSession.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>

#include <functional>
#include <map>
#include <set>

namespace {

struct PoolDevice
{
    int row;
    const char *path;
    const char *name;
    const char *numbers;
};

// Two DACs on one row (the duplicate warning), two models that share the VELD row's numbers.
const PoolDevice kPool[] = {
    {0, "/dev/hidraw0", "DAC", "(0x32BB/0x0004,0xFF32,0x0003)"},
    {0, "/dev/hidraw1", "DAC", "(0x32BB/0x0004,0xFF32,0x0003)"},
    {1, "/dev/hidraw2", "Velmora X", "(0x0A12/0x4007,0xFF00,0x0001)"},
    {1, "/dev/hidraw3", "Sorvik Y", "(0x0A12/0x4007,0xFF00,0x0001)"},
};
constexpr int kPoolSize = int(sizeof(kPool) / sizeof(kPool[0]));

DeviceIdentity identityOf(int index)
{
    DeviceIdentity device;
    device.row = kPool[index].row;
    device.hidInfo.path = QString::fromLatin1(kPool[index].path);
    device.hidInfo.product = QString::fromLatin1(kPool[index].name);
    device.name = QString::fromLatin1(kPool[index].name);
    device.text = device.name + QString::fromLatin1(kPool[index].numbers);
    return device;
}

FlashRecord recordOf(const DeviceIdentity &device, const QString &packagePath)
{
    // The package is nowhere on disk: its digest stands for one.
    return FlashRecord::forFlash(device.supportedDevice(), VerifiedPackage{packagePath, 4096, QStringLiteral("m"), QString(), QString()});
}

enum class FlashWord {
    Progress, Success, Failure, CommandFailed, UnableToRead, ChipSuccess, Updating, FinishesAlone,
    EndedWithoutOutcome, EndedWhileFinishing, Count
};

// The world and the checks made where the session reaches into it.
class Model : public SessionPorts, public SessionView
{
public:
    Model(quint32 seed, bool readsElsewhere)
        : rng(seed)
        , elsewhere(seed ^ 0x5eadu)
        , readsElsewhere(readsElsewhere)
    {
    }

    QRandomGenerator rng;
    // Reads of other processes draw from their own stream: without them a seed replays
    // the sequence it always did.
    QRandomGenerator elsewhere;
    bool readsElsewhere = true;
    UpgradeSession *session = nullptr;
    QStringList trail;
    QStringList violations;
    bool verbose = false;

    // Devices
    std::set<int> plugged;
    int worldVersion = 0;
    int scannedVersion = 0;
    // Lookups and downloads in flight: ticket → product asked about / path and device name.
    std::map<quint64, QString> lookups;
    struct Job { QString path; QString deviceName; };
    std::map<quint64, Job> downloads;
    std::set<QString> verifiedOnDisk;
    // The flashing program
    bool programRunning = false;
    bool programTold = false;
    bool inFlashWord = false;
    bool flashOpen = false;
    // Files and the machine's lock
    bool lockHeld = false;
    // Another process, or a flashing program whose front end died: the same to us.
    bool otherProcessFlashing = false;
    // Another process's read (a version query, a reboot) holds the lock for a moment.
    bool otherProcessReading = false;
    // It took the lock this turn, between the session's look and its ask.
    bool readRaced = false;
    bool lockFails = false;
    bool recordFails = false;
    bool recordOnDisk = false;
    // The record on disk is the other flash's (running, or left by its orphan).
    bool otherRecord = false;
    FlashRecord record;
    FlashRecord initialRecord;
    bool initialRecordOnDisk = false;
    bool recordPackageMatches = true;
    FlashRecord lastRecordFor;
    // A record that could not be written again tells a later run less, never more.
    bool lastWriteFailed = false;
    // The view
    bool busy = false;
    int nestedDepth = 0;

    void violate(const QString &what) { violations << what; }
    // The record on disk is that of a flash told done and not yet confirmed: it stays.
    bool keptUnconfirmed() const
    {
        return session && session->hasUnconfirmedFlash() && record.seenEnd() == FlashRecord::SeenEnd::Unconfirmed;
    }

    // ---- SessionPorts ----
    Scan scanDevices() override
    {
        scannedVersion = worldVersion;
        Scan scan;
        std::map<int, int> perRow;
        for (int index : plugged)
            ++perRow[kPool[index].row];
        for (const auto &row : perRow)
            scan.duplicate = scan.duplicate || row.second > 1;
        // Every supported device, in the table's order, twins included: a device plugged
        // beside the listed one never hides it.
        std::vector<int> listed(plugged.begin(), plugged.end());
        std::stable_sort(listed.begin(), listed.end(),
                         [](int a, int b) { return kPool[a].row < kPool[b].row; });
        for (int index : listed)
            scan.devices.append(identityOf(index));
        return scan;
    }
    // What each device reports; a flashed one comes back with the new version, or not.
    std::map<int, QString> versions;
    Firmware firmwareOf(const DeviceIdentity &device)
    {
        for (int index : plugged)
            if (identityOf(index) == device)
                return {device.name, versions.count(index) ? versions[index] : QStringLiteral("1.00")};
        return {};
    }
    // Reads in flight: a VELD device's flashing program answers later, maybe after the
    // device has gone.
    std::map<quint64, DeviceIdentity> reads;
    // Another process's read takes the lock between the session's look and its own read.
    bool readElsewhereRaces()
    {
        if (!readsElsewhere || lockHeld || otherProcessFlashing || otherProcessReading || !reads.empty()
            || elsewhere.bounded(8) != 0)
            return false;
        note(QStringLiteral("another process's read takes the lock first"));
        otherProcessReading = true;
        readRaced = true;
        return true;
    }
    void readFirmware(quint64 ticket, const DeviceIdentity &device) override
    {
        if (otherProcessFlashing || (otherProcessReading && !readRaced))
            violate(QStringLiteral("a device read while another process flashes or reads"));
        // The port asks the lock first, and answers at once when it is refused.
        if (otherProcessReading || readElsewhereRaces()) {
            Firmware refused;
            refused.lockHeld = true;
            m_events->firmwareRead(ticket, refused);
            return;
        }
        if (session->isFlashing() && !session->isWaitingForReturn())
            violate(QStringLiteral("a device read while it is being written"));
        if (reads.count(ticket))
            violate(QStringLiteral("read ticket %1 given twice").arg(ticket));
        if (device.row == 1 && rng.bounded(3) != 0) {
            reads[ticket] = device;
            return;
        }
        m_events->firmwareRead(ticket, firmwareOf(device));
    }
    // The wait for a flashed device to come back: its pool index, and whether it left.
    bool waitTracked = false;
    FlashWord waitWord = FlashWord::Count;
    int waitTarget = -1;
    bool targetLeft = false;
    RebootResult reboot(const DeviceIdentity &device) override
    {
        if (otherProcessFlashing || otherProcessReading)
            violate(QStringLiteral("a device rebooted while another process flashes or reads"));
        if (session->isReadingFirmware())
            violate(QStringLiteral("a device rebooted while its version is read"));
        if (readElsewhereRaces())
            return Reboot::LockHeld;
        for (int index : plugged)
            if (identityOf(index) == device)
                return Reboot::Sent;
        return Reboot::NotTaken;
    }
    void startLookup(quint64 ticket, const QString &productName, const QString &, const QString &) override
    {
        lookups[ticket] = productName;
    }
    NetworkUpgrade::Plan planDownload(const ReleaseInfo &release, const QString &deviceName) override
    {
        NetworkUpgrade::Plan plan;
        plan.path = QStringLiteral("/dl/") + deviceName + QLatin1Char('/') + release.fileName;
        plan.step = verifiedOnDisk.count(plan.path) ? NetworkUpgrade::Step::FlashCached : NetworkUpgrade::Step::Download;
        return plan;
    }
    void startDownload(quint64 ticket, const QUrl &, const QString &path, const QString &md5) override
    {
        // Started from inside the power's answer, once the checks passed.
        if (session->isCheckingReadiness() || refusalExpected || inPowerAnswer == 0)
            violate(QStringLiteral("a download started before its checks passed"));
        if (md5.isEmpty())
            violate(QStringLiteral("download started without the release's digest"));
        downloads[ticket] = {path, session->selected().name};
    }
    void stopNetworkJobs() override
    {
        lookups.clear();
        downloads.clear();
    }
    bool startPending = false;
    void startFlash(const FlashJob &job) override
    {
        if (startPending)
            violate(QStringLiteral("a start asked while one is pending"));
        // A flash starts from inside the power's answer, or after its download (whose
        // checks ran before it).
        // Or once a read elsewhere has let go of the lock it waited for.
        if (refusalExpected || (inPowerAnswer == 0 && !inDownloadEnd && !inLockRetry))
            violate(QStringLiteral("a flash started before its checks passed"));
        if (session->isReadingFirmware())
            violate(QStringLiteral("a flash started while a version is read"));
        if (programRunning && !programTold)
            violate(QStringLiteral("a second flashing program started while one runs"));
        if (!lockHeld || otherProcessFlashing || otherProcessReading)
            violate(QStringLiteral("flash started without the machine's lock"));
        if (!recordOnDisk || otherRecord)
            violate(QStringLiteral("flash started without its record"));
        const DeviceIdentity target = session->flashTarget();
        if (!target.isValid())
            violate(QStringLiteral("flash started with no target"));
        if (lastRecordFor.deviceName != target.name)
            violate(QStringLiteral("the record names another device than the flash"));
        const QString package = lastRecordFor.packagePath;
        if (job.package != package || job.arguments.value(0) != package || job.deviceRow != target.row)
            violate(QStringLiteral("the job flashes %1 onto row %2, the record names %3").arg(job.package).arg(job.deviceRow).arg(package));
        if (package.startsWith(QLatin1String("/dl/"))) {
            const QStringList parts = package.split(QLatin1Char('/'));
            // /dl/<device folder>/<device>_v2.bin: looked up and downloaded for this device.
            if (parts.value(2) != target.name || !parts.value(3).startsWith(target.name + QLatin1Char('_')))
                violate(QStringLiteral("package %1 flashed onto %2").arg(package, target.name));
            if (!verifiedOnDisk.count(package))
                violate(QStringLiteral("unverified package flashed: %1").arg(package));
        }
        programTold = false;
        // A program before that still tidies up says nothing more that counts.
        programRunning = false;
        // Told at once, or later (wine prepares meanwhile).
        startPending = true;
        if (rng.bounded(2) == 0)
            answerStart();
    }
    void answerStart()
    {
        startPending = false;
        // Now and then the program cannot start.
        programRunning = rng.bounded(10) != 0;
        if (programRunning)
            m_events->flashStarted();
        else
            m_events->flashNotStarted(ProcessLauncher::Result());
    }
    MachineLock::Result lockFlash() override
    {
        if (otherProcessFlashing || otherProcessReading)
            return {MachineLock::Result::Kind::HeldElsewhere, QString(), !otherProcessFlashing};
        if (lockFails)
            return MachineLock::Result::failed(QStringLiteral("read-only lock folder"));
        lockHeld = true;
        return {MachineLock::Result::Kind::Taken, QString()};
    }
    void unlockFlash() override { lockHeld = false; }
    bool flashLockedElsewhere() override { return otherProcessFlashing || otherProcessReading; }
    bool lockHeldForRead() override { return otherProcessReading && !otherProcessFlashing; }
    // The other process's flash log, followed while the session waits for its lock.
    bool followingOther = false;
    void followOtherFlash() override
    {
        if (followingOther)
            violate(QStringLiteral("the other flash followed twice"));
        followingOther = true;
    }
    void stopFollowingOtherFlash() override { followingOther = false; }
    bool writeFlashRecord(const FlashRecord &written) override
    {
        lastWriteFailed = recordFails;
        if (recordFails)
            return false;
        record = written;
        lastRecordFor = written;
        recordOnDisk = true;
        otherRecord = false;
        return true;
    }
    bool readFlashRecord(FlashRecord &read) override
    {
        if (recordOnDisk)
            read = record;
        return recordOnDisk;
    }
    void removeFlashRecord() override
    {
        if (otherProcessFlashing && recordOnDisk && otherRecord)
            violate(QStringLiteral("the record of a flash running elsewhere removed"));
        recordOnDisk = false;
    }
    VerifiedPackage readPackage(const QString &path) override
    {
        return {path, path.endsWith(QLatin1String("empty.bin")) ? 0 : 4096, QStringLiteral("m"), QString(), QString()};
    }
    bool packageMatches(const FlashRecord &) override { return recordPackageMatches; }
    // The history: row ids of running flashes, and how each row ended.
    std::map<qint64, FlashOutcome> rows;
    qint64 beginHistory(const FlashHistory::Entry &) override
    {
        if (!lockHeld)
            violate(QStringLiteral("a history row begun without the lock"));
        const qint64 id = qint64(rows.size()) + 1;
        rows[id] = FlashOutcome::Running;
        return id;
    }
    void finishHistory(qint64 id, FlashOutcome outcome, const QString &, const QString &) override
    {
        if (!rows.count(id) || rows[id] != FlashOutcome::Running)
            violate(QStringLiteral("history row %1 finished twice, or never begun").arg(id));
        rows[id] = outcome;
    }
    void markHistoryInterrupted() override
    {
        if (!lockHeld || session->isFlashing())
            violate(QStringLiteral("rows marked cut off without the lock, or during a flash"));
    }
    std::optional<FlashHistory::Entry> settleHistory(const DeviceIdentity &, const QString &, bool) override
    {
        if (session->isFlashing())
            violate(QStringLiteral("a row settled during a flash"));
        return std::nullopt;
    }

    // ---- The checks before a flash: the power answered now or later, the playback and
    // the room as the world has them at that moment ----
    int powerAsked = 0;
    bool lastPowerRefuses = false;
    bool lastPlaybackRunning = false;
    bool lastRoomTooLittle = false;
    // The readiness question was answered no: the flow's end is that refusal.
    bool refusalExpected = false;
    void checkPower() override
    {
        if (session->isCheckingReadiness() == false)
            violate(QStringLiteral("power asked without a check open"));
        ++powerAsked;
        if (rng.bounded(2) == 0)
            answerPower();
    }
    void answerPower()
    {
        powerAsked = qMax(0, powerAsked - 1);
        PowerState state;
        switch (rng.bounded(4)) {
        case 0: state = {PowerState::Kind::OnAC, 100, QString()}; break;
        case 1: state = {PowerState::Kind::OnBattery, 5, QString()}; break;
        case 2: state = {PowerState::Kind::OnBattery, 50, QString()}; break;
        default: state = {PowerState::Kind::NoUPower, -1, QStringLiteral("no bus")}; break;
        }
        lastPowerRefuses = judgePower(state, minimumBatteryPercent()) == PowerVerdict::Refuse;
        lastPlaybackRunning = false;
        lastRoomTooLittle = false;
        note(QStringLiteral("power answered: kind %1, %2 %").arg(int(state.kind)).arg(state.percent));
        // The questions about a refusal are asked from inside the answer.
        ++inPowerAnswer;
        m_events->powerChecked(state);
        --inPowerAnswer;
    }
    int inPowerAnswer = 0;
    int inDownloadEnd = 0;
    int inLockRetry = 0;
    PlaybackState devicePlayback(const DeviceIdentity &) override
    {
        PlaybackState playback;
        if (rng.bounded(3) == 0) {
            playback.kind = PlaybackState::Kind::Running;
            playback.card = {1, QStringLiteral("DAC")};
        }
        lastPlaybackRunning = playback.kind == PlaybackState::Kind::Running;
        return playback;
    }
    DiskRoom downloadRoom(const QString &folder, qint64) override
    {
        DiskRoom room;
        room.folder = folder;
        room.kind = rng.bounded(4) == 0 ? DiskRoom::Kind::TooLittle : DiskRoom::Kind::Enough;
        lastRoomTooLittle = room.kind == DiskRoom::Kind::TooLittle;
        return room;
    }
    QVector<qint64> flashDurations(const QString &) override
    {
        QVector<qint64> durations;
        for (int i = int(rng.bounded(5)); i > 0; --i)
            durations << qint64(rng.bounded(1, 200000));
        return durations;
    }

    // ---- SessionView: boxes may bring other events with them ----
    void showDevices(const QVector<DeviceIdentity> &, bool) override {}
    void showEntry(const QString &, Entry) override {}
    void showBox(Box, const QString &) override { whileModal(); }
    bool askYesNo(const QString &) override
    {
        // Asked from the event loop, it is the offer of an interrupted flash: a flow.
        if (!contexts.isEmpty() && contexts.last() == Context::Loop) {
            ++flowsStarted;
            if (otherProcessFlashing || otherProcessReading)
                violate(QStringLiteral("a flash offered again while the lock is held elsewhere"));
        }
        whileModal();
        return rng.bounded(2) == 0;
    }
    bool askQuestion(const QString &) override
    {
        // Asked during the checks only about what refuses a flash.
        const bool aboutReadiness = inPowerAnswer > 0 && session->isCheckingReadiness();
        if (aboutReadiness && !lastPowerRefuses && !lastPlaybackRunning && !lastRoomTooLittle)
            violate(QStringLiteral("asked to go on regardless while nothing refused"));
        whileModal();
        const bool yes = rng.bounded(2) == 0;
        if (aboutReadiness && !yes && session->isCheckingReadiness())
            refusalExpected = true;
        return yes;
    }
    void setBusy(bool value) override { busy = value; }
    void showProgress(int) override {}
    QString chooseFirmwareFile() override
    {
        whileModal();
        switch (rng.bounded(4)) {
        case 0:
            return QString();
        case 1:
            return QStringLiteral("/local/empty.bin");
        case 2:
            return QStringLiteral("/local/other.bin");
        default:
            return QStringLiteral("/local/") + session->selected().model() + QStringLiteral(".bin");
        }
    }
    void flowEnded(const FlowEnd &end) override
    {
        ++flowsEnded;
        if (refusalExpected && end.kind != FlowEnd::Kind::BatteryLow && end.kind != FlowEnd::Kind::DevicePlaying
            && end.kind != FlowEnd::Kind::NoRoom)
            violate(QStringLiteral("the checks refused, the flow ended %1").arg(QLatin1String(reasonOf(end.kind))));
        refusalExpected = false;
        trail << QString(nestedDepth * 2 + 2, QLatin1Char(' ')) + QStringLiteral("ends ") + QLatin1String(reasonOf(end.kind));
        using K = FlowEnd::Kind;
        if (end.kind == K::LockHeld && !otherProcessFlashing && !otherProcessReading)
            violate(QStringLiteral("lock-held told while no other process flashes or reads"));
        if (end.kind == K::LockFailed && !lockFails)
            violate(QStringLiteral("lock-failed told while the lock could be had"));
        if (end.kind == K::RecordFailed && !recordFails)
            violate(QStringLiteral("record-failed told while the record could be written"));
        const bool saidDone = waitWord == FlashWord::Success || waitWord == FlashWord::ChipSuccess;
        if (end.kind == K::Unconfirmed && !(waitTracked && saidDone))
            violate(QStringLiteral("unconfirmed told without the program's word of success"));
        if (end.kind == K::FinishesAlone && !(waitTracked && waitWord == FlashWord::EndedWhileFinishing))
            violate(QStringLiteral("finishes-alone told without the program's word"));
        if (end.kind == K::Usage || end.kind == K::SeveralDevices || end.kind == K::Interrupted)
            violate(QStringLiteral("a front end's kind told by the session"));
        if (end.kind == K::Flashed || end.kind == K::NotTaken || end.kind == K::Unconfirmed || end.kind == K::FinishesAlone) {
            if (!waitTracked)
                violate(QStringLiteral("a flash told done without waiting for its device"));
            // Another device plugged or pulled meanwhile proves nothing.
            if ((end.kind == K::Flashed || end.kind == K::NotTaken) && !targetLeft)
                violate(QStringLiteral("the device was told back without having left"));
            waitTracked = false;
        }
    }

    // Flows the model started (calls, and offers asked) against the ends told.
    enum class Context { Call, Loop };
    QVector<Context> contexts;
    int flowsStarted = 0;
    int flowsEnded = 0;
    FlashWord lastWord = FlashWord::Count;
    template<typename Call> void flow(Call call)
    {
        ++flowsStarted;
        contexts << Context::Call;
        call();
        contexts.removeLast();
    }

    // A modal box runs an event loop: other events can come before it is answered.
    void whileModal()
    {
        if (nestedDepth > 0 || rng.bounded(3) != 0)
            return;
        ++nestedDepth;
        trail << QStringLiteral("  (while a box is open)");
        turn();
        --nestedDepth;
    }

    // ---- Events ----
    // One event: now and then another process's read, else one of step()'s.
    void turn()
    {
        readRaced = false;
        if (readsElsewhere && elsewhere.bounded(12) == 0)
            return readElsewhereStep();
        step();
    }

    void step()
    {
        const int kind = int(rng.bounded(25));
        switch (kind) {
        case 0:
        case 1: {
            const int index = int(rng.bounded(kPoolSize));
            const bool plug = kind == 0;
            if (plug == bool(plugged.count(index)))
                return;
            note(QStringLiteral("%1 %2").arg(plug ? "plug" : "unplug").arg(index));
            plug ? void(plugged.insert(index)) : void(plugged.erase(index));
            if (!plug && waitTracked && index == waitTarget) {
                targetLeft = true;
                versions[index] = rng.bounded(2) ? QStringLiteral("2") : QStringLiteral("1.00");
            }
            ++worldVersion;
            // udev tells the node and (when it saw the arrival) the serial; another system tells nothing.
            session->deviceChanged(rng.bounded(2) == 0 ? DeviceChange()
                                                       : DeviceChange{plug ? DeviceChange::Action::Added : DeviceChange::Action::Removed,
                                                                      QString(), identityOf(index).hidInfo.path, QString()});
            break;
        }
        case 23: {
            // The flashed device restarts quicker than one look: removed and added back on
            // its own node, seen only through the system's events.
            if (!waitTracked || !plugged.count(waitTarget))
                return;
            note(QStringLiteral("%1 removed and added back on its node").arg(waitTarget));
            targetLeft = true;
            versions[waitTarget] = rng.bounded(2) ? QStringLiteral("2") : QStringLiteral("1.00");
            ++worldVersion;
            const QString node = identityOf(waitTarget).hidInfo.path;
            session->deviceChanged(DeviceChange{DeviceChange::Action::Removed, QString(), node, QString()});
            session->deviceChanged(DeviceChange{DeviceChange::Action::Added, QString(), node, QString()});
            break;
        }
        case 2:
            if (!session->isRefreshPending() && rng.bounded(4) != 0)
                return;
            note(QStringLiteral("refresh"));
            session->refreshDevices();
            break;
        case 3:
            note(QStringLiteral("select the listed device"));
            session->select(session->devices().value(0));
            break;
        case 4: {
            if (lookups.empty())
                return;
            auto it = lookups.begin();
            std::advance(it, rng.bounded(int(lookups.size())));
            const quint64 ticket = it->first;
            const QString product = it->second;
            lookups.erase(it);
            const int answer = int(rng.bounded(4));
            note(QStringLiteral("lookup %1 for %2 answered %3").arg(ticket).arg(product).arg(answer));
            if (answer == 0)
                session->lookupEnded(ticket, QString());
            else if (answer == 1)
                session->lookupEnded(ticket, QStringLiteral("Servers error"));
            else
                session->lookupEnded(ticket, QStringLiteral(R"({"code":200,"result":{"downUrl":"http://127.0.0.1:1/%1",)"
                                                            R"("fileName":"%1_v2.bin","md5Code":"abc","versionNumber":"2"}})")
                                                 .arg(product));
            break;
        }
        case 5:
            note(QStringLiteral("network upgrade pressed"));
            flow([this] { session->networkUpgrade(); });
            break;
        case 6:
            note(QStringLiteral("local upgrade pressed"));
            flow([this] { session->localUpgrade(); });
            break;
        case 7:
        case 8: {
            if (downloads.empty())
                return;
            auto it = downloads.begin();
            const quint64 ticket = it->first;
            const Job job = it->second;
            if (kind == 7) {
                note(QStringLiteral("download %1 progress").arg(ticket));
                session->downloadProgress(ticket, int(rng.bounded(101)));
                break;
            }
            downloads.erase(it);
            DownloadResult result;
            result.kind = DownloadResult::Kind(rng.bounded(int(DownloadResult::ClaimsRefused) + 1));
            if (result.kind == DownloadResult::ClaimsRefused)
                result.claims = ClaimsVerdict(1 + rng.bounded(int(ClaimsVerdict::Expired)));
            if (result.kind == DownloadResult::Done)
                verifiedOnDisk.insert(job.path);
            note(QStringLiteral("download %1 of %2 ended %3").arg(ticket).arg(job.path).arg(int(result.kind)));
            ++inDownloadEnd;
            session->downloadEnded(ticket, result);
            --inDownloadEnd;
            break;
        }
        case 9:
        case 10:
            if (!programRunning || programTold)
                return;
            flashWord(FlashWord(rng.bounded(int(FlashWord::Count))));
            break;
        case 11:
            note(QStringLiteral("close requested"));
            if (session->mayClose() == session->isFlashing())
                violate(QStringLiteral("close allowed while flashing, or refused while idle"));
            break;
        case 12:
            note(QStringLiteral("hand-over asked"));
            if (session->mayHandOver()
                == (session->isFlashing() || session->isWaitingForLock() || otherProcessFlashing || otherProcessReading))
                violate(QStringLiteral("hand-over allowed while the lock is held or wanted, or refused while free"));
            break;
        case 13:
            note(QStringLiteral("event loop turn"));
            contexts << Context::Loop;
            QCoreApplication::processEvents();
            contexts.removeLast();
            break;
        case 14:
            // The lock is one for the machine: no one else takes it while we hold it.
            if (nestedDepth > 0 || ((lockHeld || otherProcessReading) && !otherProcessFlashing))
                return;
            otherProcessFlashing = !otherProcessFlashing;
            if (otherProcessFlashing && rng.bounded(2) == 0) {
                // The same user's other front end writes its record where ours goes.
                const int index = int(rng.bounded(kPoolSize));
                record = recordOf(identityOf(index), QStringLiteral("/other/") + identityOf(index).model() + QStringLiteral(".bin"));
                recordOnDisk = true;
                otherRecord = true;
                note(QStringLiteral("another process starts flashing %1, its record on disk").arg(index));
            } else if (otherProcessFlashing) {
                note(QStringLiteral("another process (or an orphaned flashing program) starts flashing"));
            } else if (otherRecord && recordOnDisk && rng.bounded(2) == 0) {
                note(QStringLiteral("the other flash's program ends without its front end: its record stays"));
            } else {
                if (otherRecord)
                    recordOnDisk = false;
                note(QStringLiteral("another process stops flashing"));
            }
            break;
        case 15:
            note(QStringLiteral("version and reboot pressed"));
            flow([this] { session->readVersion(); });
            flow([this] { session->reboot(); });
            break;
        case 16:
            note(QStringLiteral("window shown"));
            session->frontEndReady();
            break;
        case 17:
            note(QStringLiteral("a second passes"));
            inLockRetry += session->isWaitingForLock() ? 1 : 0;
            session->pollFlashLock();
            inLockRetry = 0;
            if (!otherProcessFlashing && !otherProcessReading && session->isWaitingForOtherFlash())
                violate(QStringLiteral("still waiting for a flash elsewhere after its lock was freed"));
            if (!otherProcessFlashing && !otherProcessReading && session->isWaitingForLock())
                violate(QStringLiteral("a flash still waits after the read elsewhere let go"));
            // Every read the session waits for is asked of the world, or answered.
            if (!otherProcessFlashing && !otherProcessReading && session->isReadingFirmware() && reads.empty())
                violate(QStringLiteral("a read waits with the lock free and nothing asked"));
            break;
        case 18:
            lockFails = !lockFails;
            note(QStringLiteral("the lock %1 be had").arg(lockFails ? "cannot" : "can again"));
            break;
        case 19:
            recordFails = !recordFails;
            note(QStringLiteral("the record %1 be written").arg(recordFails ? "cannot" : "can again"));
            break;
        case 20: {
            if (reads.empty())
                return;
            auto it = reads.begin();
            std::advance(it, rng.bounded(int(reads.size())));
            const quint64 ticket = it->first;
            const DeviceIdentity device = it->second;
            reads.erase(it);
            note(QStringLiteral("read %1 of %2 answered").arg(ticket).arg(device.hidInfo.path));
            m_events->firmwareRead(ticket, firmwareOf(device));
            break;
        }
        case 22:
            // Now and then an answer no check waits for: it is dropped.
            if (powerAsked == 0 && rng.bounded(4) != 0)
                return;
            answerPower();
            break;
        case 21:
            if (!startPending)
                return;
            note(QStringLiteral("the flashing program's start told"));
            answerStart();
            break;
        case 24: {
            // The other process's log tells its flash, now and then late (its words
            // still on their way once its lock is free).
            if (!followingOther && rng.bounded(4) != 0)
                return;
            SessionEvents::OtherFlash flash;
            flash.kind = SessionEvents::OtherFlash::Kind(rng.bounded(5));
            flash.device = QStringLiteral("DAC");
            flash.package = QStringLiteral("/dl/other.bin");
            flash.percent = int(rng.bounded(101));
            note(QStringLiteral("the other flash's log says %1").arg(int(flash.kind)));
            const bool wasFlashing = session->isFlashing();
            const bool wasWaiting = session->isWaitingForOtherFlash();
            const bool hadRecord = recordOnDisk;
            m_events->otherFlashSeen(flash);
            if (session->isFlashing() != wasFlashing || session->isWaitingForOtherFlash() != wasWaiting
                || recordOnDisk != hadRecord)
                violate(QStringLiteral("another process's flash log changed this session's state"));
            break;
        }
        }
        check();
    }

    // A read of another process begins or ends; it takes the lock only when it is free.
    void readElsewhereStep()
    {
        if (nestedDepth > 0 || (!otherProcessReading && (lockHeld || otherProcessFlashing || !reads.empty())))
            return;
        otherProcessReading = !otherProcessReading;
        note(otherProcessReading ? QStringLiteral("another process reads a device")
                                 : QStringLiteral("another process's read ends"));
        check();
    }

    void flashWord(FlashWord word)
    {
        note(QStringLiteral("flashing program says %1").arg(int(word)));
        inFlashWord = true;
        lastWord = word;
        switch (word) {
        case FlashWord::Progress:
            session->flashProgress(rng.bounded(101));
            break;
        case FlashWord::Success:
            programTold = true;
            session->flashSucceeded();
            break;
        case FlashWord::Failure:
            programTold = true;
            session->flashFailed();
            break;
        case FlashWord::CommandFailed:
            programTold = true;
            session->flashErrorReport(FlashOutput::ErrorKind::CommandFailed, QStringLiteral("Command failed"));
            break;
        case FlashWord::UnableToRead:
            programTold = true;
            session->flashErrorReport(FlashOutput::ErrorKind::UnableToRead, QStringLiteral("unable to read"));
            break;
        case FlashWord::ChipSuccess:
            programTold = true;
            session->flashErrorReport(FlashOutput::ErrorKind::ChipSuccess, QStringLiteral("success"));
            break;
        case FlashWord::Updating:
            session->flashErrorReport(FlashOutput::ErrorKind::Updating, QStringLiteral("no device to read"));
            break;
        case FlashWord::FinishesAlone:
            session->flashDeviceFinishesAlone();
            break;
        case FlashWord::EndedWithoutOutcome:
            programTold = true;
            programRunning = false;
            session->flashEndedWithoutOutcome();
            break;
        case FlashWord::EndedWhileFinishing:
            programTold = true;
            programRunning = false;
            session->flashEndedWhileDeviceFinishes();
            break;
        case FlashWord::Count:
            break;
        }
        inFlashWord = false;
        if (programTold && session->isFlashing() && !session->isWaitingForReturn())
            violate(QStringLiteral("the flashing program told its outcome, the session still flashes"));
        if (session->isWaitingForReturn() && !waitTracked) {
            waitTracked = true;
            waitWord = word;
            targetLeft = false;
            waitTarget = -1;
            for (int index = 0; index < kPoolSize; ++index)
                if (identityOf(index) == session->flashTarget())
                    waitTarget = index;
            // Gone before the program ended (the session had not looked yet) is gone too.
            targetLeft = !plugged.count(waitTarget);
        }
    }

    void note(const QString &event)
    {
        trail << QString(nestedDepth * 2, QLatin1Char(' ')) + event;
        if (verbose)
            qInfo().noquote() << trail.last();
    }

    void check()
    {
        const bool flashing = session->isFlashing();
        const bool waiting = session->isWaitingForOtherFlash();
        if (busy != (flashing || waiting))
            violate(QStringLiteral("busy is %1 while flashing is %2, waiting for another flash %3").arg(busy).arg(flashing).arg(waiting));
        if (flashing && waiting)
            violate(QStringLiteral("waiting for another flash while flashing"));
        if (followingOther != waiting)
            violate(QStringLiteral("the other flash's log followed %1 while waiting for it %2").arg(followingOther).arg(waiting));
        if (flashing && (otherProcessFlashing || otherProcessReading))
            violate(QStringLiteral("a flash runs here while another holds the machine's lock"));
        if (session->isWaitingForLock() && flashing)
            violate(QStringLiteral("a flash waits for the lock while flashing"));
        if (flashing && (!recordOnDisk || record.deviceName != session->flashTarget().name))
            violate(QStringLiteral("a flash runs without its record"));
        if (flashing != lockHeld)
            violate(QStringLiteral("the machine's lock is %1 while flashing is %2").arg(lockHeld).arg(flashing));
        if (!flashing && recordOnDisk && !otherRecord && !keptUnconfirmed()
            && !(initialRecordOnDisk && record.deviceName == initialRecord.deviceName
                 && record.packagePath == initialRecord.packagePath))
            violate(QStringLiteral("a record outlived its flash"));
        // The record holds the end as seen: the program's word, and a leaving only once it happened.
        if (flashing && session->isWaitingForReturn() && waitTracked && recordOnDisk && !lastWriteFailed) {
            const bool saidDone = waitWord == FlashWord::Success || waitWord == FlashWord::ChipSuccess;
            const FlashRecord::ProgramSaid said = saidDone ? FlashRecord::ProgramSaid::Done : FlashRecord::ProgramSaid::FinishesAlone;
            if (record.programSaid != said)
                violate(QStringLiteral("the record says %1 after the program's word %2")
                            .arg(FlashRecord::programSaidName(record.programSaid)).arg(int(waitWord)));
            if (record.deviceLeft && !targetLeft)
                violate(QStringLiteral("the record says the device left, it never did"));
        }
        // Told done in an earlier run: the device was not cut off mid-write.
        if (session->hasInterruptedFlash() && initialRecordOnDisk
            && initialRecord.seenEnd() == FlashRecord::SeenEnd::Unconfirmed && record.sameFlash(initialRecord))
            violate(QStringLiteral("a flash told done offered again as interrupted"));
        if (flashOpen != (flashing && !startPending))
            violate(QStringLiteral("a flash started without ending, or ended twice"));
        if (startPending && !flashing)
            violate(QStringLiteral("a start pending without its flash"));
        // The wait holds everything a running flash holds, its history row included.
        int running = 0;
        for (const auto &row : rows)
            running += row.second == FlashOutcome::Running ? 1 : 0;
        if (running != (flashing ? 1 : 0))
            violate(QStringLiteral("%1 history rows running while flashing is %2").arg(running).arg(flashing));
        const ReleaseInfo offer = session->offer();
        if (!offer.isEmpty()) {
            if (!session->selected().isValid() || !offer.fileName.startsWith(session->selected().name + QLatin1Char('_')))
                violate(QStringLiteral("%1 offered for %2").arg(offer.fileName, session->selected().name));
        }
        if (worldVersion != scannedVersion && !session->isRefreshPending())
            violate(QStringLiteral("a device change was lost"));
        // Every flow started ends in exactly one FlowEnd; open are only a download in
        // flight and a running flash.
        if (nestedDepth == 0) {
            const int open = int(downloads.size()) + (flashing ? 1 : 0) + (session->isVersionReadOpen() ? 1 : 0)
                             + (session->isCheckingReadiness() ? 1 : 0) + (session->isWaitingForLock() ? 1 : 0);
            if (flowsEnded != flowsStarted - open)
                violate(QStringLiteral("%1 flows started, %2 open, %3 ends told").arg(flowsStarted).arg(open).arg(flowsEnded));
        }
    }
};

struct Outcome
{
    bool ok = true;
    QString report;
};

Outcome runSequence(quint32 seed, int steps, bool verbose, bool readsElsewhere = true)
{
    Model model(seed, readsElsewhere);
    model.verbose = verbose;
    // The start: devices already plugged, maybe a record an earlier run left, maybe
    // another process flashing right now.
    for (int index = 0; index < kPoolSize; ++index)
        if (model.rng.bounded(3) == 0)
            model.plugged.insert(index);
    model.otherProcessFlashing = model.rng.bounded(4) == 0;
    if (model.rng.bounded(2) == 0) {
        const int index = int(model.rng.bounded(kPoolSize));
        model.record = recordOf(identityOf(index), QStringLiteral("/local/") + identityOf(index).model() + QStringLiteral(".bin"));
        // Its front end died at some step of the flash's end.
        model.record.programSaid = FlashRecord::ProgramSaid(model.rng.bounded(4));
        model.record.deviceLeft = model.record.programSaid != FlashRecord::ProgramSaid::Nothing && model.rng.bounded(2) == 0;
        model.record.versionBefore = QStringLiteral("1.00");
        model.record.versionExpected = model.rng.bounded(2) ? QStringLiteral("2") : QString();
        model.recordOnDisk = true;
        model.initialRecord = model.record;
        model.initialRecordOnDisk = true;
        model.recordPackageMatches = model.rng.bounded(4) != 0;
        // Found with the lock held: the record of the flash running now.
        model.otherRecord = model.otherProcessFlashing;
    }
    model.trail << QStringLiteral("start: plugged %1, other process flashing %2, record %3")
                       .arg(QStringList([&] {
                                QStringList list;
                                for (int index : model.plugged)
                                    list << QString::number(index);
                                return list;
                            }())
                                .join(QLatin1Char(',')))
                       .arg(model.otherProcessFlashing)
                       .arg(model.recordOnDisk ? model.record.deviceName + QLatin1Char(' ')
                                                     + FlashRecord::programSaidName(model.record.programSaid)
                                                     + (model.record.deviceLeft ? QStringLiteral(" left") : QString())
                                                 : QStringLiteral("none"));

    UpgradeSession session(model, model);
    model.session = &session;
    QObject::connect(&session, &UpgradeSession::programStarted, &session, [&model] {
        if (model.flashOpen)
            model.violate(QStringLiteral("a flash started while one runs"));
        model.flashOpen = true;
    });
    // Also told for a flash refused before its program ran: that one never opened.
    QObject::connect(&session, &UpgradeSession::flashEnded, &session, [&model](bool) {
        model.flashOpen = false;
        if (model.recordOnDisk && !model.otherRecord && !model.keptUnconfirmed()
            && !(model.initialRecordOnDisk && model.record.packagePath == model.initialRecord.packagePath))
            model.violate(QStringLiteral("a flash ended with its record still on disk"));
        if (model.lockHeld)
            model.violate(QStringLiteral("a flash ended with the lock still held"));
        if (model.busy)
            model.violate(QStringLiteral("a flash ended with the view still busy"));
    });
    session.start();
    model.check();
    for (int i = 0; i < steps && model.violations.isEmpty(); ++i)
        model.turn();
    session.shutdown();

    Outcome outcome;
    outcome.ok = model.violations.isEmpty();
    if (!outcome.ok)
        outcome.report = QStringLiteral("seed %1 broke: %2\nevents:\n%3")
                             .arg(seed)
                             .arg(model.violations.join(QStringLiteral("; ")), model.trail.join(QLatin1Char('\n')));
    return outcome;
}

} // namespace

class TestSessionModel : public QObject
{
    Q_OBJECT

private slots:
    void fixedSeeds_data();
    void fixedSeeds();
    void randomSequences();
};

void TestSessionModel::fixedSeeds_data()
{
    QTest::addColumn<quint32>("seed");
    // Sequences that once broke an invariant, kept as they were found.
    // An empty package refused with a box open while another flash began from inside
    // the box: the refusal's end was told after the box and closed the other flash.
    QTest::newRow("refusal told after its box") << quint32(3152812407u);
    // A device of an earlier table row plugged while the flashed one waited: ports that
    // listed only the first device hid the flashed one, which then seemed to come back.
    QTest::newRow("another unit taken for the return") << quint32(296738942u);
}

void TestSessionModel::fixedSeeds()
{
    QFETCH(quint32, seed);
    // As they were found: before reads elsewhere were part of the world.
    const Outcome outcome = runSequence(seed, 200, false, false);
    QVERIFY2(outcome.ok, qPrintable(outcome.report));
}

void TestSessionModel::randomSequences()
{
    if (qEnvironmentVariableIsSet("SESSION_MODEL_SEED")) {
        const quint32 seed = qEnvironmentVariable("SESSION_MODEL_SEED").toUInt();
        const Outcome outcome = runSequence(seed, 200, true);
        QVERIFY2(outcome.ok, qPrintable(outcome.report));
        return;
    }
    const int runs = qEnvironmentVariableIsSet("SESSION_MODEL_RUNS") ? qEnvironmentVariable("SESSION_MODEL_RUNS").toInt()
                                                                      : 5000;
    // A fresh start each run, printed so that a failure can be replayed.
    const quint32 first = QRandomGenerator::global()->generate();
    qInfo() << "first seed" << first << "runs" << runs;
    for (int run = 0; run < runs; ++run) {
        const Outcome outcome = runSequence(first + quint32(run), 120, false);
        QVERIFY2(outcome.ok, qPrintable(outcome.report));
    }
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // The wait for a flashed device ends at the next turn of the event loop.
    qputenv("KESTRELUP_RETURN_WAIT_S", "0");
    // The session's diagnostics of hundreds of thousands of events would drown the report.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            fprintf(stderr, "%s\n", qPrintable(text));
    });
    TestSessionModel test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_session_model.moc"
