#pragma once

#include "device/SupportedDevice.h"
#include "hid/UsbHidClass.h"

#include <QMap>

typedef struct hid_device_ hid_device;

// The device layer of the main window: the supported devices among the connected
// interfaces, and the commands sent to them. A row whose version only its flashing
// program can tell gets none here: its owner asks that program.
class UpgradeClass : public UsbHidClass
{
public:
    UpgradeClass() = default;

    // Entries for the device list: at most one device, or the no-device text.
    QStringList listSupportedDevices();
    QString getToolPath(const QString &text, QString &name);
    SupportedDevice getSupportedDevice(const QString &text);
    QString getDefaultVersion(const QString &text);
    QString getFirmwareVersion(const QString &text, QString &name);

    static int sendHidCommand(hid_device *device, unsigned char reportId, quint32 parameter,
                              const unsigned char *payload, int payloadLength);
    QString readDeviceName(SupportedDevice row);
    QString readFirmwareVersion(SupportedDevice row);
    // False when the device could not be opened or did not take the report.
    bool rebootDevice(QString text);
    // The device at this HID path (one of several units of a model, say).
    bool rebootAt(const QString &path);

    QMap<QString, SupportedDevice> m_deviceByName;
    // Why the last open of a device failed: errno as hid_open_path left it, 0 when it opened.
    int lastOpenError() const { return m_openError; }
    // hidapi's words for the last report a device did not take, empty when it took it.
    QString lastReportError() const { return m_reportError; }

private:
    hid_device *open(const QString &path);
    int m_openError = 0;
    QString m_reportError;
    QString readItem(const SupportedDevice &row, unsigned char item);
};
