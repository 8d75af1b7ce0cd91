#pragma once

#include <QString>

namespace kivo {

// The process-wide objects that every program reaching the database shares (the log, the logging
// interceptor, the configuration singletons, the shared connection), set up in dependency order and
// torn down in reverse. The desk adds its windows around it.
class TCoreProcessSetUp
{
public:
    TCoreProcessSetUp();
    ~TCoreProcessSetUp();
    TCoreProcessSetUp(const TCoreProcessSetUp&) = delete;
    TCoreProcessSetUp& operator=(const TCoreProcessSetUp&) = delete;

    // Why the log configuration could not be used (the log then runs on its defaults); empty when it could.
    const QString& LogSetupProblem() const { return FLogSetupProblem; }

private:
    QString FLogSetupProblem;
};

// The exit code to end the process with, returned, once the database sessions' threads have let their connections
// go. When a database call that a scan gave up is still waiting on a server that does not answer, the client's
// clean-up at exit would wait for it for ever (and a desk would keep its single-instance lock): the process then
// ends here at once, its output flushed.
int FinishProcess(int pExitCode);

} // namespace kivo
