/*
 * Builds test databases with check-in journal fixtures. One helper creates an upgraded database.
 * Two insert single CHECKIN_LEITURA rows. Two lay down fixed samples of sales, lists, presence
 * rows and journal rows, which the door-board and list tests read against BoardSampleNow. Every
 * sample timestamp falls on BoardSampleNow's day, and the list sample's keys start at 101 so both
 * samples can share one database.
 */
#include "Kivo.Test.Journal.h"

#include "database/Kivo.Server.Database.Upgrade.h"

namespace kivo::test {

QString CreateUpgradedDatabase(const QString& pFolder, const QString& pName)
{
    // The upgrade runs on a connection of its own, which is closed before the path is returned, so
    // the caller opens the upgraded file afresh.
    const QString path = CreateBaseDatabase(pFolder, pName);
    TTestConnection connection(path);
    TServerSchemaUpgrade(connection.Adapter()).Run();
    connection.Close();
    return path;
}

void InsertScan(TTestConnection& pConnection, qint64 pId, const QDateTime& pWhen, const QString& pCaixa, int pResultado,
                const QVariant& pVenId, const QString& pMotivo, const QVariant& pUndoes, const QString& pEan)
{
    // Bound values follow the column list: CKL_CKL_ID takes pUndoes and CKL_CAIXA takes the desk
    // name. An empty pMotivo is stored as NULL rather than an empty string, and every row is
    // written as user 'operador'.
    pConnection.Exec(
        QStringLiteral("INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, "
                       "CKL_RESULTADO, CKL_MOTIVO, CKL_CKL_ID, CKL_CAIXA, CKL_USUARIO) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'operador')"),
        {pId, pWhen, pEan, pVenId, pResultado, pMotivo.isEmpty() ? QVariant() : QVariant(pMotivo), pUndoes, pCaixa});
}

QDateTime BoardSampleNow()
{
    // A fixed moment, so relations such as "exactly an hour before" in the sample hold whatever
    // the clock says.
    return QDateTime(QDate(2024, 3, 9), QTime(19, 32, 10));
}

void InsertBoardSample(TTestConnection& pConnection)
{
    const auto at = [](int pHour, int pMinute, int pSecond) {
        return QDateTime(QDate(2024, 3, 9), QTime(pHour, pMinute, pSecond));
    };
    // Following the header's counts, sales 1 to 4 are type 1, 5 to 7 are type 4, and 8 is a type
    // with no row. Sale 2 leaves its last value null; sale 3 has 0 there and no time.
    InsertSale(pConnection, 1, QStringLiteral("7891000000011"), 1, 1, at(19, 31, 0), 1);
    InsertSale(pConnection, 2, QStringLiteral("7891000000028"), 1, 1, at(12, 0, 0), QVariant());
    InsertSale(pConnection, 3, QStringLiteral("7891000000035"), 1, 1, QVariant(), 0);
    InsertSale(pConnection, 4, QStringLiteral("7891000000042"), 1);
    InsertSale(pConnection, 5, QStringLiteral("7891000000059"), 4, 1, at(17, 0, 0), 3);
    InsertSale(pConnection, 6, QStringLiteral("7891000000066"), 4, 1, at(18, 32, 10), 1);
    InsertSale(pConnection, 7, QStringLiteral("7891000000073"), 4);
    InsertSale(pConnection, 8, QStringLiteral("7891000000080"), 9);

    const QString p1 = QStringLiteral("Portaria 1");
    const QString p2 = QStringLiteral("Portaria 2");
    const QString used = QStringLiteral("Código de barra já fez check-in");
    // Scan 1 has sale 1's time. Scan 3 is an undo (5) whose pUndoes is scan 2, so Portaria 1 keeps
    // one admission.
    InsertScan(pConnection, 1, at(19, 31, 0), p1, 1, 1);
    InsertScan(pConnection, 2, at(19, 25, 0), p1, 1, 3);
    InsertScan(pConnection, 3, at(19, 26, 0), p1, 5, 3, QStringLiteral("Pulseira errada"), 2);
    // The manual admission (4) is at 18:32:10, one hour before BoardSampleNow. Scan 5 sits one
    // second earlier, just outside that hour.
    InsertScan(pConnection, 4, at(18, 32, 10), p2, 4, 6, QStringLiteral("Código danificado"));
    InsertScan(pConnection, 5, at(18, 32, 9), p2, 1, 5);
    // Both refusals carry the same reason: once plain, and once stored after the barcode and a
    // CRLF.
    InsertScan(pConnection, 6, at(19, 20, 0), p2, 2, 5, used);
    InsertScan(pConnection, 7, at(19, 21, 0), p2, 2, 1, QStringLiteral("7891000000011\r\n") + used);
    // Not found (3), with no sale and no reason, and "123" in place of the default EAN.
    InsertScan(pConnection, 8, at(19, 22, 0), p1, 3, QVariant(), QString(), QVariant(), QStringLiteral("123"));
    // Portaria 3's only scan is one second before Portaria 4's first. Ids 11 and 12 are out of
    // time order, with 12 the earlier.
    InsertScan(pConnection, 9, at(15, 34, 59), QStringLiteral("Portaria 3"), 1, 5);
    InsertScan(pConnection, 10, at(15, 35, 0), QStringLiteral("Portaria 4"), 2, 5,
               QStringLiteral("Já aconteceu um check-in de uma VIA nas últimas 2 horas."));
    InsertScan(pConnection, 11, at(15, 40, 0), QStringLiteral("Portaria 4"), 1, 5);
    InsertScan(pConnection, 12, at(15, 39, 59), QStringLiteral("Portaria 4"), 1, 5);
}

void InsertListScan(TTestConnection& pConnection, qint64 pId, const QDateTime& pWhen, int pResultado,
                    const QVariant& pVenId, qint64 pListId, const QString& pCodigo, int pEntrada,
                    const QVariant& pUndoes)
{
    // The desk name comes from the list id: 2 gives "Portaria da lista 2" and 0 gives "Portaria
    // sem lista". A refusal (2) always gets the reason "Recusado". An entry of 0, an empty code
    // and list 0 are stored as NULL.
    pConnection.Exec(
        QStringLiteral("INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_MOTIVO, "
                       "CKL_CKL_ID, CKL_CAIXA, CKL_USUARIO, CKL_ENTRADA, CKL_CODIGO, CKL_LIS_ID) "
                       "VALUES (?, ?, '7892000000000', ?, ?, ?, ?, ?, 'operador', ?, ?, ?)"),
        {pId, pWhen, pVenId, pResultado, pResultado == 2 ? QVariant(QStringLiteral("Recusado")) : QVariant(), pUndoes,
         pListId == 0 ? QStringLiteral("Portaria sem lista") : QStringLiteral("Portaria da lista %1").arg(pListId),
         pEntrada == 0 ? QVariant() : QVariant(pEntrada), pCodigo.isEmpty() ? QVariant() : QVariant(pCodigo),
         pListId == 0 ? QVariant() : QVariant(pListId)});
}

void InsertListsSample(TTestConnection& pConnection)
{
    const auto at = [](int pHour, int pMinute) { return QDateTime(QDate(2024, 3, 9), QTime(pHour, pMinute)); };
    pConnection.Exec(QStringLiteral("INSERT INTO EVENTO (EVE_ID, EVE_ORG_ID, EVE_NOME, EVE_DATA) VALUES (2, 1, "
                                    "'Outro evento', '2024-03-10 18:00:00')"));
    pConnection.Exec(
        QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID, LIS_REENTRADA) VALUES (1, 'Pista', "
                       "1, 1)"));
    pConnection.Exec(
        QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID) VALUES (2, 'Camarote', 1)"));
    // List 1 names types 1 and 2, plus type 3 with LII_ADMITE 0. List 2 gets no rows here.
    pConnection.Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA_INGRESSO (LII_LIS_ID, LII_ING_ID) VALUES (1, 1)"));
    pConnection.Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA_INGRESSO (LII_LIS_ID, LII_ING_ID) VALUES (1, 2)"));
    pConnection.Exec(
        QStringLiteral("INSERT INTO CHECKIN_LISTA_INGRESSO (LII_LIS_ID, LII_ING_ID, LII_ADMITE) VALUES (1, 3, 0)"));

