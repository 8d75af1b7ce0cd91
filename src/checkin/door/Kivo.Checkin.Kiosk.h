#pragma once

#include "checkin/supervisor/Kivo.Checkin.Supervisor.Pin.h"

#include <QString>
#include <optional>

namespace kivo {

// What the main window may be asked to open.
enum class TDeskCommand
{
    Checkin,
    Supervisor,
    Painel,
    FaleConosco,
    WebSite
};

// The desk as a kiosk (Checkin.Kiosk=1): the check-in window alone, full screen; the desk takes the keyboard
// back whenever another window takes it, and only the supervisor's PIN ends the kiosk.
class TCheckinKiosk
{
public:
    enum class TLeave
    {
        Left,      // the PIN matched: the desk is an ordinary desk again
        Cancelled, // nobody typed a PIN
        WrongPin,
        NoPin, // no PIN was ever set: the kiosk can only be switched off in its settings file
        Failed // the settings file could not be read
    };

    TCheckinKiosk(bool pOn, const TSupervisorPinStore& pStore) : FOn(pOn), FStore(pStore) {}

    bool On() const { return FOn; }
    // A kiosk opens the check-in window and nothing else.
    bool Allows(TDeskCommand pCommand) const { return !FOn || pCommand == TDeskCommand::Checkin; }
    // Closing the check-in window or the program while a kiosk ends the kiosk first.
    bool ClosingNeedsPin() const { return FOn; }
    // Whether the desk must take the keyboard back now.
    bool Reclaims(bool pListening) const { return FOn && !pListening; }

    // Whether asking for a PIN makes sense: false when none is set (or it cannot be read).
    std::optional<TLeave> CannotLeave() const;
    // Ends the kiosk when pPin is the supervisor's; nothing typed is Cancelled.
    TLeave Leave(const std::optional<QString>& pPin);
    // What the attendant reads after a leave that did not end the kiosk.
    static QString LeaveText(TLeave pLeave);

private:
    bool FOn;
    TSupervisorPinStore FStore;
};

} // namespace kivo
