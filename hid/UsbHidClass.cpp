/*
 * Builds and keeps the snapshot of connected HID interfaces that UsbHidClass serves. The
 * constructor initialises hidapi and enumerates once, and enumerateDevices asks hidapi for its
 * linked list, hands it to deviceInfoToList and frees it. deviceInfoToList clears every map and
 * rebuilds them, so each call replaces the previous snapshot rather than adding to it. While
 * walking, it collects the interfaces that match a supported row, sorted by row, and sets the
 * duplicate flag when two interfaces share all four numbers of such a row. getDeviceInfo then
 * answers lookups from the maps that walk filled.
 */
#include "hid/UsbHidClass.h"

#include "device/SupportedDevice.h"

#include <hidapi.h>

#include <QDebug>

#include <algorithm>

namespace {

// hidapi may leave any of its strings null, and a null pointer gives a null QString instead of
// being read.
QString fromWide(const wchar_t *text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

} // namespace

UsbHidClass::UsbHidClass()
{
    // A failed init is only logged; enumeration is still attempted and then finds whatever hidapi
    // returns.
    if (hid_init() != 0)
        qDebug() << "hid init error";
    else
        qDebug() << "hid init success";
    enumerateDevices();
}

QString UsbHidClass::deviceKey(quint16 vendorId, quint16 productId, quint16 usagePage)
{
    // Example: vendor 0x1234, product 0x00AB, page 0xFF00 gives "1234_00AB_FF00"; usage is not
    // part of it, so collections differing only by usage share a key.
    return QString::asprintf("%04X_%04X_%04X", vendorId, productId, usagePage);
}

QString UsbHidClass::displayText(const QString &product, quint16 vendorId, quint16 productId,
                                 quint16 usagePage, quint16 usage)
{
    // Example: product "Pad" with 0x1234/0x00AB, page 0xFF00, usage 1 gives
    // "Pad(0x1234/0x00AB,0xFF00,0x0001)", and deviceName turns that back into "Pad".
    return QString::asprintf("%s(0x%04X/0x%04X,0x%04X,0x%04X)", product.toUtf8().constData(),
                             vendorId, productId, usagePage, usage);
}

QString UsbHidClass::deviceName(const QString &displayText)
{
    // A text with no "(" comes back whole, and a product name that itself holds "(" comes back cut
    // at that character.
    return displayText.section(QLatin1Char('('), 0, 0);
}

bool UsbHidClass::deviceInfoToList(const hid_device_info *head, QStringList &texts)
{
    // Every map and flag is reset first, so a second call cannot mix interfaces from two
    // snapshots.
    texts.clear();
    m_textByKey.clear();
    m_infoByKey.clear();
    m_textByDescription.clear();
    m_infoByDescription.clear();
    m_duplicateFound = false;
    m_supportedInterfaces.clear();

    for (const hid_device_info *node = head; node; node = node->next) {
        HidDeviceInfo info;
        info.path = QString::fromUtf8(node->path);
        info.manufacturer = fromWide(node->manufacturer_string);
        info.serialNumber = fromWide(node->serial_number);
        info.product = fromWide(node->product_string);

        const QString text = displayText(info.product, node->vendor_id, node->product_id,
                                         node->usage_page, node->usage);
        texts.append(text);

        const QString key = deviceKey(node->vendor_id, node->product_id, node->usage_page);
        // The first interface enumerated with a key wins; later ones with the same key appear only
        // in texts.
        if (!m_textByKey.contains(key)) {
            m_textByKey.insert(key, text);
            m_infoByKey.insert(key, info);
        }
        const HidDescription description{node->vendor_id, node->product_id, node->usage_page, node->usage};
        const QString descriptionKey = description.key();
        // A negative row is treated as no supported row.
        const int row = supportedRowOf(description);
        if (row >= 0)
            m_supportedInterfaces.append({row, text, info});
        if (!m_textByDescription.contains(descriptionKey)) {
            m_textByDescription.insert(descriptionKey, text);
            m_infoByDescription.insert(descriptionKey, info);
            // The first interface with a description cannot be a duplicate, so the twin check
            // below is skipped for it.
            continue;
        }
        // Of two interfaces with the four numbers a flash is started with, the flashing
        // program may write to either, whatever their names say. Twins that no row
        // flashes are left alone.
        if (row >= 0) {
            qDebug() << "Two devices with the numbers of a supported row:" << text;
            m_duplicateFound = true;
        }
    }
    // stable_sort keeps hidapi's enumeration order among several units of the same row.
    std::stable_sort(m_supportedInterfaces.begin(), m_supportedInterfaces.end(),
                     [](const SupportedInterface &a, const SupportedInterface &b) { return a.row < b.row; });
    qDebug() << "UsbHidClass::deviceInfoToList =" << m_textByKey;
    return m_duplicateFound;
}

bool UsbHidClass::enumerateDevices()
{
    // Zero for both vendor and product asks hidapi for every HID interface.
    hid_device_info *head = hid_enumerate(0, 0);
    deviceInfoToList(head, m_deviceTexts);
    // The list is freed only after the walk, which copies each string into a QString.
    hid_free_enumeration(head);
    return m_duplicateFound;
}

QString UsbHidClass::getDeviceInfo(quint16 vendorId, quint16 productId, quint16 usagePage,
                                   quint16 usage, HidDeviceInfo &info) const
{
    // All four numbers: a collection with another usage on the same page is another
    // interface, and a flash would not reach it.
    const QString key = HidDescription{vendorId, productId, usagePage, usage}.key();
    // A description not in the maps gives a default-constructed record and an empty text.
    info = m_infoByDescription.value(key);
    return m_textByDescription.value(key);
}
