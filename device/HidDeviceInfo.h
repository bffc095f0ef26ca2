#pragma once

#include <QString>

// Identity texts of one enumerated HID interface; its numbers are its HidDescription.
struct HidDeviceInfo
{
    QString path;
    QString manufacturer;
    QString serialNumber;
    QString product;
};
