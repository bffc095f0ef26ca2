#pragma once

#include "device/SupportedDevice.h"
#include "digest/VerifiedPackage.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// setting/flashing.json: written before a flash starts, written again as each step of
// its end is seen, and removed once the flash is settled. A later process tells the
// flash's end only by what the record saw (seenEnd()), never by guessing.
struct FlashRecord
{
    // What the flashing program told last.
    enum class ProgramSaid { Nothing, Done, Failed, FinishesAlone };
    // How a flash left behind by another run ended, as far as its record saw.
    enum class SeenEnd {
        Interrupted,  // cut off before the program told anything: the device may be half-written
        Failed,       // the program told a failure
        Unconfirmed,  // told done (or left to the device), and the device's version not read back
        Returned,     // the device came back and told versionBack: settle with it
    };

    QString deviceName;
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint16 usagePage = 0;
    quint16 usage = 0;
    QString packagePath;
    QString packageMd5;  // lower-case hex
    QDateTime time;
    // Which unit, what it ran and what it should run, and its history row (0: none),
    // so that a later process can settle the flash without the history.
    QString serial;
    QString versionBefore;
    QString versionExpected;  // empty for a local file
    qint64 historyId = 0;
    // The end as it was seen, each with its time.
    ProgramSaid programSaid = ProgramSaid::Nothing;
    QDateTime programSaidTime;
    bool deviceLeft = false;
    QDateTime deviceLeftTime;
    bool deviceBack = false;
    QString versionBack;

    // The one place where a later process decides how this flash ended; whatever else is
    // kept of a flash (the flashing program's own log and exit code) is weighed here.
    SeenEnd seenEnd() const;
    // A front end that died before the program told anything could not write it down; the
    // runner's log of this flash (the same device and package, begun after this record)
    // still holds what the program told. Fills programSaid from it and returns true when
    // the record said nothing and the log tells more; a log of another flash, or one whose
    // program has not ended, changes nothing.
    bool takeEndFromLog(const QString &logPath);
    // "done", "failed", "finishes-alone"; empty for Nothing.
    static QString programSaidName(ProgramSaid said);

    // The package's digest as it was proven, not read again.
    static FlashRecord forFlash(const SupportedDevice &device, const VerifiedPackage &package);

    static QString defaultPath();
    // Replaces the file whole; false when it could not be written.
    bool write(const QString &path) const;
    // False, and the record untouched, when the file is missing or is no record.
    static bool read(const QString &path, FlashRecord &record);
    static bool parse(const QByteArray &contents, FlashRecord &record);
    static bool remove(const QString &path);

    bool isFor(const SupportedDevice &device) const;
    // The same flash: a record read again is not one another flash wrote meanwhile.
    // The time is kept to the second.
    bool sameFlash(const FlashRecord &other) const
    {
        return time.toSecsSinceEpoch() == other.time.toSecsSinceEpoch() && packagePath == other.packagePath;
    }
    // The package is still where it was and is the one that was being flashed.
    bool packageMatches() const;

    // Empty when the file cannot be read.
    static QString fileMd5(const QString &path);
};
