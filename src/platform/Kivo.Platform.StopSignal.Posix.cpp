/*
 * POSIX stop requests use a flag plus a self-pipe. RequestStop sets the flag and, once
 * OnStopRequest has made the pipe, writes a byte to it. A QSocketNotifier on the read end wakes
 * pContext's event loop, which drains the pipe and calls the handler. CatchStopSignals routes
 * SIGTERM and SIGINT into RequestStop.
 */
#include "platform/Kivo.Platform.StopSignal.h"

#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kivo {

namespace {

std::atomic<bool> gStopRequested{false};
// This is set only after the pipe exists. While it is -1, a request is only flagged.
std::atomic<int> gWakeWriteEnd{-1};
int gWakePipe[2] = {-1, -1};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

void OnStopSignal(int)
{
    RequestStop();
}

} // namespace

void RequestStop()
{
    gStopRequested = true;
    // Only async-signal-safe work here: the event loop does the rest.
    if (const int end = gWakeWriteEnd; end >= 0) {
        const char byte = 1;
        // The pipe is non-blocking, so a full pipe drops the byte instead of stalling a signal
        // handler; a wake-up is already pending then.
        [[maybe_unused]] const ssize_t written = ::write(end, &byte, 1);
    }
}

bool StopRequested()
{
    return gStopRequested;
}

void OnStopRequest(QObject* pContext, std::function<void()> pHandler)
{
    if (gWakePipe[0] < 0) {
        if (::pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        gWakeWriteEnd = gWakePipe[1];
    }
    auto* notifier = new QSocketNotifier(gWakePipe[0], QSocketNotifier::Read, pContext);
    QObject::connect(notifier, &QSocketNotifier::activated, pContext, [handler = std::move(pHandler)] {
        char buffer[16];
        // Draining every byte makes several queued requests one handler call and stops the
        // notifier from firing again for them.
        while (::read(gWakePipe[0], buffer, sizeof buffer) > 0) {
        }
        handler();
    });
    // A stop flagged before the pipe existed wrote nothing, so a byte is written now to make the
    // notifier fire.
    if (StopRequested()) {
        RequestStop();
    }
}

void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by the signal are restarted instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace kivo
