/*
 * Sends blocking GET requests through a TCurlTransfer that each client owns, keeps the body in
 * memory and decodes it by the charset its Content-Type names. The timeout setters pass straight
 * to the transfer. Headers live in two lists, public and private, which SetNamedHeader keeps from
 * sharing a name, and both lists go to the transfer at every Get. Get installs a data callback for
 * one Perform and removes it afterwards. An oversized body or a failed exchange becomes
 * EHttpClientException, and any status code the server sends comes back as a response.
 */
#include "infra/http/Kivo.Infra.HttpClient.h"

#include "infra/http/Kivo.Infra.CurlTransfer.h"

#include <QStringDecoder>

namespace kivo {

namespace {

// Only the parameters after the first ';' are scanned, and the first whose name is "charset" in
// any case wins: "text/html; Charset=\"ISO-8859-1\"" gives ISO-8859-1 without the quotes. The
// result is empty when no such parameter exists.
QByteArray CharsetOf(const QByteArray& pContentType)
{
    const QList<QByteArray> parts = pContentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).trimmed();
        const qsizetype equals = part.indexOf('=');
        // equals > 0 skips a part that has no '=' or begins with one.
        if (equals > 0 && part.left(equals).trimmed().toLower() == "charset") {
            QByteArray value = part.mid(equals + 1).trimmed();
            // The size check keeps a lone '"' from being stripped to nothing.
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
                value = value.mid(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

using THeaderList = QList<QPair<QByteArray, QByteArray>>;

// One header of a name across both lists: the new value replaces an earlier one wherever it stood.
void SetNamedHeader(THeaderList& pInto, THeaderList& pOther, const QString& pName, const QString& pValue)
{
    const QByteArray name = pName.toUtf8();
    // Removing the name from the other list first means a header set as private stops being sent
    // as public, and the reverse.
    pOther.removeIf([&name](const auto& pHeader) { return pHeader.first.compare(name, Qt::CaseInsensitive) == 0; });
    // The match ignores case, so "accept" replaces the value of "Accept" and keeps its place in
    // the list.
    for (auto& header : pInto) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = pValue.toUtf8();
            return;
        }
    }
    pInto.append({name, pValue.toUtf8()});
}

} // namespace

QString DecodeHttpBody(const QByteArray& pBody, const QByteArray& pContentType)
{
    const QByteArray charset = CharsetOf(pContentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        // An unknown charset name gives an invalid decoder, so the body falls back to UTF-8.
        if (decoder.isValid()) {
            return decoder.decode(pBody);
        }
    }
    return QString::fromUtf8(pBody);
}

THttpClient::THttpClient() : FTransfer(std::make_unique<TCurlTransfer>()) {}

THttpClient::~THttpClient() = default;

void THttpClient::SetConnectTimeout(int pMilliseconds)
{
    FTransfer->SetConnectTimeout(pMilliseconds);
}

void THttpClient::SetReadTimeout(int pMilliseconds)
{
    FTransfer->SetReadTimeout(pMilliseconds);
}

void THttpClient::SetTotalTimeout(int pMilliseconds)
{
    FTransfer->SetTotalTimeout(pMilliseconds);
}

void THttpClient::SetHeader(const QString& pName, const QString& pValue)
{
    SetNamedHeader(FHeaders, FPrivateHeaders, pName, pValue);
}

void THttpClient::SetPrivateHeader(const QString& pName, const QString& pValue)
{
    SetNamedHeader(FPrivateHeaders, FHeaders, pName, pValue);
}

THttpResponse THttpClient::Get(const QString& pUrl)
{
    QByteArray body;
    bool tooLarge = false;
    FTransfer->SetHeaders(FHeaders);
    FTransfer->SetPrivateHeaders(FPrivateHeaders);
    // Returning false stops the transfer before a block would push the body past MaxBodySize: with
    // 10 bytes of room left, a 16-byte block is refused and not appended. The lambda captures
    // locals by reference, which is why OnData is cleared right after Perform.
    FTransfer->OnData = [&](const char* pData, size_t pSize) {
        if (body.size() + qsizetype(pSize) > MaxBodySize) {
            tooLarge = true;
            return false;
        }
        body.append(pData, qsizetype(pSize));
        return true;
    };
    const bool done = FTransfer->Perform(pUrl);
    FTransfer->OnData = nullptr;
    // This is checked before done, so an abort caused by the size limit is reported as that and
    // not as the transfer's error text.
    if (tooLarge) {
        throw EHttpClientException(QStringLiteral("Response body larger than %1 bytes").arg(MaxBodySize));
    }
    if (!done) {
        throw EHttpClientException(FTransfer->ErrorText());
    }
    THttpResponse response;
    // This is the code the server sent, 4xx and 5xx included.
    response.StatusCode = int(FTransfer->ResponseCode());
    response.ContentType = FTransfer->ContentType();
    response.Body = DecodeHttpBody(body, response.ContentType);
    return response;
}

} // namespace kivo
