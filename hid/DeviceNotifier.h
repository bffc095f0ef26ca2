#pragma once

#include "device/DeviceChange.h"

#include <QObject>

// Tells when USB or HID devices arrive or leave. On Windows the window registers for
// device-change broadcasts and hands each native message to isDeviceChange(); elsewhere
// the notifier watches udev's events itself and emits deviceChanged() with what changed.
class DeviceNotifier : public QObject
{
    Q_OBJECT

public:
    explicit DeviceNotifier(QObject *parent = nullptr);
    ~DeviceNotifier() override;

    // On Windows the native handle of the window that receives the broadcasts; elsewhere
    // it is not used (0), so the library needs neither Gui nor Widgets.
    void registerWindow(quintptr nativeWindow);
    // True for an arrival or removal message; logs what the broadcast says.
    static bool isDeviceChange(void *nativeMessage);

signals:
    // An arrival or removal of a USB device or a hidraw node: its action, sysfs path, node
    // and serial number (a removal carries the serial its arrival told, where it was seen).
    void deviceChanged(const DeviceChange &change = DeviceChange());

private:
    Q_DISABLE_COPY(DeviceNotifier)
    struct Private;
    Private *d = nullptr;
};
