#pragma once

#include "infra/properties/Kivo.Infra.MappedProperties.h"

#include <QString>
#include <QStringList>

namespace kivo {

// The sentence for a setting that is not a clean number: the setting, the text found and the value used.
QString UncleanNumberText(const TPropertyNumberNote& pNote);

// Every numeric setting of "KivoServer.properties", "KivoCheckin.properties" and "KivoWeb.properties" that is present
// but not a clean number, one sentence each (loading the configurations not loaded yet).
QStringList UncleanNumberSettings();

} // namespace kivo
