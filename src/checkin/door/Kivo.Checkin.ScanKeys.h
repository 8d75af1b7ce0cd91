#pragma once

#include <QString>
#include <Qt>

namespace kivo {

// What the check-in window does with a key pressed while it has the keyboard.
enum class TScanKeyAction
{
    Pass,    // the key keeps its usual meaning
    ToField, // a scanner's digit typed while the focus is elsewhere: it belongs in the barcode field
    Read     // ends a scan: read the field now
};

// Decides where a key goes, so that no scan is lost wherever the focus stands in the window.
class TScanKeyRouter
{
public:
    // pInField: the key was sent to the barcode field; pFieldText: the field's text before the key.
    static TScanKeyAction Route(int pKey, const QString& pText, Qt::KeyboardModifiers pModifiers, bool pInField,
                                const QString& pFieldText);
};

// One key typed somewhere in the program outside the check-in window.
struct TProgramKey
{
    int Key = 0;
    QString Text;
    Qt::KeyboardModifiers Modifiers;
    // When it was typed, in milliseconds on any steady clock (the X server's for real keys).
    qint64 AtMs = 0;
    // The focus is on a field that takes text (a search, a reason, a PIN): typing there stays typing.
    bool Editable = false;
};

// What happens to a key typed outside the check-in window.
enum class TProgramKeyAction
{
    Pass,     // the key keeps its usual meaning
    ToDesk,   // a digit with no text field to type into: it goes to the desk's barcode field
    ReadDesk, // ends the digits waiting in the desk's field: read them
    ReadBurst // ends a scanner's burst typed into a text field: take its digits back and read them
};

// Tells a scanner from a person outside the check-in window. Where no text field has the focus, a digit
// has no other use: it goes to the desk, and Enter or Tab after digits reads them, as in the check-in
// window. In a text field typing keeps working; only a burst at scanner speed is a scan: at least
// kMinDigits digits, each within kMaxGapMs of the one before, ended by Enter or Tab within kMaxGapMs. A
// person types some ten keys a second at best; a scanner types one every few milliseconds.
class TScanBurst
{
public:
    static constexpr int kMinDigits = 6;
    static constexpr qint64 kMaxGapMs = 40;

    // pDeskHasDigits: the desk's field holds digits that wait for their end key.
    TProgramKeyAction Route(const TProgramKey& pKey, bool pDeskHasDigits);
    // The digits of the burst just read (ReadBurst), or of the burst under way.
    const QString& Digits() const { return FDigits; }
    // The key just routed began a new burst in a text field (the field's text before it is worth keeping).
    bool Started() const { return FStarted; }
    void Reset();

private:
    QString FDigits;
    qint64 FLastAtMs = 0;
    bool FEditable = false;
    bool FStarted = false;
};

// The strip that tells whether scans reach the field.
QString ScanListeningText(bool pListening);
// The strip of a kiosk that lost the keyboard while it takes it back.
QString ScanReclaimingText();

} // namespace kivo
