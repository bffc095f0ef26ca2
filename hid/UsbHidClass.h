#pragma once

#include "device/HidDeviceInfo.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

struct hid_device_info;

// Snapshot of the connected HID interfaces: display texts, one record per device key
// and per description (all four numbers), and whether two interfaces share all four
// numbers of a supported device: the flashing program is told those four only, and
// could not tell the two apart. Other collections of a device (another usage on the
// same page) neither hide a duplicate nor make one.
class UsbHidClass
{
public:
    UsbHidClass();
    virtual ~UsbHidClass() = default;

    bool deviceInfoToList(const hid_device_info *head, QStringList &texts);
    bool enumerateDevices();
    // The interface with exactly these four numbers: its display text (empty when none
    // is connected), and its record in info.
    QString getDeviceInfo(quint16 vendorId, quint16 productId, quint16 usagePage, quint16 usage,
                          HidDeviceInfo &info) const;

    static QString deviceKey(quint16 vendorId, quint16 productId, quint16 usagePage);
    static QString displayText(const QString &product, quint16 vendorId, quint16 productId,
                               quint16 usagePage, quint16 usage);
    // The device name is what the display text shows before its first "(".
    static QString deviceName(const QString &displayText);

    QStringList m_deviceTexts;
    QMap<QString, QString> m_textByKey;
    QMap<QString, HidDeviceInfo> m_infoByKey;
    // By HidDescription::key(): what a supported row is found by.
    QMap<QString, QString> m_textByDescription;
    QMap<QString, HidDeviceInfo> m_infoByDescription;
    bool m_duplicateFound = false;

    // Every interface with the four numbers of a supported row, units of one model
    // included, in the order of the table's rows.
    struct SupportedInterface
    {
        int row = -1;
        QString text;
        HidDeviceInfo info;
    };
    QVector<SupportedInterface> m_supportedInterfaces;

private:
    Q_DISABLE_COPY(UsbHidClass)
};
