#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <curl/curl.h>
#include <exception>
#include <functional>

namespace kivo {

// One libcurl GET driven through the multi interface, so that a read timeout (no byte for a while), a deadline for
// the whole exchange and an abort request are checked between short polls. A stop request of the program aborts
// every transfer.
// Shared by the HTTP client and the downloader; every transfer of one object reuses its connection cache.
class TCurlTransfer
{
public:
    TCurlTransfer();
    ~TCurlTransfer();
    TCurlTransfer(const TCurlTransfer&) = delete;
    TCurlTransfer& operator=(const TCurlTransfer&) = delete;

    // Milliseconds; 0 leaves the wait unbounded.
    void SetConnectTimeout(int pMilliseconds) { FConnectTimeout = pMilliseconds; }
    void SetReadTimeout(int pMilliseconds) { FReadTimeout = pMilliseconds; }
    // Longest time the whole exchange may take, connection included; 0 leaves it unbounded (long downloads).
    void SetTotalTimeout(int pMilliseconds) { FTotalTimeout = pMilliseconds; }
    void SetHeaders(const QList<QPair<QByteArray, QByteArray>>& pHeaders) { FHeaders = pHeaders; }
    // Headers for the host of the address given to Perform alone (a key): a redirect to another host, or from
    // https down to http, goes on without them.
    void SetPrivateHeaders(const QList<QPair<QByteArray, QByteArray>>& pHeaders) { FPrivateHeaders = pHeaders; }
    // Asks for the bytes from pFrom on (a Range header); negative asks for the whole resource.
    void SetRangeFrom(qint64 pFrom) { FRangeFrom = pFrom; }

    // Body bytes of the final answer (redirect bodies are skipped); return false to abort.
    std::function<bool(const char* pData, size_t pSize)> OnData;
    // The connection is made and the request is about to go out.
    std::function<void()> OnConnect;
    // Between two polls; return false to abort.
    std::function<bool()> OnIdle;

    // Runs the GET to its end, following up to MaxRedirects redirects to http or https addresses. False when the
    // exchange failed, timed out or was aborted; ErrorText() says why.
    bool Perform(const QString& pUrl);

    static constexpr int MaxRedirects = 10;

    QString ErrorText() const { return FErrorText; }
    bool WasAborted() const { return FAborted; }
    bool WasConnected() const { return FConnected; }
    long ResponseCode() const;
    // -1 when the answer did not state it.
    qint64 ContentLength() const;
    QByteArray ContentType() const;
    // A header of the final answer, empty when absent (name without regard to case).
    QByteArray HeaderValue(const QByteArray& pName) const;

private:
    using TClock = std::chrono::steady_clock;

    static size_t WriteCallback(char* pData, size_t pSize, size_t pCount, void* pSelf);
    static size_t HeaderCallback(char* pData, size_t pSize, size_t pCount, void* pSelf);
    static int PrereqCallback(void* pSelf, char*, char*, int, int);
    void Configure(const QString& pUrl, bool pWithPrivateHeaders, curl_slist** pHeaderList);
    // One request and its answer; pRedirect gets the address an answer redirects to, empty for a final answer.
    bool PerformOnce(const QString& pUrl, bool pWithPrivateHeaders, QString& pRedirect);
    bool IsRedirectAnswer() const;
    void MarkActivity() { FLastActivity = TClock::now(); }
    bool ReadTimedOut() const;

    CURL* FEasy = nullptr;
    CURLM* FMulti = nullptr;
    char FErrorBuffer[256] = {};
    int FConnectTimeout = 0;
    int FReadTimeout = 0;
    int FTotalTimeout = 0;
    qint64 FRangeFrom = -1;
    QList<QPair<QByteArray, QByteArray>> FHeaders;
    QList<QPair<QByteArray, QByteArray>> FPrivateHeaders;
    QList<QPair<QByteArray, QByteArray>> FResponseHeaders;
    QString FErrorText;
    bool FAborted = false;
    bool FConnected = false;
    TClock::time_point FLastActivity;
    // An exception of a handler, carried across libcurl's C frames and raised again by Perform.
    std::exception_ptr FPending;
};

} // namespace kivo
