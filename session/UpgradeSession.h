#pragma once

#include "device/DeviceChange.h"
#include "device/DeviceIdentity.h"
#include "flash/FlashOutput.h"
#include "flash/FlashRecord.h"
#include "release/ReleaseInfo.h"
#include "release/downloadThread.h"
#include "session/FlowEnd.h"
#include "session/SessionPorts.h"
#include "session/SessionView.h"

#include "history/FlashOutcome.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>

#include <optional>

// One upgrade session: the selected device, its release record, the download, the one
// flash and its record, and the refresh of the device list. Front ends forward events
// here and present what the session tells its view; they keep no flow state.
//
// Invariants, true after every event (the model test checks them after each one):
//  1. At most one flashing program runs, and only its own exit ends it: no outcome it
//     tells (a failure either), download, lookup, device change, close or hand-over.
//  2. A package is flashed only onto the identity it was looked up and downloaded for,
//     only after its digest matched (when the release gives one), only while nothing
//     else flashes, and only while this process holds the machine's flash lock.
//  3. The view is busy exactly while a flash runs, here or (as last seen) elsewhere on
//     the machine; every flash that started here ends in exactly one outcome: its box,
//     its log entry where the flow writes one, its record removed (kept as seen while
//     the flash is not confirmed), its history row
//     finished and the lock released, all before any box of it opens. A flash the
//     program told as done (or left to the device) runs on, lock held, until the same
//     device (table row, and serial where it has one) has left and come back, or the
//     wait ran out: only the version it then reports proves it.
//  4. A release record belongs to the identity it was looked up for; while that
//     identity's lookup is in flight or failed there is no offer, and another device's
//     record is never offered.
//  5. No device change is lost: after a notification a refresh is pending until a scan
//     that follows it has run, even when a modal box is open meanwhile.
//  6. Closing and the tool update hand-over are refused while a flash runs.
//  7. Every flow a front end starts (an upgrade, a version read, a reboot, the offer of
//     an interrupted flash) ends in exactly one FlowEnd told to the view, before the
//     entry and box that show it; a download stopped by shutdown() ends in none.
//  8. While another process (or an orphaned flashing program) holds the machine's
//     flash lock, no device is read, rebooted or flashed, and a flash record is neither
//     offered again nor removed, nor a `running` history row marked interrupted. During
//     this process's own wait for the return the lock is ours: reading the returned
//     device is that flash's proof. Meanwhile that flash is shown as its log tells it
//     (device, file, progress, outcome), and what it tells changes nothing here. Reads
//     hold the lock too: a read elsewhere is waited for (the selection's read, a flash)
//     up to readWaitMs(), else refused as a flash.
//  9. Firmware reads are answered later (a VELD device's by its flashing program): an
//     answer is taken only for the ticket it was asked with, and no flash starts and no
//     reboot is sent while one of this session's reads is in flight.
// 10. No flash or download starts before the checks of the machine and the device
//     (power, the device's playback, room for the package) have passed or were
//     overridden (force, or a yes to the question); while they run, every other
//     upgrade is refused as busy.
// 11. The flash record holds the end as it was seen, written as it is seen: what the
//     program told, whether the device left, the version it came back with. A later start
//     tells a flash left behind only by that (FlashRecord::seenEnd()): interrupted only
//     when the program told nothing, "finished, not yet confirmed" (no re-flash offer)
//     when it told done. Such a flash's record is kept until a version read of its device
//     settles it, and it is settled not-taken only after the device was seen to leave.
class UpgradeSession : public QObject, private SessionEvents
{
    Q_OBJECT

public:
    UpgradeSession(SessionPorts &ports, SessionView &view, QObject *parent = nullptr);
    ~UpgradeSession() override;

    // First look at the devices, and at a flash that an earlier run left unfinished.
    void start();
    // From now on questions may be asked (the window is up): the re-flash offer.
    void frontEndReady();

