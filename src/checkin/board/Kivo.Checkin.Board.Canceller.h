#pragma once

#include <atomic>
#include <mutex>
#include <optional>

namespace kivo {

// Lets the window's thread stop what the board's worker is running on its connection, through the
// Firebird client's cancel call; Qt SQL has no way to interrupt a running statement.
class TBoardCanceller
{
public:
    // Worker: a request starts, or ends.
    void Begin();
    void End();
    // Worker: the connection requests run on, once it is open; Detach before it closes.
    void Attach(unsigned pHandle);
    void Detach();
    // Any thread: stops the running request; a request between statements sees Cancelled().
    void Cancel();
    bool Cancelled() const { return FCancelled.load(); }

private:
    std::mutex FMutex;
    std::optional<unsigned> FHandle;
    bool FRunning = false;
    std::atomic<bool> FCancelled{false};
};

} // namespace kivo
