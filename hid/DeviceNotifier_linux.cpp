/*
 * Watches udev for hidraw and usb events through a netlink monitor and turns each add or remove
 * into deviceChanged(). registerWindow sets up the context, the filtered monitor and a socket
 * notifier once. Each time the socket is readable, one event is received, its path, node and
 * serial are filled in, and the device is released. Serials are remembered by sysfs path at
 * arrival, because sysfs no longer has them at removal.
 */
#include "hid/DeviceNotifier.h"

#include <libudev.h>

#include <QByteArray>
#include <QDebug>
#include <QHash>
#include <QSocketNotifier>

namespace {

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// The USB serial number of a device or of the USB device above it. Read from sysfs, so
// only while the device is there: a removal takes the one its arrival told.
QString serialOf(udev_device *device)
{
    // The parent lookup starts above the device, so a device that is itself a usb_device falls
    // back to itself on the next line.
    udev_device *usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (!usb && text(udev_device_get_devtype(device)) == QLatin1String("usb_device"))
        usb = device;
    return usb ? text(udev_device_get_sysattr_value(usb, "serial")).trimmed() : QString();
}

} // namespace

struct DeviceNotifier::Private
{
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    QSocketNotifier *notifier = nullptr;
    // Serial numbers by sysfs path, as their arrivals told them.
    QHash<QString, QString> serials;
};

DeviceNotifier::DeviceNotifier(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

DeviceNotifier::~DeviceNotifier()
{
    // The notifier goes before the monitor, so its socket is no longer watched once the monitor is
    // released; the context goes last.
    delete d->notifier;
    if (d->monitor)
        udev_monitor_unref(d->monitor);
    if (d->context)
        udev_unref(d->context);
    delete d;
}

void DeviceNotifier::registerWindow(quintptr nativeWindow)
{
    Q_UNUSED(nativeWindow)
    if (d->monitor)
        return;
    d->context = udev_new();
    if (!d->context) {
        qCritical() << "注册失败";
        return;
    }
    d->monitor = udev_monitor_new_from_netlink(d->context, "udev");
    // Both filters must be in place before receiving is enabled; any failure leaves no notifier,
    // so no events arrive.
    if (!d->monitor
        || udev_monitor_filter_add_match_subsystem_devtype(d->monitor, "hidraw", nullptr) < 0
        || udev_monitor_filter_add_match_subsystem_devtype(d->monitor, "usb", nullptr) < 0
        || udev_monitor_enable_receiving(d->monitor) < 0) {
        qCritical() << "注册失败";
        return;
    }
    qDebug() << "注册成功";
    d->notifier = new QSocketNotifier(udev_monitor_get_fd(d->monitor), QSocketNotifier::Read);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        udev_device *device = udev_monitor_receive_device(d->monitor);
        if (!device)
            return;
        const QByteArray action = udev_device_get_action(device);
        DeviceChange change;
        change.sysPath = text(udev_device_get_syspath(device));
        change.node = text(udev_device_get_devnode(device));
        if (action == "add") {
            change.action = DeviceChange::Action::Added;
            change.serial = serialOf(device);
            if (!change.serial.isEmpty())
                d->serials.insert(change.sysPath, change.serial);
        } else if (action == "remove") {
            change.action = DeviceChange::Action::Removed;
            // take() also drops the entry, so a device added again at the same path starts fresh.
            // A device added without a serial yields an empty one here.
            change.serial = d->serials.take(change.sysPath);
        }
        // The device's strings were already copied into QStrings, so it can be released before
        // emitting.
        udev_device_unref(device);
        if (change.action != DeviceChange::Action::Unknown)
            emit deviceChanged(change);
    });
}

bool DeviceNotifier::isDeviceChange(void *nativeMessage)
{
    Q_UNUSED(nativeMessage)
    return false;
}
