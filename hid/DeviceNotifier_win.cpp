/*
 * Asks Windows to send a window device-change broadcasts and picks out the ones that matter.
 * registerWindow registers the window for each interface class in the table. The window's
 * native-event handler passes every message to isDeviceChange(), which accepts arrivals and
 * completed removals and logs what they carry. Private holds nothing here, and this code never
 * emits deviceChanged().
 */
#include "hid/DeviceNotifier.h"

#include <windows.h>
#include <dbt.h>

#include <QDebug>
#include <QString>

namespace {

// Device-interface classes whose arrival or removal refreshes the device list.
const GUID kInterfaceClasses[] = {
    {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}}, // USB device
    {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}}, // disk
    {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}}, // HID interface
    {0xAD498944, 0x762F, 0x11D0, {0x8D, 0xCB, 0x00, 0xC0, 0x4F, 0xC3, 0x35, 0x8C}}, // network adapter
    {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}}, // serial port
    {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}}, // ports class
    {0x97F76EF0, 0xF883, 0x11D0, {0xAF, 0x1F, 0x00, 0x00, 0xF8, 0x00, 0x84, 0x5C}}, // parallel port
    {0x811FC6A5, 0xF728, 0x11D0, {0xA5, 0x37, 0x00, 0x00, 0xF8, 0x75, 0x3E, 0xD1}}, // parallel class
};

QString interfaceName(const DEV_BROADCAST_DEVICEINTERFACE_W *record)
{
    const size_t header = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    // A record no longer than its header has no name.
    if (record->dbcc_size <= header)
        return QString();
    // With dbcc_size = header + 20, at most 10 two-byte wchar_t are read. The name ends at the
    // first null within that bound or at the bound, so an unterminated name is never read past the
    // record.
    const size_t maxChars = (record->dbcc_size - header) / sizeof(wchar_t);
    size_t length = 0;
    while (length < maxChars && record->dbcc_name[length] != L'\0')
        ++length;
    return QString::fromWCharArray(record->dbcc_name, static_cast<int>(length));
}

void logBroadcast(WPARAM event, const DEV_BROADCAST_HDR *header)
{
    if (!header)
        return;
    // Only arrival and remove-complete get here, so anything other than arrival is a removal.
    const bool arrival = event == DBT_DEVICEARRIVAL;
    if (header->dbch_devicetype == DBT_DEVTYP_VOLUME) {
        const auto *volume = reinterpret_cast<const DEV_BROADCAST_VOLUME *>(header);
        // A volume arrival is logged only with flags set, and a removal only with flags zero.
        if (arrival && volume->dbcv_flags != 0)
            qDebug() << "插入设备111111111111";
        else if (!arrival && volume->dbcv_flags == 0)
            qDebug() << "USB_Removed";
    } else if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        if (arrival) {
            const auto *record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(header);
            qDebug() << "插入设备(size)：" << interfaceName(record);
        } else {
            qDebug() << "USB_Removed111111111111";
        }
    }
}

} // namespace

struct DeviceNotifier::Private
{
};

DeviceNotifier::DeviceNotifier(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

DeviceNotifier::~DeviceNotifier()
{
    delete d;
}

void DeviceNotifier::registerWindow(quintptr nativeWindow)
{
    // Each class is registered on its own and logs its own result; one failure does not stop the
    // rest. The returned handles are not kept.
    for (const GUID &guid : kInterfaceClasses) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter;
        // Zeroed so the fields not set below, including the name, start empty.
        ZeroMemory(&filter, sizeof(filter));
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = guid;
        const HDEVNOTIFY handle = RegisterDeviceNotificationW(reinterpret_cast<HWND>(nativeWindow), &filter,
                                                              DEVICE_NOTIFY_WINDOW_HANDLE);
        if (handle)
            qDebug() << "注册成功";
        else
            qCritical() << "注册失败";
    }
}

bool DeviceNotifier::isDeviceChange(void *nativeMessage)
{
    const MSG *message = static_cast<const MSG *>(nativeMessage);
    // A null message or any other window message is not a device change.
    if (!message || message->message != WM_DEVICECHANGE)
        return false;
    if (message->wParam != DBT_DEVICEARRIVAL && message->wParam != DBT_DEVICEREMOVECOMPLETE)
        return false;
    // For these two events lParam points to a broadcast header; logBroadcast returns on null.
    logBroadcast(message->wParam, reinterpret_cast<const DEV_BROADCAST_HDR *>(message->lParam));
    return true;
}
