#pragma once

#include <QString>

namespace kivo {

// Takes the current user's single-instance lock of the given name without waiting. False only when a
// live process of the same user holds it; a lock left by a process that died, another account's files
// and a lock that cannot be made at all never keep the program from starting. The lock is held until
// the process ends; the operating system releases it then, also on a crash.
bool AcquireSingleInstance(const QString& pName);

// Where the current user's lock of that name lives: a file in a folder only that user can write to
// (the Windows version names its session's mutex). Empty when no such folder can be had.
QString SingleInstanceLockPath(const QString& pName);

} // namespace kivo
