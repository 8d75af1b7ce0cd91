#pragma once

#include "Kivo.Test.Database.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace kivo::test {

// A database of the base schema and the demo reference rows, brought up to date by the schema
// upgrade (so it has the entry journal).
QString CreateUpgradedDatabase(const QString& pFolder, const QString& pName = QStringLiteral("kivo.fdb"));

// One journal row as a desk or a supervisor writes it. pResultado: 1 accepted, 2 refused,
// 3 not found, 4 manual admission, 5 undo of the admission pUndoes.
void InsertScan(TTestConnection& pConnection, qint64 pId, const QDateTime& pWhen, const QString& pCaixa, int pResultado,
                const QVariant& pVenId = QVariant(), const QString& pMotivo = QString(),
                const QVariant& pUndoes = QVariant(), const QString& pEan = QStringLiteral("7890000000000"));

// The door board's sample, seen at BoardSampleNow() (09/03/2024 19:32:10):
// sales: Pista/Inteira (type 1) 4 sold, 2 admitted (one counted by an older tool without a read
// count, one undone back to 0); Passaporte 3 dias/Camarote (type 4) 3 sold, 2 admitted, 4 entries;
// one sale of type 9, which does not exist. Totals 8 sold, 4 admitted, 6 entries.
// journal: Portaria 1 admitted one at 19:31:00 (another at 19:25 was undone) and met one unknown
// barcode; Portaria 2 admitted one by hand exactly an hour before and was refused twice
// "Código de barra já fez check-in" (once stored after the barcode); Portaria 4 scanned at the
// chart's first minutes; Portaria 3 only before the chart's span.
void InsertBoardSample(TTestConnection& pConnection);
QDateTime BoardSampleNow();

// Two check-in lists of event 1, seen at BoardSampleNow(); sale and journal keys from 101, so it sits beside the
// board's sample. "Pista" (list 1) admits types 1 and 2 (type 3 is named but not admitted); "Camarote" (list 2)
// names no type, so it admits every type of event 1. Sales: 101 (type 1) inside; 102 (type 1) went out;
// 103 (type 2) went out and came back; 104 (type 3) inside; 105 (type 1) never entered; 106 (type 1) admitted
// and undone; 107 (type 4, checked in by a tool without a read count) inside; 108 (type 1) of event 2, inside.
// So "Pista" has 3 admitted, 2 inside; "Camarote" 5 admitted, 4 inside; every sale 6 admitted, 5 inside.
// Journal, at "Pista": three admissions, two exits, one re-entry, refusals already_used twice and other_event
// once; at "Camarote": the undone admission, an interval refusal and a barcode not found; at a desk without a
// list: a refusal without a reason code.
void InsertListsSample(TTestConnection& pConnection);

// One journal row with the desk's list (0 for none), the reason code and the entry an admission wrote.
void InsertListScan(TTestConnection& pConnection, qint64 pId, const QDateTime& pWhen, int pResultado,
                    const QVariant& pVenId, qint64 pListId, const QString& pCodigo = QString(), int pEntrada = 0,
                    const QVariant& pUndoes = QVariant());

} // namespace kivo::test
