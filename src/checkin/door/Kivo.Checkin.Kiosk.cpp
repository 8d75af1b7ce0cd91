/*
 * Decides whether a kiosk desk may be left. CannotLeave settles the cases that need no PIN. Leave
 * compares a typed PIN with the stored one and switches the kiosk off on a match. LeaveText words
 * the results the attendant must read.
 */
#include "checkin/door/Kivo.Checkin.Kiosk.h"

#include "logging/Kivo.Logging.h"

namespace kivo {

std::optional<TCheckinKiosk::TLeave> TCheckinKiosk::CannotLeave() const
{
    // A desk that is not a kiosk counts as already left.
    if (!FOn) {
        return TLeave::Left;
    }
    try {
        // A store that cannot be read gives Failed rather than letting the exception out.
        if (!FStore.IsSet()) {
            return TLeave::NoPin;
        }
    } catch (const std::exception&) {
        return TLeave::Failed;
    }
    return std::nullopt;
}

TCheckinKiosk::TLeave TCheckinKiosk::Leave(const std::optional<QString>& pPin)
{
    if (const std::optional<TLeave> cannot = CannotLeave()) {
        return *cannot;
    }
    // This is checked after CannotLeave, so a missing or unreadable PIN is reported before
    // Cancelled.
    if (!pPin) {
        return TLeave::Cancelled;
    }
    QString stored;
    try {
        stored = FStore.Stored();
    } catch (const std::exception&) {
        return TLeave::Failed;
    }
    // A wrong PIN is logged and the kiosk stays on.
    if (!TSupervisorPin::Matches(*pPin, stored)) {
        Logger().Info(QStringLiteral("Check-in: PIN errado ao sair do modo quiosque."));
        return TLeave::WrongPin;
    }
    FOn = false;
    Logger().Info(QStringLiteral("Check-in: modo quiosque encerrado com o PIN do supervisor."));
    return TLeave::Left;
}

QString TCheckinKiosk::LeaveText(TLeave pLeave)
{
    switch (pLeave) {
    case TLeave::Left:
    case TLeave::Cancelled:
        // These two need no message: the kiosk has ended, or the attendant chose not to type a
        // PIN.
        return {};
    case TLeave::WrongPin:
        return QStringLiteral("PIN do supervisor incorreto.");
    case TLeave::NoPin:
        return QStringLiteral("Nenhum PIN de supervisor foi definido: o modo quiosque só pode ser desligado no "
                              "arquivo KivoCheckin.properties (Checkin.Kiosk=0).");
    case TLeave::Failed:
        return QStringLiteral("Não foi possível ler o PIN do supervisor em KivoCheckin.properties.");
    }
    return {};
}

} // namespace kivo
