#pragma once

#include <functional>

namespace kivo {

// Runs pWork on a thread of its own while this thread goes on processing its events (windows keep painting,
// timers and stop requests keep working), and returns when pWork has ended; an exception of pWork is raised
// here. pWork must bound its own time and must not touch widgets.
void RunWhileProcessingEvents(const std::function<void()>& pWork);

} // namespace kivo
