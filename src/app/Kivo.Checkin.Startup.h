#pragma once

#include "app/Kivo.Process.SetUp.h"

#include <QString>
#include <functional>

namespace kivo {

// The process-wide objects, set up in dependency order and torn down in reverse: the shared core
// first, then the wait window and the message context.
class TProcessSetUp
{
public:
    TProcessSetUp();
    ~TProcessSetUp();
    TProcessSetUp(const TProcessSetUp&) = delete;
    TProcessSetUp& operator=(const TProcessSetUp&) = delete;

private:
    TCoreProcessSetUp FCore;
};

enum class TStartupMessage
{
    AlreadyRunning,
    DatabaseUnreachable,
    LogConfigurationUnusable, // the start goes on
    ServerNotSetUp
};

// Texts of the start-up messages (caption "ATENÇÃO").
QString StartupMessageText(TStartupMessage pMessage);

// Shows a start-up message, with pDetail on lines of its own below the text; tests replace the shower
// so that nothing blocks on a box.
using TStartupMessageShower = std::function<void(TStartupMessage)>;
void SetStartupMessageShower(TStartupMessageShower pShower);
void ShowStartupMessage(TStartupMessage pMessage, const QString& pDetail = QString());

// The start after the process-wide set-up: the single-instance gate, the database gate, the
// main window and the message loop. Returns the process's exit code.
int RunCheckin();

} // namespace kivo
