/*
 * Gives a found device its model name and its table row, filled in with the interface it was found
 * at.
 */
#include "device/DeviceIdentity.h"

#include "device/DeviceModel.h"

QString DeviceIdentity::model() const
{
    return modelOfName(name);
}

SupportedDevice DeviceIdentity::supportedDevice() const
{
    const QVector<SupportedDevice> &table = supportedDeviceTable();
    // Any row outside the table, -1 included, yields a default SupportedDevice.
    if (row < 0 || row >= table.size())
        return SupportedDevice();
    SupportedDevice device = table.at(row);
    device.hidInfo = hidInfo;
    device.name = name;
    return device;
}

bool DeviceIdentity::operator==(const DeviceIdentity &other) const
{
    // The name, manufacturer and product are left out of the comparison.
    return row == other.row && text == other.text && hidInfo.path == other.hidInfo.path
        && hidInfo.serialNumber == other.hidInfo.serialNumber;
}
