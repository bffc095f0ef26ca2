#pragma once

#include "readiness/DiskRoom.h"
#include "readiness/PlaybackCheck.h"
#include "readiness/PowerCheck.h"

#include <QCoreApplication>
#include <QString>

// The words of the checks before a flash or a download, in the user's language, and a
// stable reason word for each refusal (for scripts and the log).
class Readiness
{
    Q_DECLARE_TR_FUNCTIONS(Readiness)

public:
    enum class Refusal {
        BatteryLow,
        DevicePlaying,
        NoRoom,
    };
    // "battery-low", "device-playing", "no-room".
    static const char *reasonWord(Refusal refusal);

    // Refusals, each saying what to do about it.
    static QString batteryLow(double percent, int minimumPercent);
    static QString devicePlaying(const SoundCard &card);
    static QString noRoom(const DiskRoom &room);
    // Asked after a refusal where the user may go on regardless.
    static QString upgradeAnyway();

    // On battery above the minimum.
    static QString onBattery(double percent);
    // Why the battery was not checked (NoUPower, NoBattery); empty for the other kinds.
    static QString powerNotChecked(const PowerState &state);

    // From the typical duration of the model's earlier flashes, at the start.
    static QString estimate(qint64 typicalMs);
    // Beside the progress: "about 2 min left" (FlashEstimate::remainingMs).
    static QString timeLeft(qint64 typicalMs, qint64 elapsedMs);

    // Phases in which the flashing program or the device says nothing for a while.
    enum class QuietPhase {
        DeviceFinishesAlone,  // the device's loader completes the update by itself
        WaitingForReturn,     // the device restarts and comes back on the bus
    };
    static QString quietPhase(QuietPhase phase, qint64 atMostMs);
};