    InsertSale(pConnection, 101, QStringLiteral("7892000000101"), 1, 1, at(19, 0), 1);
    InsertSale(pConnection, 102, QStringLiteral("7892000000102"), 1, 1, at(19, 1), 1);
    InsertSale(pConnection, 103, QStringLiteral("7892000000103"), 2, 1, at(19, 2), 1);
    InsertSale(pConnection, 104, QStringLiteral("7892000000104"), 3, 1, at(18, 0), 1);
    InsertSale(pConnection, 105, QStringLiteral("7892000000105"), 1);
    InsertSale(pConnection, 106, QStringLiteral("7892000000106"), 1, 1, QVariant(), 0);
    InsertSale(pConnection, 107, QStringLiteral("7892000000107"), 4, 1, at(12, 0), QVariant());
    InsertSale(pConnection, 108, QStringLiteral("7892000000108"), 1, 1, at(19, 3), 1);
    // Sale 108 is moved to event 2 after InsertSale wrote it, which is the sale the other_event
    // refusal reads.
    pConnection.Exec(QStringLiteral("UPDATE VENDA SET VEN_EVE_ID = 2 WHERE VEN_ID = 108"));
    // Presence rows: 102 is out and 103 is in, at the times of the exit and re-entry journal rows
    // below.
    pConnection.Exec(QStringLiteral("INSERT INTO CHECKIN_PRESENCA (PRE_VEN_ID, PRE_DENTRO, PRE_DTHR, PRE_LIS_ID) "
                                    "VALUES (102, 0, '2024-03-09 19:05:00', 1)"));
    pConnection.Exec(QStringLiteral("INSERT INTO CHECKIN_PRESENCA (PRE_VEN_ID, PRE_DENTRO, PRE_DTHR, PRE_LIS_ID) "
                                    "VALUES (103, 1, '2024-03-09 19:10:00', 1)"));

