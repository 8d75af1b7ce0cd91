#pragma once

#include <QObject>
#include <functional>

namespace kivo {

// Turns SIGTERM and SIGINT into a call of pHandler on the thread that runs the Qt event loop.
// Call it after anything that installs its own handlers for these signals (the database client does).
void HandleStopSignals(QObject* pContext, std::function<void()> pHandler);

} // namespace kivo
