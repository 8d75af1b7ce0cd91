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

// The strip that tells whether scans reach the field.
QString ScanListeningText(bool pListening);

} // namespace kivo
