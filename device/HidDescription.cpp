/*
 * Formats the four numbers as the key.
 */
#include "device/HidDescription.h"

QString HidDescription::key() const
{
    return QString::asprintf("%04X_%04X_%04X_%04X", vendorId, productId, usagePage, usage);
}
