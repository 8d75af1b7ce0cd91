#include "config/Kivo.Web.Config.h"

#include <memory>

namespace kivo {

TWebConfig::TWebConfig() : TMappedPropertiesFile(FileName(), QStringLiteral("Web"))
{
    MapString(QStringLiteral("Host"), FHost);
    MapInteger(QStringLiteral("Port"), FPort);
    MapString(QStringLiteral("AppPath"), FAppPath);
    MapString(QStringLiteral("ServiceKey"), FServiceKey, QString::fromLatin1(DefaultServiceKey()));
    MapInteger(QStringLiteral("ReadTimeout"), FReadTimeout, DefaultReadTimeout());
    MapInteger(QStringLiteral("RequestTimeout"), FRequestTimeout, DefaultRequestTimeout());
    MapString(QStringLiteral("ProbeUrl"), FProbeUrl);
    Load();
    // A bad or non-positive time-out reads as 0, which libcurl takes as "wait for ever".
    if (FReadTimeout <= 0) {
        FReadTimeout = DefaultReadTimeout();
    }
    if (FRequestTimeout <= 0) {
        FRequestTimeout = DefaultRequestTimeout();
    }
    NoteUsedNumber(QStringLiteral("ReadTimeout"), FReadTimeout);
    NoteUsedNumber(QStringLiteral("RequestTimeout"), FRequestTimeout);
}

const TWebConfig& TWebConfig::Instance()
{
    return TConfigHolder<TWebConfig>::Instance();
}

void TWebConfig::Release()
{
    TConfigHolder<TWebConfig>::Release();
}

QString TWebConfig::FileName()
{
    return QStringLiteral("KivoWeb.properties");
}

const char* TWebConfig::DefaultServiceKey()
{
    return "Tq9vLmWx3KpZ7nBd2HsJ8fYc4GtR6wNa";
}

qint32 TWebConfig::DefaultReadTimeout()
{
    return 30000;
}

// A healthy service answers its small requests within a second or two, also over a venue's slow link; the
// start-up waits on at most two of them.
qint32 TWebConfig::DefaultRequestTimeout()
{
    return 10000;
}

} // namespace kivo
