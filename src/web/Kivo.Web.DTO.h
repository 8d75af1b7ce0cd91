#pragma once

#include "infra/Kivo.Infra.Exception.h"

#include <QString>
#include <memory>

namespace kivo {

// A JSON text that cannot fill the expected record.
KIVO_DECLARE_EXCEPTION(EJSONMapperException, Exception);

// Newest release of one of the maker's products, as the web service states it.
struct TVersaoDTO
{
    QString versao;
    QString link;
    // Optional: hex SHA-256 of the installer at link, for the integrity check of the download.
    QString sha256;

    // Fills a record from a JSON object by exact member name (case included); absent members stay empty,
    // other members are ignored. Raises EJSONMapperException with "JSONObject not assigned" for an empty or
    // invalid text and "Invalid class typecast" for valid JSON that is not an object.
    static std::unique_ptr<TVersaoDTO> FromJson(const QString& pJson);
};

} // namespace kivo
