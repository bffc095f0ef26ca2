#pragma once

#include <QString>

// The one flash lock of the machine, whoever runs the tool (root or any user, window or
// console). It lives in a file outside every user's folder and is held by an open
// descriptor: the flashing program inherits it, so the lock lasts as long as the front
// end or the program, whichever lives longer, and a dead process never holds it.
class MachineLock
{
public:
    struct Result
    {
        enum class Kind { Taken, HeldElsewhere, Failed };
        Kind kind = Kind::Failed;
        QString reason;  // why it could not be taken (Failed)
        // HeldElsewhere by a read (a version query, a reboot): it lets go within moments.
        bool byRead = false;

        bool taken() const { return kind == Kind::Taken; }
        static Result failed(const QString &why) { return {Kind::Failed, why}; }
    };

    // KESTRELUP_FLASH_LOCK when set (tests keep theirs apart); otherwise the machine's
    // lock folder, or the system's temporary folder where there is none.
    static QString defaultPath();

    explicit MachineLock(const QString &path = defaultPath());
    ~MachineLock();
    MachineLock(const MachineLock &) = delete;
    MachineLock &operator=(const MachineLock &) = delete;

    // A read holds the lock for moments, and says so: a flash asked for meanwhile may
    // wait for it, where it is refused at once for another flash.
    enum class Use { Flash, Read };

    QString path() const { return m_path; }
    // Taken, or already held by this object.
    Result take(Use use = Use::Flash);
    // Lets go of this process's hold; a flashing program that inherited it keeps it.
    void release();
    bool isHeld() const;
    // Looks without keeping it: Taken means nobody holds it now. A lock this object
    // holds is not "elsewhere". A missing file is not made.
    Result probe() const;
    // The descriptor a flashing program keeps open across exec; -1 when not held or
    // where the platform cannot hand a lock to a child.
    int inheritableDescriptor() const;

private:
    QString m_path;
    long long m_handle = -1;
};
