#pragma once

#include <QString>

// The four numbers of a HID collection: what a flashing program is told of its device,
// so two collections that share them cannot be told apart by it.
struct HidDescription
{
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint16 usagePage = 0;
    quint16 usage = 0;

    // "32BB_0004_FF32_0003": all four numbers, four upper-case hex digits each.
    QString key() const;

    bool operator==(const HidDescription &other) const
    {
        return vendorId == other.vendorId && productId == other.productId && usagePage == other.usagePage
               && usage == other.usage;
    }
    bool operator!=(const HidDescription &other) const { return !(*this == other); }
};
