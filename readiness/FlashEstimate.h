#pragma once

#include <QVector>

#include <optional>

// How long a flash of a model takes, from the durations of its earlier flashes.
struct FlashEstimate
{
    // Fewer earlier flashes than this give no estimate: one slow or quick run says little.
    static constexpr int MinimumFlashes = 3;
    // Shown remaining time never falls below this while the flash runs.
    static constexpr qint64 FloorMs = 5000;

    // The median of the durations (ms); entries of zero or less (flashes cut off) are left
    // out. A median, not a mean, so one flash that waited long on its device does not
    // move it. nullopt with fewer than MinimumFlashes usable entries.
    static std::optional<qint64> typicalMs(QVector<qint64> durationsMs);

    // Time left: the typical duration less the time elapsed, never below FloorMs. The
    // progress of the written pages is left out on purpose: writing is the quick part,
    // and the device's restart after 100 % takes a large share of a flash's time.
    static qint64 remainingMs(qint64 typicalMs, qint64 elapsedMs);
};
