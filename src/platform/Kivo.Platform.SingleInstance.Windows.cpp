#include "platform/Kivo.Platform.SingleInstance.h"

#include <windows.h>

namespace kivo {

bool AcquireSingleInstance(const QString& pName)
{
    // Local namespace, not initially owned; an abandoned mutex counts as acquired.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(pName.utf16()));
    if (mutex == nullptr) {
        return false;
    }
    const DWORD result = WaitForSingleObject(mutex, 0);
    return result != WAIT_TIMEOUT;
}

} // namespace kivo
