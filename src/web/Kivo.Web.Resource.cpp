/*
 * Builds the web service's base address from TWebConfig and gives each resource one HTTP client,
 * set up with JSON headers, a private service key and three timeouts. Every request is a GET of
 * that base address plus a path. The status resource folds each outcome into true or false. The
 * version resource turns the HTTP status into a record, a null result or one of the web
 * exceptions. The two factory functions make a fresh resource on each call.
 */
#include "web/Kivo.Web.Resource.h"

#include "config/Kivo.Web.Config.h"
#include "logging/Kivo.Logging.h"

namespace kivo {

namespace {

QString ComposeBaseUrl(const TWebConfig& pConfig)
{
    QString scheme = QStringLiteral("http");
    QString host = pConfig.Host();
    // Only the first "://" splits, and the 3 skips the separator itself.
    if (const qsizetype mark = host.indexOf(QLatin1String("://")); mark >= 0) {
        scheme = host.left(mark);
        host = host.mid(mark + 3);
    }
    // The port is taken as an unsigned 16-bit number.
    const quint16 port = static_cast<quint16>(pConfig.Port());
    // The port is always written, even when it is the scheme's usual one. AppPath is appended as
    // it stands, with no slash added.
    return scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port) + pConfig.AppPath();
}

} // namespace

QString VersaoResourcePath(TKivoAplicacao pAplicacao)
{
    // An integer outside the four named products falls out of the switch to the throw below.
    switch (pAplicacao) {
    case appServer:
        return QStringLiteral("/rest/versao/KivoServer");
    case appPDV:
        return QStringLiteral("/rest/versao/KivoPDV");
    case appCheckin:
        return QStringLiteral("/rest/versao/KivoCheckin");
    case appTicket:
        return QStringLiteral("/rest/versao/KivoTicket");
    }
    throw EKivoWebException(QStringLiteral("Aplicação desconhecida: %1").arg(int(pAplicacao)));
}

TWebResource::TWebResource() : FRESTClient(std::make_unique<THttpClient>())
{
    // The settings are read once here, so later changes reach only resources made afterwards.
    const TWebConfig& config = TWebConfig::Instance();
    FBaseUrl = ComposeBaseUrl(config);
    // Both headers carry "application/json;charset=utf-8".
    const QString json = QStringLiteral("application/json") + QStringLiteral(";charset=") + QStringLiteral("utf-8");
    FRESTClient->SetHeader(QStringLiteral("Accept"), json);
    FRESTClient->SetHeader(QStringLiteral("Content-Type"), json);
    // The key is for the configured service alone, wherever a redirect may point.
    FRESTClient->SetPrivateHeader(QStringLiteral("serviceKey"), config.ServiceKey());
    FRESTClient->SetConnectTimeout(ConnectTimeout);
    // Bounded by settings: a service that accepts and then goes silent must not freeze the desk.
    FRESTClient->SetReadTimeout(config.ReadTimeout());
    // The silence bound alone lets an answer that trickles in hold the start-up for ever.
    FRESTClient->SetTotalTimeout(config.RequestTimeout());
}

TWebResource::~TWebResource() = default;

THttpResponse TWebResource::Get(const QString& pPath)
{
    return FRESTClient->Get(FBaseUrl + pPath);
}

bool TStatusResource::Online()
{
    bool result = false;
    try {
        // Any status other than 200 counts as offline, 404 and 500 alike; an exchange that throws
        // is logged and also gives false.
        result = Get(QStringLiteral("/rest/status")).StatusCode == 200;
    } catch (const std::exception& error) {
        Logger().Error(QStringLiteral("TStatusResource.Online: ") + ExceptionMessage(error));
        result = false;
    } catch (...) {
        Logger().Error(QStringLiteral("TStatusResource.Online: unknown error"));
        result = false;
    }
    return result;
}

std::unique_ptr<TVersaoDTO> TVersaoResource::FindUltimaVersao(TKivoAplicacao pAplicacao)
{
    // A failed exchange raises from Get and is not caught in this method.
    const THttpResponse response = Get(VersaoResourcePath(pAplicacao));
    switch (response.StatusCode) {
    case 200:
        try {
            return TVersaoDTO::FromJson(response.Body);
        } catch (const std::exception& error) {
            // The mapper's message is kept at the end, so the text still shows which check refused
            // the body.
            throw EKivoWebConverter(QStringLiteral("Erro de conversão de dados: ") + ExceptionMessage(error));
        }
    case 401:
        throw EKivoWebUnauthorized(QStringLiteral("Você não possui permissão para acessar o sistema web!"));
    case 404:
        // A product without a version on the service is not an error here: the caller gets null.
        return nullptr;
    default:
        throw EKivoWebInternalError(QStringLiteral("Erro interno do servidor web! Erro: ") + response.Body);
    }
}

std::unique_ptr<IStatusResource> NewStatusResource()
{
    // Each call gets its own client, configured from the settings as they are at that moment.
    return std::make_unique<TStatusResource>();
}

std::unique_ptr<IVersaoResource> NewVersaoResource()
{
    return std::make_unique<TVersaoResource>();
}

} // namespace kivo
