#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>

namespace kivo::test {

// kivo-scan in a configuration folder, fed one line at a time.
class TKivoScan
{
public:
    // Far beyond any deadline a test sets: reaching it means the desk froze.
    static constexpr int kGuardMs = 60000;

    explicit TKivoScan(const QString& pConfigDir);
    // Kills it when still running.
    ~TKivoScan();
    TKivoScan(const TKivoScan&) = delete;
    TKivoScan& operator=(const TKivoScan&) = delete;

    // Writes pLine without waiting for its answer.
    void Send(const QString& pLine);
    // The answer line to pLine; empty when none came before the guard.
    QJsonObject Scan(const QString& pLine);
    // The next answer line; empty when none came before the guard.
    QJsonObject NextAnswer();
    // The exit code once the input has ended, -1 when it did not end by itself.
    int Finish();
    // Ends it at once, as a power cut would (SIGKILL).
    void Kill();
    QString Errors();
    qint64 Pid() const { return FProcess.processId(); }

private:
    QProcess FProcess;
};

} // namespace kivo::test
