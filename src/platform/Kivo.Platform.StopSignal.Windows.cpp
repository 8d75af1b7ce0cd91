#include "platform/Kivo.Platform.StopSignal.h"

namespace kivo {

// Windows ends a desk through its main window's close message; nothing to translate.
void HandleStopSignals(QObject*, std::function<void()>) {}

} // namespace kivo
