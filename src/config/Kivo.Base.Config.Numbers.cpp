/*
 * Collects, for display, one sentence per numeric setting that was present but not a clean number,
 * across the server, check-in and web configurations, and adds the check-in desk's note on an
 * unrecognised direction.
 */
#include "config/Kivo.Base.Config.Numbers.h"

#include "config/Kivo.Checkin.Config.h"
#include "config/Kivo.Server.Config.h"
#include "config/Kivo.Web.Config.h"

namespace kivo {

QString UncleanNumberText(const TPropertyNumberNote& pNote)
{
    if (pNote.Text.isEmpty()) {
        // An empty value gets its own wording, since a quoted empty text would read oddly.
        return QStringLiteral("%1 está vazio; em uso: %2").arg(pNote.Key).arg(pNote.Used);
    }
    // In quotes, so a blank before or after the number shows.
    return QStringLiteral("%1 = \"%2\" não é só um número; em uso: %3").arg(pNote.Key, pNote.Text).arg(pNote.Used);
}

QStringList UncleanNumberSettings()
{
    QStringList texts;
    // Calling each Instance() loads that configuration if it is not loaded yet, so this report
    // reads all three files.
    const TMappedPropertiesFile* const configs[] = {&TServerConfig::Instance(), &TCheckinConfig::Instance(),
                                                    &TWebConfig::Instance()};
    for (const TMappedPropertiesFile* config : configs) {
        for (const TPropertyNumberNote& note : config->NumberNotes()) {
            texts << UncleanNumberText(note);
        }
    }
    // The direction note is not a number note but joins the same list; it is empty when Direction
    // is blank, entry or exit.
    if (const QString direction = TCheckinConfig::Instance().DirectionNote(); !direction.isEmpty()) {
        texts << direction;
    }
    return texts;
}

} // namespace kivo
