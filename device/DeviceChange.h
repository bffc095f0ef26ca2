#pragma once

#include <QMetaType>
#include <QString>

// One arrival or removal as the system told it. Linux gives the next free hidraw node to
// the next arrival, so a device back within a moment may sit on its old node: only the
// removal itself tells that it left.
struct DeviceChange
{
    enum class Action {
        Unknown,  // something changed, not said what (Windows' broadcasts, a timer)
        Added,
        Removed,
    };
    Action action = Action::Unknown;
    QString sysPath;  // the device's sysfs path
    QString node;     // its device node (/dev/hidrawN), empty where it has none
    QString serial;   // the USB serial number as last known, empty where unknown
};

Q_DECLARE_METATYPE(DeviceChange)
