#pragma once

#include "device/DeviceIdentity.h"
#include "session/FlowEnd.h"

#include <QString>
#include <QVector>

// What a front end presents for the upgrade session: the window, or the console
// program. Boxes and questions are modal: while one is open the session goes on taking
// events (devices, answers, the flashing program's output).
class SessionView
{
public:
    virtual ~SessionView() = default;

    enum class Box { Critical, Information };

    // The devices to list; none listed is told by an entry that carries no device,
    // except after duplicates, when the list stays empty.
    virtual void showDevices(const QVector<DeviceIdentity> &devices, bool duplicate) = 0;
    // Progress entries repeat what the progress bar tells; a terminal leaves them out.
    // Green tells a flash proven by the version the device reports after it. A notice is
    // plain, and shown by every front end whatever it runs (an earlier flash not yet
    // confirmed, and its settling).
    enum class Entry { Plain, Red, Progress, Green, Notice };
    virtual void showEntry(const QString &text, Entry kind) = 0;
    virtual void showBox(Box kind, const QString &text) = 0;
    // The own yes/no question (Confirm / Cancel).
    virtual bool askYesNo(const QString &text) = 0;
    // The standard Yes / No question.
    virtual bool askQuestion(const QString &text) = 0;
    // Busy exactly while a flash runs, here (its wait for the device's return included)
    // or elsewhere on the machine: the controls that address a device are off.
    virtual void setBusy(bool busy) = 0;
    virtual void showProgress(int percent) = 0;
    // The .bin to flash onto the selected device; empty when none was chosen.
    virtual QString chooseFirmwareFile() = 0;
    // A flow ended: told once per flow, before the entry and box that show its end.
    virtual void flowEnded(const FlowEnd &end) = 0;
};