    // ---- Devices ----
    // A device arrived or left: one refresh covers every notification of the next second.
    // A removal of the device waiting to come back after its flash (or of one whose flash
    // is not yet confirmed) is its leaving, even when it is back on the same node before
    // the next look.
    void deviceChanged(const DeviceChange &change = DeviceChange());
    // The same without the refresh, for a front end that looks at the list itself: a
    // removal is only noted as the leaving of a flashed device.
    void noteDeviceChange(const DeviceChange &change);
    void refreshDevices();
    bool isRefreshPending() const { return m_refreshPending; }
    // While a flash runs elsewhere: looks at the machine's lock again (every second by
    // itself); once it is free the session is idle and the devices are read again. What
    // waits for a read elsewhere (the selection's read, a flash) tries again too.
    void pollFlashLock();
    void select(const DeviceIdentity &device);
    // Which of the devices found is selected (kestrelup-cli --device); without a choice
    // the first, as the window has it, and none among twins the flashing program cannot
    // tell apart. A chosen twin may be read or rebooted, never flashed.
    using DeviceChoice = std::function<DeviceIdentity(const QVector<DeviceIdentity> &devices)>;
    void setDeviceChoice(DeviceChoice choice) { m_choice = std::move(choice); }
    void readVersion();
    // For a listing: every listed device's version, told by allVersionsRead once all
    // have answered (none is read while a flash runs elsewhere).
    void readAllVersions();
    void reboot();

    // ---- Upgrades ----
    // force: a refusal of the checks before a flash (low battery, the device playing,
    // no room for the package) is told and overridden; else the user is asked.
    void localUpgrade(bool force = false);
    void networkUpgrade(bool force = false);

    // ---- Leaving ----
    // False while a flash runs; the caller tells the user.
    bool mayClose() const { return !m_flash.active; }
    // Also false while anyone holds the machine's lock: the updater replaces the files
    // that flash and read the devices.
    bool mayHandOver();
    // Stops the network jobs and waits for them; a running flash is left alone.
    void shutdown();

    // ---- Answers of the ports (SessionEvents) ----
    void firmwareRead(quint64 ticket, const Firmware &firmware) override;
    void flashStarted() override;
    void flashNotStarted(const ProcessLauncher::Result &launch) override;
    void lookupEnded(quint64 ticket, const LookupResult &result) override;
    void downloadProgress(quint64 ticket, int percent) override;
    void downloadEnded(quint64 ticket, const DownloadResult &result) override;
    void flashProgress(quint64 percent) override;
    void flashSucceeded() override;
    void flashFailed() override;
    void flashDeviceFinishesAlone() override;
    void flashErrorReport(FlashOutput::ErrorKind kind, const QString &chunk) override;
    void flashEndedWithoutOutcome() override;
    void flashEndedWhileDeviceFinishes() override;
    void flashPreparingWine(const QString &prefix) override;
    void otherFlashSeen(const OtherFlash &flash) override;
    void powerChecked(const PowerState &state) override;

