#pragma once

#include "device/DeviceIdentity.h"
#include "history/FlashHistory.h"

#include <QString>
#include <QVector>

#include <optional>

// The flash history.
class HistoryPort
{
public:
    virtual ~HistoryPort() = default;

    // The flash history (setting/history.db). Nothing here may fail a flash: a history
    // that cannot be written is only logged.
    // A `running` row, written before the flashing program starts, with the package's
    // size and digests as the entry carries them; 0 when it was not written.
    virtual qint64 beginHistory(const FlashHistory::Entry &entry) = 0;
    virtual void finishHistory(qint64 id, FlashOutcome outcome, const QString &versionAfter,
                               const QString &reason) = 0;
    // Rows still `running` are flashes that were cut off; asked only while this process
    // holds the lock with no flash of its own.
    virtual void markHistoryInterrupted() = 0;
    // Settles the newest `unconfirmed` row of this device with the version it reports
    // now (classifySeen: seenLeaving, the device was seen to leave since that flash); the
    // row as settled, or nullopt when there was none or the version proves nothing yet.
    virtual std::optional<FlashHistory::Entry> settleHistory(const DeviceIdentity &device, const QString &versionNow,
                                                             bool seenLeaving) = 0;
    // How long earlier flashes of the model took that ran to their end (ms).
    virtual QVector<qint64> flashDurations(const QString &model) = 0;
};
