#pragma once

#include "app/Kivo.Process.SetUp.h"

#include <QString>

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

// Shows a start-up message in a box, with pDetail on lines of its own below the text, and writes it to
// standard error.
void ShowStartupMessage(TStartupMessage pMessage, const QString& pDetail = QString());

// For unattended runs of the whole program: the start-up's boxes close by themselves pMilliseconds after they
// appear, and the desk's window closes pMilliseconds after it is shown. 0 (the default) leaves them to the
// attendant.
void SetStartupBoxAutoClose(int pMilliseconds);
void SetDeskCloseAfter(int pMilliseconds);

// The start after the process-wide set-up: the single-instance gate, the database gate, the
// main window and the message loop. Returns the process's exit code.
int RunCheckin();

// The whole program: the information options, the application, the stop signals, the process-wide set-up and
// the start. Returns the process's exit code.
int CheckinMain(int pArgc, char** pArgv);

} // namespace kivo
