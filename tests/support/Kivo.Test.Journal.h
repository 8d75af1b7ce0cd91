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

} // namespace kivo::test
