#include "platform/Kivo.Platform.h"

#include "platform/Kivo.Platform.StopSignal.h"

#include <QUrl>

#include <curl/curl.h>

#include <memory>

namespace kivo {

namespace {

struct CurlEasyDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

int DefaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("http")) {
        return 80;
    }
    if (scheme == QLatin1String("https")) {
        return 443;
    }
    return -1;
}

// Called about once a second while the connection is attempted, also before it is made.
int AbortOnStopRequest(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return StopRequested() ? 1 : 0;
}

} // namespace

bool ProbeHttpConnection(const QString& pUrl, int pTimeoutMs)
{
    const QUrl target(pUrl.trimmed(), QUrl::StrictMode);
    const QString scheme = target.scheme().toLower();
    const int port = target.port(DefaultPort(scheme));
    if (!target.isValid() || target.host().isEmpty() || DefaultPort(scheme) < 0 || port <= 0 || pTimeoutMs <= 0) {
        return false;
    }
    // Only the TCP connection is wanted: a plain http address with the same host and port makes
    // libcurl stop after the connect, with no TLS handshake and no request.
    QUrl endpoint;
    endpoint.setScheme(QStringLiteral("http"));
    endpoint.setHost(target.host());
    endpoint.setPort(port);
    endpoint.setPath(QStringLiteral("/"));
    const QByteArray endpointText = endpoint.toString(QUrl::FullyEncoded).toUtf8();

    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl) {
        return false;
    }
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, endpointText.constData());
    curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
    // The bound covers name resolution too (libcurl resolves in a thread of its own here).
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(pTimeoutMs));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(pTimeoutMs));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &AbortOnStopRequest);
    // A direct connection is what tells whether the site is reachable, not whether a proxy is.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
#if LIBCURL_VERSION_NUM >= 0x075700
    // After a resolve time-out, leave the resolver thread behind instead of waiting for it.
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
#endif
    return curl_easy_perform(handle) == CURLE_OK;
}

} // namespace kivo
