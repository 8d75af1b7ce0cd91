/*
 * Self-pipe handling of SIGTERM and SIGINT: the signal handler writes one byte to a non-blocking
 * pipe. A QSocketNotifier on the read end drains the pipe and runs pHandler on pContext's event
 * loop. The pipe is made once; later calls add another notifier on the same pipe.
 */
#include "platform/Kivo.Platform.StopSignal.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kivo {

namespace {

int gSignalPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
}

} // namespace

void HandleStopSignals(QObject* pContext, std::function<void()> pHandler)
{
    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, pContext);
    QObject::connect(notifier, &QSocketNotifier::activated, pContext, [handler = std::move(pHandler)] {
        char buffer[16];
        while (::read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        handler();
    });
    // The handlers are installed only after the pipe exists, so the signal handler always writes
    // to a real descriptor.
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace kivo