    // ---- State, for presenting and for tests ----
    enum class ReleaseState { None, InFlight, Failed, Offered };
    bool isFlashing() const { return m_flash.active; }
    // The flashing program has ended; the flash waits for its device to come back.
    bool isWaitingForReturn() const { return m_flash.active && m_flash.waiting; }
    DeviceIdentity flashTarget() const { return m_flash.active ? m_flash.device : DeviceIdentity(); }
    bool isDownloading() const { return m_download.active; }
    // The checks before a flash or a download wait for their answer (the power's).
    bool isCheckingReadiness() const { return m_check.active; }
    // "about 2 min left" while the flashing program runs and the model's earlier
    // flashes give an estimate; empty otherwise.
    QString timeLeft() const;
    // The selected device's name and version are being read (its flashing program may
    // take seconds to tell them): nothing is flashed or rebooted meanwhile.
    bool isReadingFirmware() const { return m_release.readTicket != 0 || m_versionRead.ticket != 0; }
    // A version read (readVersion()) waits for its answer: its flow is open.
    bool isVersionReadOpen() const { return m_versionRead.open; }
    DeviceIdentity selected() const { return m_selected; }
    const QVector<DeviceIdentity> &devices() const { return m_devices; }
    bool duplicateFound() const { return m_duplicate; }
    ReleaseState releaseState() const;
    // The release offered for the selected device; empty when there is none.
    ReleaseInfo offer() const;
    bool hasInterruptedFlash() const { return m_interrupted.has; }
    // A flash the program told done (here or in an earlier run) whose device has not yet
    // told the version that settles it; its record is kept until then.
    bool hasUnconfirmedFlash() const { return m_unconfirmed.has_value(); }
    // Another process (or a flashing program whose front end is gone) holds the
    // machine's flash lock: the session is busy and reads no device until it is free.
    bool isWaitingForOtherFlash() const { return m_otherFlash; }
    // A flash waits for a read of another process to let the machine's lock go.
    bool isWaitingForLock() const { return m_flashWait.active; }
    // The ticket of the selected device's latest lookup.
    quint64 lookupTicket() const { return m_release.ticket; }
    // The selected device's name and version, as last read from it.
    SessionPorts::Firmware firmware() const;
    // How the selected device's lookup ended (Offered, NothingOffered, LookupFailed,
    // VersionUnread); none while it runs or when there is no device.
    std::optional<FlowEnd> lookupEnd() const;
    // What a flow's end tells of the selected device now: its identity, the version it
    // told and its offer (empty when no single device is selected).
    FlowEnd facts() const { return m_duplicate && !m_choice ? FlowEnd() : factsOf(m_selected); }
    // NoDevice or Duplicate when no single device is selected; Duplicate for a flash
    // while twins are connected, even when one of them was chosen.
    std::optional<FlowEnd> deviceRefusal(bool forFlash = false) const;

    // User-visible texts the front ends share.
    static QString noDeviceText();
    static QString duplicateText();
    static QString busyCloseText();
    // A flash runs elsewhere on the machine (the machine's flash lock is held).
    static QString otherFlashText();
    // The flash another process runs, as its log names it.
    static QString otherFlashFollowedText(const QString &device, const QString &package, const QString &user);
    static QString readingText();
    static QString versionText(const QString &version);
    // A lookup that got no usable answer, naming the address and the cause.
    static QString lookupFailedText(const QString &url, const QString &cause);
    // What a network upgrade says when the lookup failed: nothing is known of a newer release.
    static QString serverNotAskedText();
    // Why a device told no name or version: a device that could not be opened names
    // the cause and the fix.
    static QString unreadText(const Firmware &firmware, const DeviceIdentity &device);
    // Why a reboot failed, with the fix: the device's open error or its refusal.
    static QString rebootFailedText(const SessionPorts::RebootResult &result, const DeviceIdentity &device);
    // The release's version and notes, without the window's hint about its button.
    static QString offerText(const ReleaseInfo &release);
    static QString waitText();
    // An earlier run's flash that the program told done, not yet confirmed.
    static QString unconfirmedFlashText(const QString &device, const QDateTime &time);
    // What the device reports after a flash, against what it ran before and what was
    // flashed (expected is empty for a local file); outcome from classifyFlash.
    static QString verdictText(FlashOutcome outcome, const QString &before, const QString &expected,
                               const QString &after);
    // How long a flash waits for its device to come back: KESTRELUP_RETURN_WAIT_S, else 40 s.
    static int returnWaitMs();
    // How long a read of another process is waited for: a version query's time-out.
    static int readWaitMs();
    // A flash waits for another program's read of the devices.
    static QString readElsewhereText();

signals:
    // A flash's program began to run, or the flash ended (also one whose program never
    // ran): emitted once the state is whole again, before the outcome's entry and box
    // are shown (events may come while a box is open).
    void programStarted();
    void flashEnded(bool success);
    // The last firmware read in flight has been answered (or dropped): isReadingFirmware()
    // is false now.
    void firmwareReadEnded();
    // The versions readAllVersions asked for, in the order of devices(); empty where a
    // device told none.
    void allVersionsRead(const QVector<QString> &versions);
    void releaseOffered(const ReleaseInfo &release);
    // What only the window shows: the package of the flash at hand, the link to the
    // PEQ settings tool of the selected device, and a local file the user confirmed.
    void packagePathShown(const QString &path);
    void peqLinkShown(bool visible);
    void firmwareConfirmed(const QString &path);
    // The selected device's lookup ended: lookupEnd() tells how.
    void lookupFinished(const FlowEnd &end);

private:
    enum class Outcome { Success, ChipSuccess, Failure, Aborted, FinishesAlone };

