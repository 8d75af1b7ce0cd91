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

} // namespace kivo