    InsertListScan(pConnection, 101, at(19, 0), 1, 101, 1, QString(), 1);
    InsertListScan(pConnection, 102, at(19, 1), 1, 102, 1, QString(), 1);
    InsertListScan(pConnection, 103, at(19, 2), 1, 103, 1, QString(), 1);
    // Rows 104 and 105 (result 7) and 106 (result 8) are the header's two exits and one re-entry.
    InsertListScan(pConnection, 104, at(19, 5), 7, 102, 1);
    InsertListScan(pConnection, 105, at(19, 6), 7, 103, 1);
    InsertListScan(pConnection, 106, at(19, 10), 8, 103, 1);
    InsertListScan(pConnection, 107, at(19, 11), 2, 101, 1, QStringLiteral("already_used"));
    InsertListScan(pConnection, 108, at(19, 12), 2, 101, 1, QStringLiteral("already_used"));
    InsertListScan(pConnection, 109, at(19, 13), 2, 108, 1, QStringLiteral("other_event"));
    InsertListScan(pConnection, 110, at(19, 14), 1, 106, 2, QString(), 1);
    // The undo (5) of row 110 is written at a desk without a list, not at "Camarote".
    InsertListScan(pConnection, 111, at(19, 15), 5, 106, 0, QString(), 1, 110);
    InsertListScan(pConnection, 112, at(19, 16), 2, 104, 2, QStringLiteral("interval"));
    InsertListScan(pConnection, 113, at(19, 17), 3, QVariant(), 2, QStringLiteral("not_found"));
    InsertListScan(pConnection, 114, at(19, 18), 2, 101, 0);
}

} // namespace kivo::test
