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
    return result > 32;
}

} // namespace

bool ReadProgramFileVersion(const QString& path, quint32& major, quint32& minor, quint32& release, quint32& build)
{
    major = minor = release = build = 0;
    const auto* name = reinterpret_cast<LPCWSTR>(path.utf16());
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(name, &handle);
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
    major = HIWORD(info->dwFileVersionMS);
    minor = LOWORD(info->dwFileVersionMS);
    release = HIWORD(info->dwFileVersionLS);
    build = LOWORD(info->dwFileVersionLS);
    return true;
}

bool OpenWithDefaultHandler(const QString& target)
{
    if (target.trimmed().isEmpty()) {
        return false;
    }
    return ShellOpen(target, QString(), QString());
}

// Through the shell rather than CreateProcess so an installer that asks for elevation still starts.
bool StartProgramDetached(const QString& path, const QStringList& args)
{
    if (path.isEmpty()) {
        return false;
    }
    QStringList quoted;
    for (const QString& argument : args) {
        quoted << QuoteArgument(argument);
    }
    // No working folder: the installer decides where it runs.
    return ShellOpen(QDir::toNativeSeparators(path), quoted.join(QLatin1Char(' ')), QString());
}

bool ReadHiddenLine(const QString& pPrompt, QString& pLine)
{
    std::fputs(pPrompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = GetConsoleMode(input, &mode) != 0;
    if (console) {
        SetConsoleMode(input, mode & ~DWORD(ENABLE_ECHO_INPUT));
    }
    std::string text;
    const bool read = bool(std::getline(std::cin, text));
    if (console) {
        SetConsoleMode(input, mode);
        std::fputc('\n', stderr);
    }
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    pLine = QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
    return read;
}

FILE* ClaimStandardOutput()
{
    std::fflush(stdout);
    const int answers = _dup(_fileno(stdout));
    if (answers < 0) {
        return stdout;
    }
    FILE* stream = _fdopen(answers, "wb");
    if (stream == nullptr) {
        return stdout;
    }
    _dup2(_fileno(stderr), _fileno(stdout));
    return stream;
}

} // namespace kivo
