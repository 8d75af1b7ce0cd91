#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kivo::test {

// A temporary configuration folder: ProgramFolder() points at it while the object lives, and the
// configuration singletons and the shared connection are released before and after.
class TTestFolder
{
public:
    TTestFolder();
    ~TTestFolder();
    TTestFolder(const TTestFolder&) = delete;
    TTestFolder& operator=(const TTestFolder&) = delete;

    QString Path() const { return FDir.path(); }
    QString FilePath(const QString& pName) const { return FDir.filePath(pName); }
    // Writes a file of lines ended by CR LF (UTF-8).
    void WriteLines(const QString& pName, const QStringList& pLines) const;
    QString ReadText(const QString& pName) const;

private:
    QTemporaryDir FDir;
};

// Frees the configuration singletons and the shared connection.
void ReleaseProcessWideObjects();

// Where test output for people (screenshots) goes.
QString ScreenshotPath(const QString& pName);

} // namespace kivo::test
