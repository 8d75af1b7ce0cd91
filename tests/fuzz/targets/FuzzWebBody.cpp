// The web service's answers: a body in any charset a Content-Type may name, and any text as a version record.
#include "infra/http/Kivo.Infra.HttpClient.h"
#include "web/Kivo.Web.DTO.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(pData), qsizetype(pSize));
    // "Content-Type NUL body"; without a NUL the whole input is the body of an answer that names no charset.
    const qsizetype cut = bytes.indexOf('\0');
    const QByteArray contentType = cut >= 0 ? bytes.left(cut) : QByteArray();
    const QByteArray body = cut >= 0 ? bytes.mid(cut + 1) : bytes;

    const QString text = kivo::DecodeHttpBody(body, contentType);
    if (contentType.isEmpty() && text != QString::fromUtf8(body)) {
        std::abort();
    }
    try {
        const std::unique_ptr<kivo::TVersaoDTO> record = kivo::TVersaoDTO::FromJson(text);
        if (!record) {
            std::abort();
        }
    } catch (const kivo::EJSONMapperException&) {
        // Not an object: the service client turns this into its converter error.
    }
    return 0;
}
