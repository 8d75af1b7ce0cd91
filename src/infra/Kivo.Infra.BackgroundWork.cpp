#include "infra/Kivo.Infra.BackgroundWork.h"

#include <QEventLoop>
#include <atomic>
#include <exception>
#include <thread>

namespace kivo {

void RunWhileProcessingEvents(const std::function<void()>& pWork)
{
    QEventLoop loop;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            pWork();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        // Queued: it reaches the loop also when the work ends before the loop has started.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!done) {
        loop.exec();
    }
    // The loop also ends when the application leaves all its loops; the work is bounded, so waiting is too.
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace kivo
