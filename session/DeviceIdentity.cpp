/*
 * Derives the model by removing maker prefixes from the name and builds the supported-device row
 * from the table, carrying this unit's HID info and name.
 */
#include "session/DeviceIdentity.h"

QString DeviceIdentity::model() const
{
    QString model = name;
    model.remove(QStringLiteral("Norvo "));
    model.remove(QStringLiteral("VORURODIRORI "));
    return model;
}

SupportedDevice DeviceIdentity::supportedDevice() const
{
    const QVector<SupportedDevice> &table = supportedDeviceTable();
    // A row outside the table yields a default SupportedDevice.
    if (row < 0 || row >= table.size())
        return SupportedDevice();
    SupportedDevice device = table.at(row);
    device.hidInfo = hidInfo;
    device.name = name;
    return device;
}

bool DeviceIdentity::operator==(const DeviceIdentity &other) const
{
    return row == other.row && text == other.text && hidInfo.path == other.hidInfo.path
        && hidInfo.serialNumber == other.hidInfo.serialNumber;
}
