#pragma once

#include "app/MainWindow.h"
#include "session/HardwarePorts.h"

// The window on the hardware ports (the device simulator or the bench), as main makes it.
class TestWindowPorts
{
protected:
    HardwarePorts m_hardware;
};

class TestWindow : private TestWindowPorts, public MainWindow
{
public:
    explicit TestWindow(QWidget *parent = nullptr)
        : MainWindow(m_hardware, parent)
    {
    }
    HardwarePorts &ports() { return m_hardware; }
    UpgradeClass &upgrade() { return m_hardware.upgrade(); }
};
