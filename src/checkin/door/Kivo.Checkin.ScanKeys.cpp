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

TProgramKeyAction TScanBurst::Route(const TProgramKey& pKey, bool pDeskHasDigits)
{
    FStarted = false;
    const bool plain = (pKey.Modifiers & ~(Qt::KeypadModifier | Qt::ShiftModifier)) == Qt::NoModifier;
    const bool quick = !FDigits.isEmpty() && pKey.AtMs - FLastAtMs >= 0 && pKey.AtMs - FLastAtMs <= kMaxGapMs;
    if (plain && IsDigit(pKey.Text)) {
        if (!quick || FEditable != pKey.Editable) {
            FDigits.clear();
            FStarted = pKey.Editable;
        }
        FDigits += pKey.Text;
        FLastAtMs = pKey.AtMs;
        FEditable = pKey.Editable;
        return pKey.Editable ? TProgramKeyAction::Pass : TProgramKeyAction::ToDesk;
    }
    const bool endKey = pKey.Key == Qt::Key_Return || pKey.Key == Qt::Key_Enter ||
                        (pKey.Key == Qt::Key_Tab && pKey.Modifiers == Qt::NoModifier);
    if (!plain || !endKey) {
        Reset();
        return TProgramKeyAction::Pass;
    }
    if (!pKey.Editable) {
        Reset();
        return pDeskHasDigits ? TProgramKeyAction::ReadDesk : TProgramKeyAction::Pass;
    }
    const bool burst = quick && FEditable && FDigits.size() >= kMinDigits;
    if (!burst) {
        Reset();
        return TProgramKeyAction::Pass;
    }
    // Kept for the caller to read; the next digit starts afresh, being too late or after an end key.
    FLastAtMs = pKey.AtMs - kMaxGapMs - 1;
    return TProgramKeyAction::ReadBurst;
}

void TScanBurst::Reset()
{
    FDigits.clear();
    FStarted = false;
}

QString ScanListeningText(bool pListening)
{
    return pListening ? QStringLiteral("PRONTO PARA LEITURA") : QStringLiteral("LEITURA PAUSADA — clique aqui");
}

QString ScanReclaimingText()
{
    return QStringLiteral("LEITURA PAUSADA — outra janela tomou o teclado; o balcão está voltando para a frente");
}

} // namespace kivo
