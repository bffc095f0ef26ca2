/*
 * Turns earlier flash durations into a median, and a median into a floored time left.
 */
#include "readiness/FlashEstimate.h"

#include <algorithm>

std::optional<qint64> FlashEstimate::typicalMs(QVector<qint64> durationsMs)
{
    durationsMs.erase(std::remove_if(durationsMs.begin(), durationsMs.end(), [](qint64 ms) { return ms <= 0; }),
                      durationsMs.end());
    if (durationsMs.size() < MinimumFlashes)
        return std::nullopt;
    std::sort(durationsMs.begin(), durationsMs.end());
    // Example: 10, 20, 30 and 40 s give middle 2, and the median is the mean of 20 and 30, which
    // is 25 s.
    const int middle = durationsMs.size() / 2;
    if (durationsMs.size() % 2 == 1)
        return durationsMs.at(middle);
    // Halves added separately: two durations near the limit must not overflow.
    return durationsMs.at(middle - 1) / 2 + durationsMs.at(middle) / 2
        + (durationsMs.at(middle - 1) % 2 + durationsMs.at(middle) % 2) / 2;
}

qint64 FlashEstimate::remainingMs(qint64 typicalMs, qint64 elapsedMs)
{
    // Example: typical 60 s and 58 s elapsed give 5 s, the floor. A negative elapsed time counts
    // as zero.
    return qMax(FloorMs, typicalMs - qMax<qint64>(0, elapsedMs));
}
