#include "platform/Kivo.Platform.StopSignal.h"

#include <atomic>

namespace kivo {

namespace {

std::atomic<bool> gStopRequested{false};

} // namespace

void RequestStop()
{
    gStopRequested = true;
}

bool StopRequested()
{
    return gStopRequested;
}

// Windows ends a desk through its main window's close message; there are no signals to translate.
void OnStopRequest(QObject*, std::function<void()>) {}

void CatchStopSignals() {}

} // namespace kivo
