#include "config/Kivo.Server.Config.h"

#include <memory>

namespace kivo {

namespace {

std::unique_ptr<TServerConfig>& Holder()
{
    static std::unique_ptr<TServerConfig> instance;
    return instance;
}

} // namespace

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
    Load();
}

const TServerConfig& TServerConfig::Instance()
{
    if (!Holder()) {
        Holder().reset(new TServerConfig());
    }
    return *Holder();
}

void TServerConfig::Release()
{
    Holder().reset();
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
