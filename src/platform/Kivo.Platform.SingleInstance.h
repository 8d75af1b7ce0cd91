#pragma once

#include <QString>

namespace kivo {

// Takes the machine-wide single-instance lock of the given name without waiting. True when this
// process now holds it (also when a previous holder died); false when another live process does.
// The lock is held until the process ends; the operating system releases it then, also on a crash.
bool AcquireSingleInstance(const QString& pName);

} // namespace kivo
