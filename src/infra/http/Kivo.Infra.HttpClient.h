#pragma once

#include "infra/Kivo.Infra.Exception.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

namespace kivo {

// The exchange itself failed (no connection, name not resolved, connection dropped, read timeout).
KIVO_DECLARE_EXCEPTION(EHttpClientException, Exception);

struct THttpResponse
{
    int StatusCode = 0;
    QByteArray ContentType;
    // Decoded in the charset the Content-Type names, UTF-8 when it names none.
    QString Body;
};

class TCurlTransfer;

// Blocking HTTP GET over libcurl. Follows redirects, asks for no compression, keeps no cookies, checks
// certificates on https. An error status (4xx, 5xx) is an ordinary answer; only a failed exchange raises.
class THttpClient
{
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // Milliseconds; 0 leaves the wait unbounded.
    void SetConnectTimeout(int pMilliseconds);
    // Longest wait for the next byte once connected; a long answer that keeps flowing is never cut.
    void SetReadTimeout(int pMilliseconds);
    // Longest time one whole exchange may take, from the connection to the last byte; 0 leaves it unbounded.
    // Unlike the read timeout it also ends an answer that trickles in.
    void SetTotalTimeout(int pMilliseconds);
    // Sent with every request; a second header of the same name replaces the first.
    void SetHeader(const QString& pName, const QString& pValue);
    // The same for a secret (a key): sent only to the host of the address asked for, never after a redirect
    // to another host or from https down to http.
    void SetPrivateHeader(const QString& pName, const QString& pValue);

    THttpResponse Get(const QString& pUrl);

    // Largest body accepted, so a runaway answer cannot eat the memory.
    static constexpr qsizetype MaxBodySize = 32 * 1024 * 1024;

private:
    std::unique_ptr<TCurlTransfer> FTransfer;
    QList<QPair<QByteArray, QByteArray>> FHeaders;
    QList<QPair<QByteArray, QByteArray>> FPrivateHeaders;
};

// Text of a body in the charset named by a Content-Type value (UTF-8 when none or unknown).
QString DecodeHttpBody(const QByteArray& pBody, const QByteArray& pContentType);

} // namespace kivo
