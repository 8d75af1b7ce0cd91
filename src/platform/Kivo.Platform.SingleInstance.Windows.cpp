#include "platform/Kivo.Platform.SingleInstance.h"

#include <windows.h>

namespace kivo {

QString SingleInstanceLockPath(const QString& pName)
{
    // The local object namespace is the user's session.
    return pName;
}

bool AcquireSingleInstance(const QString& pName)
{
    // Local namespace, not initially owned; an abandoned mutex counts as acquired.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(SingleInstanceLockPath(pName).utf16()));
    if (mutex == nullptr) {
        return true;
    }
    const DWORD result = WaitForSingleObject(mutex, 0);
    return result != WAIT_TIMEOUT;
}

} // namespace kivo
