/*
 * Windows versions of the platform calls. The program version comes from the file's version
 * resource. Opening a target and starting a detached program both go through ShellExecuteW; for
 * the latter, the arguments are joined into one parameter string. The console helpers turn off
 * echo while a line is read, and move standard output to standard error behind a private copy, as
 * the POSIX versions do.
 */
#include "platform/Kivo.Platform.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <io.h>
#include <iostream>
#include <string>

namespace kivo {

namespace {

// Arguments with blanks travel quoted; the installer's switches ("/SILENT") need none.
QString QuoteArgument(const QString& argument)
{
    // An empty argument is quoted too, so it stays a distinct argument (""). An argument such as a
    // b becomes "a b".
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) && !argument.contains(QLatin1Char('\t'))) {
        return argument;
    }
    return QLatin1Char('"') + argument + QLatin1Char('"');
}

bool ShellOpen(const QString& file, const QString& parameters, const QString& folder)
{
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(file.utf16()),
                      parameters.isEmpty() ? nullptr : reinterpret_cast<LPCWSTR>(parameters.utf16()),
                      folder.isEmpty() ? nullptr : reinterpret_cast<LPCWSTR>(folder.utf16()), SW_SHOWNORMAL));
    // ShellExecuteW signals success with a value above 32; values up to 32 are error codes.
    return result > 32;
}

} // namespace

bool ReadProgramFileVersion(const QString& pPath, quint32& pMajor, quint32& pMinor, quint32& pRelease, quint32& pBuild)
{
    pMajor = pMinor = pRelease = pBuild = 0;
    const auto* name = reinterpret_cast<LPCWSTR>(pPath.utf16());
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(name, &handle);
    // A size of zero means the file has no version resource or could not be read.
    if (size == 0) {
        return false;
    }
    QByteArray buffer(int(size), '\0');
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(name, 0, size, buffer.data()) ||
        !VerQueryValueW(buffer.constData(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) {
        return false;
    }
    // Each 32-bit half holds two 16-bit numbers: dwFileVersionMS 0x00020005 gives major 2 and
    // minor 5.
    pMajor = HIWORD(info->dwFileVersionMS);
    pMinor = LOWORD(info->dwFileVersionMS);
    pRelease = HIWORD(info->dwFileVersionLS);
    pBuild = LOWORD(info->dwFileVersionLS);
    return true;
}

bool OpenWithDefaultHandler(const QString& pTarget)
{
    if (pTarget.trimmed().isEmpty()) {
        return false;
    }
    return ShellOpen(pTarget, QString(), QString());
}

// Through the shell rather than CreateProcess so an installer that asks for elevation still starts.
bool StartProgramDetached(const QString& pPath, const QStringList& pArgs)
{
    if (pPath.isEmpty()) {
        return false;
    }
    QStringList quoted;
    for (const QString& argument : pArgs) {
        // Arguments are joined with single spaces, so one that holds a blank would split unless it
        // is quoted here.
        quoted << QuoteArgument(argument);
    }
    // No working folder: the installer decides where it runs.
    return ShellOpen(QDir::toNativeSeparators(pPath), quoted.join(QLatin1Char(' ')), QString());
}

bool ReadHiddenLine(const QString& pPrompt, QString& pLine)
{
    std::fputs(pPrompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a redirected handle, so piped input is read without a mode change.
    const bool console = GetConsoleMode(input, &mode) != 0;
    if (console) {
        SetConsoleMode(input, mode & ~DWORD(ENABLE_ECHO_INPUT));
    }
    std::string text;
    const bool read = bool(std::getline(std::cin, text));
    if (console) {
        SetConsoleMode(input, mode);
        // The user's Enter was not echoed, so the line break is written here after the old mode is
        // back.
        std::fputc('\n', stderr);
    }
    // Strips a trailing carriage return left by CRLF input.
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
    const int answers = _dup(_fileno(stdout));
    if (answers < 0) {
        return stdout;
    }
    FILE* stream = _fdopen(answers, "wb");
    if (stream == nullptr) {
        return stdout;
    }
    // From here descriptor 1 writes to standard error, while the duplicate behind stream still
    // reaches the original output.
    _dup2(_fileno(stderr), _fileno(stdout));
    return stream;
}

} // namespace kivo
