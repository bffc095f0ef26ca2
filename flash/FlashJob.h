#pragma once

#include "device/SupportedDevice.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

// One start of a flashing program, as a value: the program and the exact arguments it
// receives. Nothing here is ever joined into a command line and split again, so a
// package or program folder with blanks, quotes or backslashes reaches the program as
// it is.
struct FlashJob
{
    // A program of the program folder as the device table names it ("tovrek/tovrek"),
    // started as FlashLauncher finds it (natively or through wine); an absolute path is
    // started as it is.
    QString program;
    QStringList arguments;
    // The file flashed; empty for the version query.
    QString package;
    // The device's row in supportedDeviceTable(); -1 when the job serves no row.
    int deviceRow = -1;
    // The device's own name (the record's), for the flash log and whoever follows it.
    QString deviceName;

    // The package and the four numbers, in the order the programs take them.
    static FlashJob flash(const SupportedDevice &device, int row, const QString &package);
    // "version" and the four numbers.
    static FlashJob versionQuery(const SupportedDevice &device, int row);

    bool isValid() const { return !program.isEmpty(); }
    // A package's own file name may reach a flashing program: none with a double quote,
    // a backslash or a control character is taken (a Windows program reads its
    // arguments from one command line, where those would name another file).
    static bool isSafePackageName(const QString &fileName);
    // For the log only: each part quoted where it needs it. Never parsed.
    QString rendering() const;

    bool operator==(const FlashJob &other) const
    {
        return program == other.program && arguments == other.arguments && package == other.package
            && deviceRow == other.deviceRow && deviceName == other.deviceName;
    }
};

namespace FlashCommandLine {

// vid, pid, usage and usage page in bare lower-case hexadecimal ("32bb", "4", "3", "ff32").
QStringList deviceNumbers(const SupportedDevice &device);

} // namespace FlashCommandLine

Q_DECLARE_METATYPE(FlashJob)
