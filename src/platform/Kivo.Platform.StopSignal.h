#pragma once

#include <QObject>
#include <functional>

namespace kivo {

// Records a request to end the program (SIGTERM, SIGINT, the database client's shutdown). Safe in a signal
// handler and on any thread; waits on the network notice it and end early.
void RequestStop();
// True once a stop was requested; it stays requested for the rest of the process.
bool StopRequested();

// Calls pHandler on pContext's thread, from whatever event loop runs there (a dialog's too), after every stop
// request; a request made before this call is handed on at once. One handler per process.
void OnStopRequest(QObject* pContext, std::function<void()> pHandler);

// Turns SIGTERM and SIGINT into RequestStop. Call it after anything that installs its own handlers for these
// signals (the database client does).
void CatchStopSignals();

} // namespace kivo
