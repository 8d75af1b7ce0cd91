/*
 * Runs the kivo-scan binary as a child process on a configuration folder and talks to it one line
 * at a time. Send writes a line, NextAnswer waits for one JSON answer line, and Scan does both.
 * Every wait is bounded by kGuardMs, so a frozen process yields an empty object or -1 rather than
 * a hung test.
 */
#include "Kivo.Test.KivoScan.h"

#include <QDeadlineTimer>
#include <QJsonDocument>

namespace kivo::test {

TKivoScan::TKivoScan(const QString& pConfigDir)
{
    FProcess.start(QStringLiteral(KIVO_BIN_DIR "/kivo-scan"), {QStringLiteral("--config-dir"), pConfigDir});
    FProcess.waitForStarted(kGuardMs);
}

TKivoScan::~TKivoScan()
{
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.kill();
        FProcess.waitForFinished(kGuardMs);
    }
}

void TKivoScan::Send(const QString& pLine)
{
    FProcess.write(pLine.toUtf8() + '\n');
    FProcess.waitForBytesWritten(kGuardMs);
}

QJsonObject TKivoScan::Scan(const QString& pLine)
{
    Send(pLine);
    return NextAnswer();
}

QJsonObject TKivoScan::NextAnswer()
{
    const QDeadlineTimer guard(kGuardMs);
    // Waits in 100 ms slices, so a process that exits without a whole line ends the wait early.
    // Unparseable or partial text then gives an empty object.
    while (!FProcess.canReadLine() && !guard.hasExpired() && FProcess.state() == QProcess::Running) {
        FProcess.waitForReadyRead(100);
    }
    return QJsonDocument::fromJson(FProcess.readLine()).object();
}

int TKivoScan::Finish()
{
    FProcess.closeWriteChannel();
    // Closing stdin ends the input. A timeout and a crash both report -1.
    if (!FProcess.waitForFinished(kGuardMs) || FProcess.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return FProcess.exitCode();
}

void TKivoScan::Kill()
{
    FProcess.kill();
    FProcess.waitForFinished(kGuardMs);
}

QString TKivoScan::Errors()
{
    return QString::fromUtf8(FProcess.readAllStandardError());
}

} // namespace kivo::test
