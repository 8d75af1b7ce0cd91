/*
 * POSIX versions of the platform calls. The program version comes from the build's stamp, and
 * opening a target or starting a detached program goes through QProcess. ReadHiddenLine turns off
 * terminal echo for one line and keeps the old settings in a file-wide variable, which a SIGINT or
 * SIGTERM handler uses to restore the terminal before the signal takes its default course.
 * ClaimStandardOutput keeps a private copy of stdout for answers and points descriptor 1 at
 * stderr.
 */
#include "platform/Kivo.Platform.h"

#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace kivo {

bool ReadProgramFileVersion(const QString& pPath, quint32& pMajor, quint32& pMinor, quint32& pRelease, quint32& pBuild)
{
    return ReadFileVersionStamp(pPath, pMajor, pMinor, pRelease, pBuild);
}

bool OpenWithDefaultHandler(const QString& pTarget)
{
    if (pTarget.trimmed().isEmpty()) {
        return false;
    }
    return QProcess::startDetached(QStringLiteral("xdg-open"), {pTarget});
}

bool StartProgramDetached(const QString& pPath, const QStringList& pArgs)
{
    if (pPath.isEmpty()) {
        return false;
    }
    return QProcess::startDetached(pPath, pArgs, QFileInfo(pPath).absolutePath());
}

namespace {

// ReadHiddenLine fills this before echo goes off, so it holds the settings to restore whenever the
// handler can run.
termios gSavedTerminal{};

// Ctrl+C at the prompt must not leave the terminal without echo.
extern "C" void RestoreTerminalAndStop(int pSignal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    // Resetting to the default action and raising again ends the process with the signal's own
    // status once the terminal is back.
    std::signal(pSignal, SIG_DFL);
    std::raise(pSignal);
}

} // namespace

bool ReadHiddenLine(const QString& pPrompt, QString& pLine)
{
    std::fputs(pPrompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    // Echo goes off only for a terminal whose settings could be read; piped input skips the
    // handlers and mode changes.
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0;
    using THandler = void (*)(int);
    THandler oldInterrupt = SIG_DFL;
    THandler oldTerminate = SIG_DFL;
    if (terminal) {
        termios hidden = gSavedTerminal;
        hidden.c_lflag &= ~tcflag_t(ECHO);
        // The handlers go in before echo is switched off, so a signal cannot leave the terminal
        // without echo.
        oldInterrupt = std::signal(SIGINT, RestoreTerminalAndStop);
        oldTerminate = std::signal(SIGTERM, RestoreTerminalAndStop);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    std::string text;
    const bool read = bool(std::getline(std::cin, text));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
        std::signal(SIGINT, oldInterrupt);
        std::signal(SIGTERM, oldTerminate);
        // The user's Enter was not echoed, so the line break is written here.
        std::fputc('\n', stderr);
    }
    // Strips a trailing carriage return, as left by input with CRLF line ends.
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    pLine = QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
    return read;
}

FILE* ClaimStandardOutput()
{
    // Flushing first sends already buffered output to the real stdout before descriptor 1 is
    // redirected.
    std::fflush(stdout);
    const int answers = dup(fileno(stdout));
    if (answers < 0) {
        return stdout;
    }
    FILE* stream = fdopen(answers, "wb");
    if (stream == nullptr) {
        return stdout;
    }
    // From here descriptor 1 writes to standard error, while the duplicate behind stream still
    // reaches the original output.
    dup2(fileno(stderr), fileno(stdout));
    return stream;
}

} // namespace kivo
