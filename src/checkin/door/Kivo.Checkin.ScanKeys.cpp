#include "checkin/door/Kivo.Checkin.ScanKeys.h"

namespace kivo {

namespace {

bool IsDigit(const QString& pText)
{
    return pText.size() == 1 && pText.at(0) >= QLatin1Char('0') && pText.at(0) <= QLatin1Char('9');
}

} // namespace

TScanKeyAction TScanKeyRouter::Route(int pKey, const QString& pText, Qt::KeyboardModifiers pModifiers, bool pInField,
                                     const QString& pFieldText)
{
    // Shortcuts (Alt+L and the like) are the attendant's, never a scanner's; keypad digits are a scanner's too.
    if ((pModifiers & ~(Qt::KeypadModifier | Qt::ShiftModifier)) != Qt::NoModifier) {
        return TScanKeyAction::Pass;
    }
    const bool scanInProgress = !pFieldText.isEmpty();
    switch (pKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The field handles its own Enter; elsewhere an Enter ends the scan typed so far instead of
        // pressing the focused button.
        return !pInField && scanInProgress ? TScanKeyAction::Read : TScanKeyAction::Pass;
    case Qt::Key_Tab:
        // Scanners set to end their codes with Tab; in an empty field Tab moves the focus as usual.
        return pInField && scanInProgress && pModifiers == Qt::NoModifier ? TScanKeyAction::Read : TScanKeyAction::Pass;
    default:
        return !pInField && IsDigit(pText) ? TScanKeyAction::ToField : TScanKeyAction::Pass;
    }
}

QString ScanListeningText(bool pListening)
{
    return pListening ? QStringLiteral("PRONTO PARA LEITURA") : QStringLiteral("LEITURA PAUSADA — clique aqui");
}

} // namespace kivo
