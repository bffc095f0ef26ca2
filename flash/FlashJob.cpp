/*
 * Builds the two jobs a device's flashing program is started for, a flash and a version query,
 * from the device's tool path and four hexadecimal numbers. It also screens package file names and
 * renders a job as text for the log. Both factories take the numbers from deviceNumbers, so their
 * order is the same in each job.
 */
#include "flash/FlashJob.h"

#include <algorithm>

namespace FlashCommandLine {

QStringList deviceNumbers(const SupportedDevice &device)
{
    // QString::number with base 16 gives lower case with no prefix or padding: a vendorId of
    // 0x32bb becomes "32bb" and a usage of 3 becomes "3".
    return {QString::number(device.vendorId, 16), QString::number(device.productId, 16),
            QString::number(device.usage, 16), QString::number(device.usagePage, 16)};
}

} // namespace FlashCommandLine

FlashJob FlashJob::flash(const SupportedDevice &device, int row, const QString &package)
{
    FlashJob job;
    job.program = device.toolPath;
    // The package comes first, then the four numbers, for example ["fw.bin", "32bb", "4", "3",
    // "ff32"].
    job.arguments = QStringList{package} + FlashCommandLine::deviceNumbers(device);
    job.package = package;
    job.deviceRow = row;
    job.deviceName = device.name;
    return job;
}

FlashJob FlashJob::versionQuery(const SupportedDevice &device, int row)
{
    FlashJob job;
    job.program = device.toolPath;
    // The version query leaves package and deviceName empty.
    job.arguments = QStringList{QStringLiteral("version")} + FlashCommandLine::deviceNumbers(device);
    job.deviceRow = row;
    return job;
}

bool FlashJob::isSafePackageName(const QString &fileName)
{
    // An empty name passes, since none_of over no characters is true.
    return std::none_of(fileName.cbegin(), fileName.cend(), [](QChar c) {
        return c == QLatin1Char('"') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control;
    });
}

QString FlashJob::rendering() const
{
    QStringList parts;
    for (const QString &part : QStringList{program} + arguments) {
        // An empty part counts as not plain, so it is rendered as "".
        const bool plain = !part.isEmpty() && std::none_of(part.cbegin(), part.cend(), [](QChar c) {
            return c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('\\')
                || c.category() == QChar::Other_Control;
        });
        if (plain) {
            parts << part;
            continue;
        }
        QString quoted = part;
        // Backslashes are doubled before quotes are escaped. In the other order, the backslash
        // added before each quote would be doubled too. For example, a"b\c renders as "a\"b\\c".
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        parts << QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    return parts.join(QLatin1Char(' '));
}
