#include "Kivo.Test.Journal.h"

#include "database/Kivo.Server.Database.Upgrade.h"

namespace kivo::test {

QString CreateUpgradedDatabase(const QString& pFolder, const QString& pName)
{
    const QString path = CreateBaseDatabase(pFolder, pName);
    TTestConnection connection(path);
    TServerSchemaUpgrade(connection.Adapter()).Run();
    connection.Close();
    return path;
}

void InsertScan(TTestConnection& pConnection, qint64 pId, const QDateTime& pWhen, const QString& pCaixa, int pResultado,
                const QVariant& pVenId, const QString& pMotivo, const QVariant& pUndoes, const QString& pEan)
{
    pConnection.Exec(
        QStringLiteral("INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, "
                       "CKL_RESULTADO, CKL_MOTIVO, CKL_CKL_ID, CKL_CAIXA, CKL_USUARIO) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'operador')"),
        {pId, pWhen, pEan, pVenId, pResultado, pMotivo.isEmpty() ? QVariant() : QVariant(pMotivo), pUndoes, pCaixa});
}

QDateTime BoardSampleNow()
{
    return QDateTime(QDate(2024, 3, 9), QTime(19, 32, 10));
}

void InsertBoardSample(TTestConnection& pConnection)
{
    const auto at = [](int pHour, int pMinute, int pSecond) {
        return QDateTime(QDate(2024, 3, 9), QTime(pHour, pMinute, pSecond));
    };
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
    InsertScan(pConnection, 1, at(19, 31, 0), p1, 1, 1);
    InsertScan(pConnection, 2, at(19, 25, 0), p1, 1, 3);
    InsertScan(pConnection, 3, at(19, 26, 0), p1, 5, 3, QStringLiteral("Pulseira errada"), 2);
    InsertScan(pConnection, 4, at(18, 32, 10), p2, 4, 6, QStringLiteral("Código danificado"));
    InsertScan(pConnection, 5, at(18, 32, 9), p2, 1, 5);
    InsertScan(pConnection, 6, at(19, 20, 0), p2, 2, 5, used);
    InsertScan(pConnection, 7, at(19, 21, 0), p2, 2, 1, QStringLiteral("7891000000011\r\n") + used);
    InsertScan(pConnection, 8, at(19, 22, 0), p1, 3, QVariant(), QString(), QVariant(), QStringLiteral("123"));
    InsertScan(pConnection, 9, at(15, 34, 59), QStringLiteral("Portaria 3"), 1, 5);
    InsertScan(pConnection, 10, at(15, 35, 0), QStringLiteral("Portaria 4"), 2, 5,
               QStringLiteral("Já aconteceu um check-in de uma VIA nas últimas 2 horas."));
    InsertScan(pConnection, 11, at(15, 40, 0), QStringLiteral("Portaria 4"), 1, 5);
    InsertScan(pConnection, 12, at(15, 39, 59), QStringLiteral("Portaria 4"), 1, 5);
}

} // namespace kivo::test
