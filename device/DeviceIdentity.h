#pragma once

#include "device/HidDeviceInfo.h"
#include "device/SupportedDevice.h"

#include <QMetaType>
#include <QString>

// The device a flow works on: which row of the supported-device table serves it, the
// HID interface it was found at, and the names it showed. Flows compare identities,
// never the texts of a list.
struct DeviceIdentity
{
    int row = -1;  // index into supportedDeviceTable(); -1 is no device
    HidDeviceInfo hidInfo;
    QString text;  // the display text, as listed
    QString name;  // the display text before its first "("

    bool isValid() const { return row >= 0; }
    // The device name without the maker's prefixes: what a package's file name shows.
    QString model() const;
    // The table row with this device's interface and name filled in.
    SupportedDevice supportedDevice() const;

    bool operator==(const DeviceIdentity &other) const;
    bool operator!=(const DeviceIdentity &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(DeviceIdentity)
