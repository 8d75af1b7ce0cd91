/*
 * Maps the Server.* keys of "KivoServer.properties" to fields with their defaults and loads the
 * file once, when the singleton holder builds the object on the first Instance() call; Release
 * frees it.
 */
#include "config/Kivo.Server.Config.h"

#include <memory>

namespace kivo {

TServerConfig::TServerConfig() : TMappedPropertiesFile(FileName(), QStringLiteral("Server"))
{
    MapString(QStringLiteral("Database"), FDatabase);
    MapString(QStringLiteral("StatusBar"), FStatusBar);
    MapString(QStringLiteral("WebSite"), FWebSite);
    MapString(QStringLiteral("LinkContato"), FLinkContato);
    MapString(QStringLiteral("AppName"), FAppName);
    MapString(QStringLiteral("AppLogo"), FAppLogo);
    MapString(QStringLiteral("User"), FUser, QString::fromLatin1(DefaultUser()));
    MapString(QStringLiteral("Password"), FPassword, QString::fromLatin1(DefaultPassword()));
    // The raw value is stored as read, and the ScanTimeout() accessor clamps it whenever it is
    // asked.
    MapInteger(QStringLiteral("ScanTimeout"), FScanTimeout, DefaultScanTimeout());
    MapString(QStringLiteral("Role"), FRole);
    Load();
    // After Load, records the time-out actually in effect for the number notes. For example, 300
    // in the file is used as 1000, and 0 or a negative value as 5000.
    NoteUsedNumber(QStringLiteral("ScanTimeout"), ScanTimeout());
}

const TServerConfig& TServerConfig::Instance()
{
    return TConfigHolder<TServerConfig>::Instance();
}

void TServerConfig::Release()
{
    TConfigHolder<TServerConfig>::Release();
}

QString TServerConfig::FileName()
{
    return QStringLiteral("KivoServer.properties");
}

const char* TServerConfig::DefaultUser()
{
    return "SYSDBA";
}

const char* TServerConfig::DefaultPassword()
{
    return "pzqrowvej";
}

} // namespace kivo
