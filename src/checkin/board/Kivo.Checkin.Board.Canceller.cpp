#include "checkin/board/Kivo.Checkin.Board.Canceller.h"

#include "infra/sql/Kivo.Infra.FirebirdClient.h"

namespace kivo {

void TBoardCanceller::Begin()
{
    const std::lock_guard lock(FMutex);
    FRunning = true;
    FCancelled = false;
}

void TBoardCanceller::End()
{
    const std::lock_guard lock(FMutex);
    FRunning = false;
}

void TBoardCanceller::Attach(unsigned pHandle)
{
    const std::lock_guard lock(FMutex);
    FHandle = pHandle;
}

void TBoardCanceller::Detach()
{
    const std::lock_guard lock(FMutex);
    FHandle.reset();
}

void TBoardCanceller::Cancel()
{
    const std::lock_guard lock(FMutex);
    FCancelled = true;
    // Only while a request runs: the handle is then known to be the board's open attachment.
    if (FRunning && FHandle) {
        CancelRunningOperation(*FHandle);
    }
}

} // namespace kivo