    bool checkDeviceForUpgrade();
    // The checks before a flash (or a download, with the room its package needs):
    // proceed runs once they passed or were overridden; else the flow ends with the refusal.
    struct Room
    {
        QString folder;
        qint64 packageSize = -1;
    };
    void checkReadiness(const DeviceIdentity &device, bool force, const std::optional<Room> &room,
                        std::function<void()> proceed);
    // A refusal of the checks: told and passed when forced, else asked; false ends the flow.
    bool overridden(FlowEnd::Kind kind, const QString &text);
    void startDownloadFor(const DeviceIdentity &device, const NetworkUpgrade::Plan &plan, const ReleaseInfo &release);
    bool modelAccepted(const DeviceIdentity &device, const QString &fileName);
    static QString modelMismatchText(const DeviceIdentity &device);
    // What is known of this device now: the flow end's device, version and offer.
    FlowEnd factsOf(const DeviceIdentity &device) const;
    // A flow of the selected device ends, with the facts as they are now.
    void end(FlowEnd::Kind kind, const QString &detail = QString());
    // A flow ends with the facts it gathered (a download's or a flash's).
    void endWith(FlowEnd facts, FlowEnd::Kind kind, const QString &detail = QString());
    void endLookup(FlowEnd::Kind kind, const QString &detail = QString());
    void flashVerified(const DeviceIdentity &device, const VerifiedPackage &package, const FlowEnd &facts);
    void beginFlash(const DeviceIdentity &device, const VerifiedPackage &package, FlashSource source,
                    const std::optional<FlowEnd::Release> &offer = std::nullopt);
    void selectDevice(const DeviceIdentity &device);
    void takeSelectionRead(const Firmware &firmware);
    void takeVersionRead(const Firmware &firmware);
    void takeReturnRead(const Firmware &firmware);
    void takeListRead(quint64 ticket, const Firmware &firmware);
    bool refusedWhileReading();
    void deferSelectionRead();
    void refuseSelectionRead();
    void pollReadWait();
    void abandonFlash(const QString &reason, bool recordWritten);
    void endFlash(Outcome outcome, FlowEnd::Kind kind, const QString &text);
    void awaitReturn(Outcome outcome, const QString &text);
    void pollReturn();
    void checkReturn();
    void settleReturn(const std::optional<QString> &versionAfter);
    void settleSeenDevice(const DeviceIdentity &device, const QString &version);
    // The flash record as this flash has seen its end so far; a failure is only logged.
    void keepFlashRecord();
    void markLeft();
    // The listed device of the unconfirmed flash, if it is listed.
    DeviceIdentity unconfirmedDevice() const;
    void markUnconfirmedLeft();
    // Runs the action while this process holds the machine's lock with no flash of its
    // own, told whether the record on disk is still the given flash's; false when the
    // lock could not be had.
    bool withOwnRecord(const FlashRecord &flash, const std::function<void(bool own)> &action);
    void offerInterruptedFlash();
    void maybeQueueOffer();
    void lookForCutOffFlash();
    bool lockedElsewhere();
    bool refusedForOtherFlash();
    void waitForOtherFlash();
    void stopWaitingForOtherFlash();

