#pragma once

#include "device/HidDescription.h"
#include "device/HidDeviceInfo.h"

#include <QString>
#include <QVector>

#include <optional>

// The maker's two flashing programs, each in a folder of its name beside the tool.
enum class FlashProgram { Tovrek, Veld };

// Where a device's firmware version is read: from the device over HID feature reports,
// or by asking its flashing program (which talks to the device its own way).
enum class VersionSource { HidReports, ProgramQuery };

// One supported device: how it is recognised, which program flashes it and where its
// version comes from.
struct SupportedDevice
{
    QString toolPath;  // relative to the program folder, with the platform's suffix
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint16 usagePage = 0;
    quint16 usage = 0;
    QString defaultVersion;  // told to the release server when the version cannot be read
    HidDeviceInfo hidInfo;
    QString name;
    FlashProgram program = FlashProgram::Tovrek;
    VersionSource versionSource = VersionSource::HidReports;

    HidDescription description() const { return {vendorId, productId, usagePage, usage}; }
};

// The fixed table, in matching order; built on first use. A model is one row.
const QVector<SupportedDevice> &supportedDeviceTable();
// The index of the row with exactly these four numbers; -1 when none has them.
int supportedRowOf(const HidDescription &description);

// "tovrek", "VELD": the program's name, which its folder bears too.
QString flashProgramName(FlashProgram program);
// "tovrek/tovrek": where the program lies in the program folder, without a suffix.
QString flashProgramPath(FlashProgram program);
// The program at this path of the program folder (with or without ".exe"); nullopt
// for any other path.
std::optional<FlashProgram> flashProgramAt(const QString &toolPath);
