#pragma once

#include "infra/properties/Kivo.Infra.MappedProperties.h"

namespace kivo {

// "KivoWeb.properties", prefix "Web": where the maker's web service is and how to reach it.
class TWebConfig : public TMappedPropertiesFile
{
public:
    static const TWebConfig& Instance();
    // Frees the singleton (tear-down; tests that change the file).
    static void Release();

    const QString& Host() const { return FHost; }
    qint32 Port() const { return FPort; }
    const QString& AppPath() const { return FAppPath; }
    // Read from the file; a missing item falls back to the product's default key.
    const QString& ServiceKey() const { return FServiceKey; }
    // Milliseconds; never 0, which would let a silent service hang the window.
    qint32 ReadTimeout() const { return FReadTimeout; }
    // Milliseconds one whole request may take, however the service trickles its answer; never 0.
    qint32 RequestTimeout() const { return FRequestTimeout; }
    // Empty: the program's built-in probe address.
    const QString& ProbeUrl() const { return FProbeUrl; }

    static QString FileName();
    static const char* DefaultServiceKey();
    static qint32 DefaultReadTimeout();
    static qint32 DefaultRequestTimeout();

private:
    friend class TConfigHolder<TWebConfig>;
    TWebConfig();

    QString FHost;
    qint32 FPort = 0;
    QString FAppPath;
    QString FServiceKey;
    qint32 FReadTimeout = 0;
    qint32 FRequestTimeout = 0;
    QString FProbeUrl;
};

} // namespace kivo
