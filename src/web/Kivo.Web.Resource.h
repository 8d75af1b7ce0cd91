#pragma once

#include "infra/Kivo.Infra.Exception.h"
#include "infra/http/Kivo.Infra.HttpClient.h"
#include "web/Kivo.Web.DTO.h"

#include <QString>
#include <memory>

namespace kivo {

// The maker's products; unscoped so callers write appCheckin as well as TKivoAplicacao::appCheckin.
enum TKivoAplicacao : int
{
    appServer = 0,
    appPDV = 1,
    appCheckin = 2,
    appTicket = 3
};

// Resource path of the version request of a product.
QString VersaoResourcePath(TKivoAplicacao pAplicacao);

KIVO_DECLARE_EXCEPTION(EKivoWebException, Exception);
KIVO_DECLARE_EXCEPTION(EKivoWebUnauthorized, EKivoWebException);
KIVO_DECLARE_EXCEPTION(EKivoWebInternalError, EKivoWebException);
KIVO_DECLARE_EXCEPTION(EKivoWebConverter, EKivoWebException);

class IStatusResource
{
public:
    virtual ~IStatusResource() = default;
    // True when the service answers the status request with 200; never raises (a failed exchange is logged).
    virtual bool Online() = 0;
};

class IVersaoResource
{
public:
    virtual ~IVersaoResource() = default;
    // The newest version of the product, null when the service has none (404). A failed exchange raises
    // EHttpClientException; a 401 EKivoWebUnauthorized; a bad 200 body EKivoWebConverter; any other status
    // EKivoWebInternalError.
    virtual std::unique_ptr<TVersaoDTO> FindUltimaVersao(TKivoAplicacao pAplicacao) = 0;
};

// Base of the resources: one HTTP client, configured from TWebConfig when the resource is made, and the
// service's base address. A resource serves one call and is then released.
class TWebResource
{
public:
    virtual ~TWebResource();
    TWebResource(const TWebResource&) = delete;
    TWebResource& operator=(const TWebResource&) = delete;

    // scheme://host:port + AppPath, from the configuration (the scheme is http unless Host names one).
    const QString& BaseUrl() const { return FBaseUrl; }

    static constexpr int ConnectTimeout = 3000;

protected:
    TWebResource();
    // GET of AppPath + pPath; a failed exchange raises EHttpClientException.
    THttpResponse Get(const QString& pPath);

    std::unique_ptr<THttpClient> FRESTClient;

private:
    QString FBaseUrl;
};

class TStatusResource : public TWebResource, public IStatusResource
{
public:
    bool Online() override;
};

class TVersaoResource : public TWebResource, public IVersaoResource
{
public:
    std::unique_ptr<TVersaoDTO> FindUltimaVersao(TKivoAplicacao pAplicacao) override;
};

std::unique_ptr<IStatusResource> NewStatusResource();
std::unique_ptr<IVersaoResource> NewVersaoResource();

} // namespace kivo
