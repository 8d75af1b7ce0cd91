#pragma once

#include "infra/properties/Kivo.Infra.MappedProperties.h"

namespace kivo {

// "KivoServer.properties", prefix "Server": the local database.
class TServerConfig : public TMappedPropertiesFile
{
public:
    static const TServerConfig& Instance();
    // Frees the singleton (tear-down; tests that change the file).
    static void Release();

    const QString& Database() const { return FDatabase; }
    const QString& StatusBar() const { return FStatusBar; }
    const QString& WebSite() const { return FWebSite; }
    const QString& LinkContato() const { return FLinkContato; }
    const QString& AppName() const { return FAppName; }
    const QString& AppLogo() const { return FAppLogo; }
    // Read from the file; a missing item falls back to the product's default login.
    const QString& User() const { return FUser; }
    const QString& Password() const { return FPassword; }
    // Milliseconds a scan may wait on the database before the desk gives it up (Server.ScanTimeout); a
    // value below a second (a slip for seconds, say) would fail scans on a healthy server and counts as one.
    qint32 ScanTimeout() const
    {
        return FScanTimeout > 0 ? qMax(FScanTimeout, MinimumScanTimeout()) : DefaultScanTimeout();
    }
    // The role the desk connects with (a restricted desk user has its rights through it); empty: none.
    const QString& Role() const { return FRole; }

    static QString FileName();
    static const char* DefaultUser();
    static const char* DefaultPassword();
    static constexpr qint32 DefaultScanTimeout() { return 5000; }
    static constexpr qint32 MinimumScanTimeout() { return 1000; }

private:
    friend class TConfigHolder<TServerConfig>;
    TServerConfig();

    QString FDatabase;
    QString FStatusBar;
    QString FWebSite;
    QString FLinkContato;
    QString FAppName;
    QString FAppLogo;
    QString FUser;
    QString FPassword;
    qint32 FScanTimeout = 0;
    QString FRole;
};

} // namespace kivo
