#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace kivo {

class TSqlResultSet;

// A numeric column's value as read; NULL reads as 0.
qint64 NumberOrZero(const QVariant& pValue);

// The columns of one sale and its ticket type that the check-in rule reads. The three state
// columns keep their values exactly as read (NULL included): the write matches the row against them.
struct TCheckinRow
{
    qint64 VenId = 0;
    QVariant Checkin;         // VEN_CHECKIN
    QVariant CheckinDtHr;     // VEN_CHECKIN_DTHR
    QVariant QtdeLida;        // VEN_QTDE_LIDA
    QVariant Vias;            // ING_VIAS
    QString Descricao;        // ING_DESCRICAO
    QString Tipo;             // ING_TIPO
    QVariant CheckinDtHrText; // VEN_CHECKIN_DTHR to the ten-thousandth of a second, as text
    QDateTime RecordedAt;     // the check-in time this desk wrote, once accepted
    QString CheckinDesk;      // the desk of the admission the sale is at, from the journal; empty when unknown
    bool AnswerLost = false;  // accepted: an entry stored earlier whose answer never reached CheckinDesk
    qint64 EveId = 0;         // VEN_EVE_ID, read by the desk's procedure only
    qint64 IngId = 0;         // VEN_ING_ID, read by the desk's procedure only
    QVariant Presence;        // PRE_DENTRO: NULL never went out, 0 outside, 1 back inside
    QString Attention;        // accepted: the desk's list's attention text for the ticket type
    TCheckinMovement Movement = TCheckinMovement::Entry; // accepted: what the desk recorded
};

// The select list of a TCheckinRow over VENDA joined with INGRESSO; each reader writes its own join and
// WHERE, and may add columns after these.
QString CheckinRowColumns();
// How many columns CheckinRowColumns lists: a reader's own columns start at this position.
constexpr int kCheckinRowColumnCount = 8;
// The sale on the current row of a result selected with CheckinRowColumns.
TCheckinRow CheckinRowAt(const TSqlResultSet& pResult);

} // namespace kivo
