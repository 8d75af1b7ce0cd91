#pragma once

#include <QByteArray>
#include <QString>

namespace kivo {

// A file that only grows, one whole record at a time: Append returns once the bytes are on the disk, and a failed
// Append cuts the file back to its old length, so no part of that record is left in it.
class TAppendFile
{
public:
    TAppendFile() = default;
    ~TAppendFile();
    TAppendFile(const TAppendFile&) = delete;
    TAppendFile& operator=(const TAppendFile&) = delete;

    // Opens pPath for appending, creating it readable by its owner only. pCreated tells whether it is new: its
    // name reaches the disk with the first Append. False, with the reason in pError, when it cannot be opened.
    bool Open(const QString& pPath, bool& pCreated, QString& pError);
    void Close();
    bool IsOpen() const;

    // Writes pBytes at the end and flushes them to the disk. False, with the reason in pError, when the file could
    // not take them all; the file then keeps its old length.
    bool Append(const QByteArray& pBytes, QString& pError);

private:
    // Whether the path still names the file opened (not removed or replaced meanwhile).
    bool StillAtPath(QString& pError) const;

    QString FPath;
    bool FNameSynced = true;
#ifdef _WIN32
    void* FHandle = nullptr;
#else
    int FDescriptor = -1;
#endif
};

} // namespace kivo
