#include "flash/MachineLock.h"

#include <QCryptographicHash>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// A named mutex in the global namespace, open to every user's session. Windows cannot
// hand its ownership to the flashing program, so there the lock lasts as long as the
// front end.

namespace {

QString mutexName(const QString &path)
{
    const QByteArray digest = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("Global\\kestrelup-flash-") + QString::fromLatin1(digest);
}

QString windowsError(DWORD error)
{
    return QStringLiteral("Windows error %1").arg(error);
}

HANDLE openMutex(const QString &path, QString &reason)
{
    const std::wstring name = mutexName(path).toStdWString();
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    // No access list: any user may take it.
    SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    HANDLE mutex = CreateMutexW(&attributes, FALSE, name.c_str());
    if (!mutex && GetLastError() == ERROR_ACCESS_DENIED)
        mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
    if (!mutex)
        reason = QStringLiteral("cannot open the flash lock %1: %2").arg(mutexName(path), windowsError(GetLastError()));
    return mutex;
}

MachineLock::Result tryLock(const QString &path, HANDLE &mutex)
{
    QString reason;
    mutex = openMutex(path, reason);
    if (!mutex)
        return MachineLock::Result::failed(reason);
    const DWORD waited = WaitForSingleObject(mutex, 0);
    // An abandoned mutex belonged to a process that died: it is ours now.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        return {MachineLock::Result::Kind::Taken, QString()};
    const DWORD error = GetLastError();
    CloseHandle(mutex);
    mutex = nullptr;
    if (waited == WAIT_TIMEOUT)
        return {MachineLock::Result::Kind::HeldElsewhere, QString()};
    return MachineLock::Result::failed(QStringLiteral("cannot lock %1: %2").arg(mutexName(path), windowsError(error)));
}

} // namespace

QString MachineLock::defaultPath()
{
    const QString chosen = qEnvironmentVariable("KESTRELUP_FLASH_LOCK");
    return chosen.isEmpty() ? QStringLiteral("kestrelup-flash") : chosen;
}

MachineLock::MachineLock(const QString &path)
    : m_path(path)
{
}

MachineLock::~MachineLock()
{
    release();
}

// A mutex tells no more than held or not: a read is held as a flash is.
MachineLock::Result MachineLock::take(Use)
{
    if (isHeld())
        return {Result::Kind::Taken, QString()};
    HANDLE mutex = nullptr;
    const Result result = tryLock(m_path, mutex);
    m_handle = mutex ? reinterpret_cast<long long>(mutex) : -1;
    return result;
}

void MachineLock::release()
{
    if (m_handle == -1)
        return;
    HANDLE mutex = reinterpret_cast<HANDLE>(m_handle);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    m_handle = -1;
}

bool MachineLock::isHeld() const
{
    return m_handle != -1;
}

MachineLock::Result MachineLock::probe() const
{
    if (isHeld())
        return {Result::Kind::Taken, QString()};
    HANDLE mutex = nullptr;
    const Result result = tryLock(m_path, mutex);
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    return result;
}

int MachineLock::inheritableDescriptor() const
{
    return -1;
}
