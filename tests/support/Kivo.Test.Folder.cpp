/*
 * TTestFolder points the program folder at its own temporary folder, and frees the shared
 * connection and the configuration singletons when built and destroyed, so no test sees another's
 * state. The Checkin and Web configurations are released only in builds where their headers exist.
 */
#include "Kivo.Test.Folder.h"

#include "config/Kivo.Server.Config.h"
#include "database/Kivo.Server.Database.Access.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#if __has_include("config/Kivo.Checkin.Config.h")
#include "config/Kivo.Checkin.Config.h"
#endif
#if __has_include("config/Kivo.Web.Config.h")
#include "config/Kivo.Web.Config.h"
#endif

namespace kivo::test {

void ReleaseProcessWideObjects()
{
    ReleaseServerConnection();
    TServerConfig::Release();
#if __has_include("config/Kivo.Checkin.Config.h")
    TCheckinConfig::Release();
#endif
#if __has_include("config/Kivo.Web.Config.h")
    TWebConfig::Release();
#endif
}

TTestFolder::TTestFolder()
{
    ReleaseProcessWideObjects();
    SetProgramFolder(FDir.path());
}

TTestFolder::~TTestFolder()
{
    ReleaseProcessWideObjects();
    SetProgramFolder(QString());
}

void TTestFolder::WriteLines(const QString& pName, const QStringList& pLines) const
{
    QFile file(FilePath(pName));
    // A file that cannot be opened is left unwritten without an error; every line, the last
    // included, ends with CR LF.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        for (const QString& line : pLines) {
            file.write(line.toUtf8());
            file.write("\r\n");
        }
    }
}

QString TTestFolder::ReadText(const QString& pName) const
{
    QFile file(FilePath(pName));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

QString ScreenshotPath(const QString& pName)
{
    // The folder is created on every call, and pName is appended as given.
    const QString folder = QStringLiteral(KIVO_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + pName;
}

} // namespace kivo::test
