/*
 * Builds the supported-device table once, as a function-local static, on its first call, and
 * answers lookups into it: rows by their four HID numbers, programs by name and path. Each row's
 * toolPath is flashProgramPath with the platform's suffix from ProgramFolder::executableName.
 * flashProgramAt reverses that mapping.
 */
#include "device/SupportedDevice.h"

#include "settings/ProgramFolder.h"

const QVector<SupportedDevice> &supportedDeviceTable()
{
    static const QVector<SupportedDevice> table = [] {
        const auto row = [](FlashProgram program, VersionSource versionSource, quint16 vid, quint16 pid,
                            quint16 page, quint16 usage, const char *version) {
            SupportedDevice device;
            device.toolPath = ProgramFolder::executableName(flashProgramPath(program));
            device.vendorId = vid;
            device.productId = pid;
            device.usagePage = page;
            device.usage = usage;
            device.defaultVersion = QString::fromLatin1(version);
            device.program = program;
            device.versionSource = versionSource;
            return device;
        };
        const FlashProgram tovrek = FlashProgram::Tovrek;
        const FlashProgram veld = FlashProgram::Veld;
        const VersionSource hid = VersionSource::HidReports;
        const VersionSource query = VersionSource::ProgramQuery;
        // Row indices are what DeviceIdentity::row stores, and supportedRowOf returns the first
        // match. Reordering or inserting rows therefore changes which device an index means.
        return QVector<SupportedDevice>{
            row(tovrek, hid, 0x32BB, 0x0004, 0xFF32, 0x0003, "1.00"),
            row(veld, query, 0x0A12, 0x4007, 0xFF00, 0x0001, "0.02"),
            row(veld, query, 0x0A12, 0x1243, 0xFF00, 0x0001, "1.00"),
            row(veld, query, 0x32BB, 0x0082, 0xFF00, 0x0001, "1.00"),
            row(veld, query, 0x0A12, 0x1243, 0x000C, 0x0001, "1.00"),
        };
    }();
    return table;
}

int supportedRowOf(const HidDescription &description)
{
    const QVector<SupportedDevice> &table = supportedDeviceTable();
    // This is a linear scan needing all four numbers equal. The same vendor and product under
    // another usage page is a different row, or -1.
    for (int row = 0; row < table.size(); ++row) {
        if (table.at(row).description() == description)
            return row;
    }
    return -1;
}

QString flashProgramName(FlashProgram program)
{
    switch (program) {
    case FlashProgram::Tovrek:
        return QStringLiteral("tovrek");
    case FlashProgram::Veld:
        return QStringLiteral("VELD");
    }
    // This is reached only for a value outside the enum, which gets an empty name.
    return QString();
}

QString flashProgramPath(FlashProgram program)
{
    const QString name = flashProgramName(program);
    // For example, Veld gives "VELD/VELD", always with a forward slash.
    return name + QLatin1Char('/') + name;
}

std::optional<FlashProgram> flashProgramAt(const QString &toolPath)
{
    // "tovrek/tovrek.EXE" loses its suffix and matches Tovrek. The path comparison itself is
    // case-sensitive, and backslashes never match.
    const QString base =
        toolPath.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) ? toolPath.chopped(4) : toolPath;
    for (FlashProgram program : {FlashProgram::Tovrek, FlashProgram::Veld}) {
        if (base == flashProgramPath(program))
            return program;
    }
    return std::nullopt;
}
