/*
 * Runs HTTP or HTTPS GETs through a libcurl easy handle placed in a multi handle, so PerformOnce
 * can poll in short steps and check the stop request, the deadline, the read timeout and OnIdle
 * between them. Perform calls PerformOnce once per hop, follows redirects itself and drops the
 * private headers once a hop leaves the trusted host. The static callbacks get the object back
 * through their user pointer: the header callback collects the current answer's headers, the write
 * callback hands body bytes to OnData, and the prereq callback marks the connection. Handler
 * exceptions wait in FPending and are raised again after the handle is removed.
 */
#include "infra/http/Kivo.Infra.CurlTransfer.h"

#include "platform/Kivo.Platform.StopSignal.h"

#include <QUrl>
#include <mutex>
#include <utility>

namespace kivo {

namespace {

// libcurl's global set-up is not thread-safe; run it once before the first handle.
void EnsureCurlGlobal()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The wait between two polls bounds how late an abort request or a read timeout is noticed.
constexpr int PollMilliseconds = 50;

// Frees the header list on every exit of PerformOnce, the rethrow included; libcurl does not copy
// the CURLOPT_HTTPHEADER list, so the list must live until the handle is removed.
struct TSlistGuard
{
    curl_slist* List = nullptr;
    ~TSlistGuard() { curl_slist_free_all(List); }
};

// A CR or LF in a configured value would let it start a header of its own.
QByteArray HeaderSafe(QByteArray pText)
{
    // For example "a\r\nb" becomes "ab".
    pText.replace('\r', QByteArray()).replace('\n', QByteArray());
    return pText;
}

bool IsWebScheme(const QString& pScheme)
{
    return pScheme == QLatin1String("http") || pScheme == QLatin1String("https");
}

// Private headers go on only to the host they were meant for, and never from https down to plain http.
bool SameTrustedHost(const QUrl& pOrigin, const QUrl& pTarget)
{
    // Hosts compare without regard to case, and an https origin followed by an http target fails
    // even on the same host.
    if (pOrigin.host().compare(pTarget.host(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    return !(pOrigin.scheme().toLower() == QLatin1String("https") &&
             pTarget.scheme().toLower() != QLatin1String("https"));
}

} // namespace

TCurlTransfer::TCurlTransfer()
{
    EnsureCurlGlobal();
    // Either handle may stay null if libcurl cannot create it; PerformOnce checks both before use.
    FEasy = curl_easy_init();
    FMulti = curl_multi_init();
}

TCurlTransfer::~TCurlTransfer()
{
    if (FMulti != nullptr) {
        curl_multi_cleanup(FMulti);
    }
    if (FEasy != nullptr) {
        curl_easy_cleanup(FEasy);
    }
}

void TCurlTransfer::Configure(const QString& pUrl, bool pWithPrivateHeaders, curl_slist** pHeaderList)
{
    // The reset clears the options of an earlier hop or call but keeps the handle's live
    // connections for reuse.
    curl_easy_reset(FEasy);
    const QByteArray url = pUrl.toUtf8();
    curl_easy_setopt(FEasy, CURLOPT_URL, url.constData()); // libcurl copies option strings
    curl_easy_setopt(FEasy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(FEasy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FEasy, CURLOPT_ERRORBUFFER, FErrorBuffer);
    // Direct connections only, whatever proxy the environment names.
    curl_easy_setopt(FEasy, CURLOPT_PROXY, "");
    // Redirects are followed by Perform itself: libcurl would carry every custom header to any host.
    curl_easy_setopt(FEasy, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(FEasy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(FEasy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(FEasy, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(FEasy, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(FEasy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(FEasy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(FEasy, CURLOPT_CONNECTTIMEOUT_MS, long(FConnectTimeout));
    // The range is open-ended: FRangeFrom 1000 gives "1000-", which asks for everything from byte
    // 1000 on.
    if (FRangeFrom >= 0) {
        const QByteArray range = QByteArray::number(FRangeFrom) + '-';
        curl_easy_setopt(FEasy, CURLOPT_RANGE, range.constData());
    }
    for (const auto& header : FHeaders) {
        const QByteArray line = HeaderSafe(header.first) + ": " + HeaderSafe(header.second);
        *pHeaderList = curl_slist_append(*pHeaderList, line.constData());
    }
    // Private headers follow the common ones and are left out when Perform has marked this hop as
    // untrusted.
    if (pWithPrivateHeaders) {
        for (const auto& header : FPrivateHeaders) {
            const QByteArray line = HeaderSafe(header.first) + ": " + HeaderSafe(header.second);
            *pHeaderList = curl_slist_append(*pHeaderList, line.constData());
        }
    }
    curl_easy_setopt(FEasy, CURLOPT_HTTPHEADER, *pHeaderList);
    curl_easy_setopt(FEasy, CURLOPT_WRITEFUNCTION, &TCurlTransfer::WriteCallback);
    curl_easy_setopt(FEasy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(FEasy, CURLOPT_HEADERFUNCTION, &TCurlTransfer::HeaderCallback);
    curl_easy_setopt(FEasy, CURLOPT_HEADERDATA, this);
    // libcurl calls the prereq callback once the connection is up and just before the request goes
    // out.
    curl_easy_setopt(FEasy, CURLOPT_PREREQFUNCTION, &TCurlTransfer::PrereqCallback);
    curl_easy_setopt(FEasy, CURLOPT_PREREQDATA, this);
}

bool TCurlTransfer::Perform(const QString& pUrl)
{
    const QUrl origin(pUrl);
    QString url = pUrl;
    bool withPrivateHeaders = true;
    // Each round is one hop. With MaxRedirects 10, redirects seen at rounds 0 through 9 are
    // followed, and a redirect in round 10, the eleventh request, fails.
    for (int redirects = 0;; ++redirects) {
        QString next;
        if (!PerformOnce(url, withPrivateHeaders, next)) {
            return false;
        }
        if (next.isEmpty()) {
            return true;
        }
        const QUrl target(next);
        if (!target.isValid() || !IsWebScheme(target.scheme().toLower())) {
            FErrorText = QStringLiteral("Redirect to an address that is not http or https refused: ") + next;
            return false;
        }
        if (redirects >= MaxRedirects) {
            FErrorText = QStringLiteral("More than %1 redirects").arg(MaxRedirects);
            return false;
        }
        // Once dropped, the private headers stay off for every later hop, even one that returns to
        // the origin host.
        withPrivateHeaders = withPrivateHeaders && SameTrustedHost(origin, target);
        url = next;
    }
}

bool TCurlTransfer::IsRedirectAnswer() const
{
    const long code = ResponseCode();
    // Only these codes count as redirects, and only with a Location header; a 304, or a 3xx
    // without Location, is a final answer.
    const bool redirectCode = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    return redirectCode && !HeaderValue("Location").isEmpty();
}

bool TCurlTransfer::PerformOnce(const QString& pUrl, bool pWithPrivateHeaders, QString& pRedirect)
{
    // State left by an earlier hop or call is cleared, so the callbacks and the result checks see
    // only this request.
    pRedirect.clear();
    FErrorText.clear();
    FErrorBuffer[0] = '\0';
    FAborted = false;
    FConnected = false;
    FResponseHeaders.clear();
    FPending = nullptr;
    if (FEasy == nullptr || FMulti == nullptr) {
        FErrorText = QStringLiteral("Could not initialise libcurl");
        return false;
    }

    // Declared before the transfer starts, so the list is freed only at scope exit, after
    // curl_multi_remove_handle.
    TSlistGuard headers;
    Configure(pUrl, pWithPrivateHeaders, &headers.List);
    curl_multi_add_handle(FMulti, FEasy);

    // The deadline is always computed but only checked when FTotalTimeout is positive.
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(FTotalTimeout);
    bool timedOut = false;
    bool pastDeadline = false;
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        const CURLMcode multiResult = curl_multi_perform(FMulti, &running);
        if (multiResult != CURLM_OK) {
            FErrorText = QString::fromUtf8(curl_multi_strerror(multiResult));
            break;
        }
        int queued = 0;
        // All queued messages are drained, and only the completion of this object's easy handle
        // ends the loop.
        while (CURLMsg* message = curl_multi_info_read(FMulti, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == FEasy) {
                result = message->data.result;
                done = true;
            }
        }
        // A callback may set FAborted during curl_multi_perform; the abort is then reported as
        // such, even though libcurl also finished the transfer with its own error code.
        if (done || FAborted) {
            break;
        }
        if (StopRequested()) {
            FAborted = true;
            break;
        }
        if (FTotalTimeout > 0 && TClock::now() >= deadline) {
            pastDeadline = true;
            break;
        }
        if (ReadTimedOut()) {
            timedOut = true;
            break;
        }
        // A throwing OnIdle leaves goOn false, so the transfer aborts and the exception is raised
        // again once the handle is removed.
        if (OnIdle) {
            bool goOn = false;
            try {
                goOn = OnIdle();
            } catch (...) {
                FPending = std::current_exception();
            }
            if (!goOn) {
                FAborted = true;
                break;
            }
        }
        // Waits at most PollMilliseconds, or less when a socket has activity, so the checks above
        // run about every 50 ms or more often.
        curl_multi_poll(FMulti, nullptr, 0, PollMilliseconds, nullptr);
    }
    curl_multi_remove_handle(FMulti, FEasy);

    // A handler's exception takes precedence over every error text below.
    if (FPending) {
        std::rethrow_exception(std::exchange(FPending, nullptr));
    }
    if (FAborted) {
        FErrorText = QStringLiteral("Transfer aborted");
        return false;
    }
    if (pastDeadline) {
        FErrorText = QStringLiteral("Request timed out after %1 ms").arg(FTotalTimeout);
        return false;
    }
    if (timedOut) {
        FErrorText = QStringLiteral("Read timed out after %1 ms without data").arg(FReadTimeout);
        return false;
    }
    // At this point only a failed curl_multi_perform can have set the text.
    if (!FErrorText.isEmpty()) {
        return false;
    }
    if (result != CURLE_OK) {
        // The error buffer's text, when libcurl filled it, is preferred over the generic text for
        // the code.
        FErrorText = FErrorBuffer[0] != '\0' ? QString::fromUtf8(FErrorBuffer).trimmed()
                                             : QString::fromUtf8(curl_easy_strerror(result));
        return false;
    }
    if (IsRedirectAnswer()) {
        char* target = nullptr;
        curl_easy_getinfo(FEasy, CURLINFO_REDIRECT_URL, &target);
        // libcurl resolves a relative Location against the address asked for; one it cannot is kept as sent.
        pRedirect = target != nullptr ? QString::fromUtf8(target) : QString::fromUtf8(HeaderValue("Location"));
    }
    return true;
}

bool TCurlTransfer::ReadTimedOut() const
{
    // No read timeout applies before the connection is made. For example, with FReadTimeout 30000
    // and the last byte 31 seconds ago, this returns true.
    if (!FConnected || FReadTimeout <= 0) {
        return false;
    }
    return TClock::now() - FLastActivity > std::chrono::milliseconds(FReadTimeout);
}

size_t TCurlTransfer::WriteCallback(char* pData, size_t pSize, size_t pCount, void* pSelf)
{
    auto* self = static_cast<TCurlTransfer*>(pSelf);
    const size_t size = pSize * pCount;
    self->MarkActivity();
    // A redirect's own body is no part of the answer.
    if (!self->OnData || self->IsRedirectAnswer()) {
        return size;
    }
    bool goOn = false;
    try {
        goOn = self->OnData(pData, size);
    } catch (...) {
        self->FPending = std::current_exception();
    }
    // Returning a count other than size makes libcurl end the transfer with a write error, which
    // PerformOnce reports as an abort.
    if (!goOn) {
        self->FAborted = true;
        return 0;
    }
    return size;
}

size_t TCurlTransfer::HeaderCallback(char* pData, size_t pSize, size_t pCount, void* pSelf)
{
    auto* self = static_cast<TCurlTransfer*>(pSelf);
    const size_t size = pSize * pCount;
    self->MarkActivity();
    // For example "Content-Type: text/html\r\n" is stored as ("content-type", "text/html"); the
    // blank line that ends the headers has no colon and is skipped.
    const QByteArray line = QByteArray(pData, qsizetype(size)).trimmed();
    // Each answer (a redirect, a 100 Continue, the final one) starts over with its status line.
    if (line.startsWith("HTTP/")) {
        self->FResponseHeaders.clear();
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        self->FResponseHeaders.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return size;
}

// Runs once per PerformOnce, after PerformOnce has cleared FConnected.
int TCurlTransfer::PrereqCallback(void* pSelf, char*, char*, int, int)
{
    auto* self = static_cast<TCurlTransfer*>(pSelf);
    // The read timeout counts from here: before, the connect timeout bounds the wait.
    self->FConnected = true;
    self->MarkActivity();
    if (self->OnConnect) {
        try {
            self->OnConnect();
        } catch (...) {
            self->FPending = std::current_exception();
            self->FAborted = true;
            // Aborting here makes libcurl fail the transfer before the request is sent.
            return CURL_PREREQFUNC_ABORT;
        }
    }
    return CURL_PREREQFUNC_OK;
}

long TCurlTransfer::ResponseCode() const
{
    long code = 0;
    curl_easy_getinfo(FEasy, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

qint64 TCurlTransfer::ContentLength() const
{
    curl_off_t length = -1;
    // libcurl itself reports -1 when the answer gave no length.
    if (curl_easy_getinfo(FEasy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
        return -1;
    }
    return qint64(length);
}

QByteArray TCurlTransfer::ContentType() const
{
    char* type = nullptr;
    curl_easy_getinfo(FEasy, CURLINFO_CONTENT_TYPE, &type);
    return type != nullptr ? QByteArray(type) : QByteArray();
}

QByteArray TCurlTransfer::HeaderValue(const QByteArray& pName) const
{
    const QByteArray name = pName.toLower();
    // HeaderCallback already lowered the stored names; when a header repeats, the first one wins.
    for (const auto& header : FResponseHeaders) {
        if (header.first == name) {
            return header.second;
        }
    }
    return {};
}

} // namespace kivo
