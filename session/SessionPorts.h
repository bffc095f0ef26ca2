#pragma once

#include "session/DevicePort.h"
#include "session/FlashPort.h"
#include "session/HistoryPort.h"
#include "session/ReadinessPort.h"
#include "session/RecordPort.h"
#include "session/ReleasePort.h"
#include "session/SessionEvents.h"

// What the upgrade session needs from the world, one role each: the devices, the release
// server, the flashing program, the record that outlives a run, the history, and whether
// the machine and the device are ready for a flash. Each
// answer that takes time comes back later through SessionEvents. The program uses
// HardwarePorts; the session's tests use fakes.
class SessionPorts : public DevicePort,
                     public ReleasePort,
                     public FlashPort,
                     public RecordPort,
                     public HistoryPort,
                     public ReadinessPort
{
public:
    ~SessionPorts() override = default;

    // The session registers itself as it is made and leaves as it goes; answers that
    // come while no one listens are dropped.
    void setListener(SessionEvents *events) { m_events = events; }

protected:
    SessionEvents *m_events = nullptr;
};
