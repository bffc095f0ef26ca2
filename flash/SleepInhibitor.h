#pragma once

#include <QString>

// Holds the machine awake (no suspend, no shutdown) while a flash runs, through logind's
// inhibitor lock on the system bus. The lock is a descriptor: the flashing program
// inherits it like the flash lock, so it lasts as long as the flash even when the front
// end dies. Without a system bus or logind there is nothing to hold; the flash runs anyway.
class SleepInhibitor
{
public:
    SleepInhibitor() = default;
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor &) = delete;
    SleepInhibitor &operator=(const SleepInhibitor &) = delete;

    // True when held; otherwise problem() tells why not.
    bool take(const QString &why);
    void release();
    bool isHeld() const { return m_fd >= 0; }
    QString problem() const { return m_problem; }
    int descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    QString m_problem;
};
