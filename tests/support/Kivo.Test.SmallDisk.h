#pragma once

#include <QString>

namespace kivo::test {

// A small RAM disk (tmpfs) mounted over a folder while the object lives, so that a test can fill it and see
// what a full disk does. Mounting needs root; without it the object stays unmounted and SkipReason() says why.
class TTestSmallDisk
{
public:
    TTestSmallDisk(const QString& pFolder, qint64 pBytes);
    ~TTestSmallDisk();
    TTestSmallDisk(const TTestSmallDisk&) = delete;
    TTestSmallDisk& operator=(const TTestSmallDisk&) = delete;

    bool IsMounted() const { return FMounted; }
    QString SkipReason() const { return FSkipReason; }

    // Takes every byte left with a file of its own ("filler"); Free() gives them back.
    void Fill() const;
    void Free() const;

private:
    QString FFolder;
    bool FMounted = false;
    QString FSkipReason;
};

} // namespace kivo::test
