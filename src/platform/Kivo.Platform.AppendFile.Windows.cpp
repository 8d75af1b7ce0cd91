/*
 * Implements TAppendFile on Windows with a Win32 handle. Open tries an existing file first, and
 * creates a new one only when that file is missing. Append moves to the end, writes the record,
 * flushes it, and on failure cuts the file back to its old end. The handle lets other processes
 * read, delete or rename the file while it is open. Here StillAtPath checks only that something
 * exists at the path.
 */
#include "platform/Kivo.Platform.AppendFile.h"

#include <QDir>
#include <QFileInfo>
#include <windows.h>

namespace kivo {

namespace {

// Unlisted codes are shown by number, for example "erro 32 do Windows".
QString ErrorReason(DWORD pError)
{
    switch (pError) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return QStringLiteral("não há espaço livre no disco");
    case ERROR_ACCESS_DENIED:
        return QStringLiteral("permissão negada");
    case ERROR_WRITE_PROTECT:
        return QStringLiteral("o disco só permite leitura");
    case ERROR_PATH_NOT_FOUND:
        return QStringLiteral("a pasta não existe");
    default:
        return QStringLiteral("erro %1 do Windows").arg(pError);
    }
}

} // namespace

TAppendFile::~TAppendFile()
{
    Close();
}

bool TAppendFile::Open(const QString& pPath, bool& pCreated, QString& pError)
{
    Close();
    const std::wstring path = QDir::toNativeSeparators(pPath).toStdWString();
    // OPEN_EXISTING first, and CREATE_NEW only on ERROR_FILE_NOT_FOUND. A missing folder gives
    // ERROR_PATH_NOT_FOUND and fails without creating anything.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    pCreated = false;
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        pCreated = handle != INVALID_HANDLE_VALUE;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        pError = ErrorReason(GetLastError());
        return false;
    }
    FHandle = handle;
    FPath = pPath;
    return true;
}

void TAppendFile::Close()
{
    if (FHandle) {
        CloseHandle(static_cast<HANDLE>(FHandle));
        FHandle = nullptr;
    }
}

bool TAppendFile::IsOpen() const
{
    return FHandle != nullptr;
}

// Only existence is checked: a different file placed at the same path passes.
bool TAppendFile::StillAtPath(QString& pError) const
{
    if (!QFileInfo::exists(FPath)) {
        pError = QStringLiteral("o arquivo foi removido ou trocado");
        return false;
    }
    return true;
}

bool TAppendFile::Append(const QByteArray& pBytes, QString& pError)
{
    if (!FHandle) {
        pError = QStringLiteral("o arquivo não está aberto");
        return false;
    }
    if (!StillAtPath(pError)) {
        return false;
    }
    const HANDLE handle = static_cast<HANDLE>(FHandle);
    LARGE_INTEGER before{};
    // A zero move from FILE_END returns the current length in before and leaves the pointer at the
    // end, so WriteFile appends there.
    if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &before, FILE_END)) {
        pError = ErrorReason(GetLastError());
        return false;
    }
    DWORD written = 0;
    // A short write counts as a failure like an error does. Because of the DWORD cast, a record
    // must stay under 4 GiB.
    if (!WriteFile(handle, pBytes.constData(), DWORD(pBytes.size()), &written, nullptr) ||
        written != DWORD(pBytes.size()) || !FlushFileBuffers(handle)) {
        // The code is captured before the rollback calls, which would overwrite the last error.
        const DWORD error = GetLastError();
        // What did reach the file is no record; the next one must start where this one did.
        if (SetFilePointerEx(handle, before, nullptr, FILE_BEGIN)) {
            // SetEndOfFile cuts the file at the restored pointer, dropping whatever part of the
            // record was written.
            SetEndOfFile(handle);
            FlushFileBuffers(handle);
        }
        pError = ErrorReason(error);
        return false;
    }
    return true;
}

} // namespace kivo