    SessionPorts &m_ports;
    SessionView &m_view;

    DeviceIdentity chosenDevice() const;

    QVector<DeviceIdentity> m_devices;
    bool m_duplicate = false;
    DeviceChoice m_choice;
    DeviceIdentity m_selected;
    bool m_refreshPending = false;
    QTimer m_refreshTimer;

    struct Release
    {
        DeviceIdentity device;
        quint64 ticket = 0;
        ReleaseState state = ReleaseState::None;
        ReleaseInfo info;
        SessionPorts::Firmware firmware;
        std::optional<FlowEnd> end;
        // The firmware read of the selection in flight; 0 once answered.
        quint64 readTicket = 0;
        // Not asked yet: a read elsewhere holds the lock (since then).
        bool deferred = false;
        QElapsedTimer deferredSince;
    } m_release;
    // A version read a front end asked for: its own read, or the selection's in flight.
    struct VersionRead
    {
        bool open = false;
        quint64 ticket = 0;  // 0 while it takes the selection's read
        DeviceIdentity device;
    } m_versionRead;
    quint64 m_nextTicket = 0;

    struct Download
    {
        bool active = false;
        quint64 ticket = 0;
        DeviceIdentity device;
        QString path;
        FlowEnd facts;  // the device and its offer, as the download began
        int lastPercent = -1;
    } m_download;
    struct Check
    {
        bool active = false;
        DeviceIdentity device;
        bool force = false;
        bool powerAnswered = false;
        std::optional<Room> room;
        FlowEnd facts;
        std::function<void()> proceed;
    } m_check;
    // No UPower or no battery is told to the log once per run.
    bool m_powerUncheckedLogged = false;
    struct Flash
    {
        bool active = false;
        DeviceIdentity device;
        VerifiedPackage package;
        qint64 historyId = 0;
        QString versionBefore;
        QString expected;
        // The device, its offer and the package, for the flow's end.
        FlowEnd facts;
        // After the program's outcome: waiting for the device to leave and come back.
        bool waiting = false;
        bool programSucceeded = false;  // else the device finishes the update alone
        bool left = false;
        // The program is asked to start, and has not been told running yet.
        bool starting = false;
        // What the record tells a later process, and whether its last writing worked.
        FlashRecord record;
        bool recordKept = true;
        // The read of the returned device in flight, and the device it was asked of.
        quint64 readTicket = 0;
        DeviceIdentity back;
        // The median duration of the model's earlier flashes (0: no estimate), and
        // the time since this one began.
        qint64 typicalMs = 0;
        QElapsedTimer clock;
        QString lastLeft;
    } m_flash;
    QTimer m_returnPoll;
    QTimer m_returnDeadline;
    QElapsedTimer m_returnClock;
    // The device that sat in the list when its flash went unconfirmed: it is settled
    // once it has left and come back, not by the next look at it.
    DeviceIdentity m_unsettledDevice;
    // The record of a flash told done and not yet confirmed (this run's or an earlier one's).
    std::optional<FlashRecord> m_unconfirmed;

    struct Interrupted
    {
        bool has = false;
        FlashRecord record;
        bool offerQueued = false;
    } m_interrupted;
    bool m_frontEndReady = false;
    // A flash elsewhere holds the lock; polled until it lets go.
    bool m_otherFlash = false;
    QTimer m_lockPoll;
    // A flash that found a read elsewhere holding the lock, asked again until it lets go.
    struct FlashWait
    {
        bool active = false;
        QElapsedTimer since;
        std::function<void()> retry;
    } m_flashWait;
    QTimer m_readWaitPoll;
    struct ListRead
    {
        QHash<quint64, int> pending;  // ticket -> index into the listed devices
        QVector<QString> versions;
    } m_listRead;
};
