/*
 * Checks that offline admissions are decided again against each sale as it currently stands and
 * journaled once per sending. A sequence of sendings runs against one freshly upgraded database
 * holding three sales. Later steps rely on what earlier ones did. Afterwards the test reads back
 * the sale counters, the latest check-in time and the journal rows. Together these show that
 * repeats change nothing and that conflicts are journaled without being counted.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "checkin/offline/Kivo.Checkin.OfflineUpload.h"
#include "database/Kivo.Server.Database.Upgrade.h"

#include <gtest/gtest.h>
#include <vector>

using namespace kivo;
using namespace kivo::test;

namespace {

// Every time in this test falls on the same day with seconds at zero, so the check-in time
// compared at the end comes out exact.
QDateTime At(int pHour, int pMinute = 0)
{
    return QDateTime(QDate(2026, 12, 12), QTime(pHour, pMinute));
}

} // namespace

// Offline admissions sent once the server is back: decided again on the sale as it stands, each token counted once.
TEST(OfflineUploadTest, EachOfflineAdmissionCountsOnceOrIsJournaledAsADoubleEntry)
{
    TTestFolder folder;
    const QString database = CreateBaseDatabase(folder.Path());
    TTestConnection admin(database);
    TServerSchemaUpgrade(admin.Adapter()).Run();
    InsertSale(admin, 1, QStringLiteral("1001"), 1);                   // single entry, unused
    InsertSale(admin, 2, QStringLiteral("1002"), 1, 1, At(19), 1);     // single entry, used online meanwhile
    InsertSale(admin, 3, QStringLiteral("1003"), 4, 1, At(19, 30), 1); // three entries, one used at 19:30
    const TCheckinJournal journal(QStringLiteral("Portaria 3"), QStringLiteral("ana"));
    using TResult = TOfflineUploadAnswer::TResult;
    // One sending and what it must return; sending a token again is expected to come back with
    // Repeated set and the first sending's result.
    struct TStep
    {
        const char* Name;
        const char* BarCode;
        QDateTime At;
        const char* Token;
        qint32 Intervalo;
        TResult Result;
        bool Repeated;
        int Entry;
    };
    // The steps share state: "t2" conflicts only because "t1" already admitted 1001. Sale 1003 was
    // used at 19:30, so with Intervalo 2 a sending at 20:00 is expected to conflict. One at 17:00,
    // before that online entry, is expected to be admitted as entry 2.
    const std::vector<TStep> steps = {
        {"an unused ticket", "1001", At(19, 5), "t1", 0, TResult::Admitted, false, 1},
        {"the same sending again", "1001", At(19, 5), "t1", 0, TResult::Admitted, true, 1},
        {"the same ticket offline at another desk", "1001", At(19, 6), "t2", 0, TResult::Conflict, false, 0},
        {"and that one sent again", "1001", At(19, 6), "t2", 0, TResult::Conflict, true, 0},
        {"a ticket used online meanwhile", "1002", At(19, 10), "t3", 0, TResult::Conflict, false, 0},
        {"a multi-entry ticket within the interval", "1003", At(20), "t4", 2, TResult::Conflict, false, 0},
        {"a multi-entry ticket past it, decided earlier than the online entry", "1003", At(17), "t5", 2,
         TResult::Admitted, false, 2},
        {"a barcode no sale has", "9999", At(19), "t6", 0, TResult::NoSale, false, 0},
    };
    // Zero means no answer yet; the first step's journal row is kept so the repeat of "t1" can be
    // shown to return that row.
    qint64 firstJournalId = 0;
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        const TOfflineUploadAnswer answer = TCheckinOfflineUpload::Send(
            admin.Adapter(), {QString::fromLatin1(step.BarCode), step.At, QString::fromLatin1(step.Token), 0}, journal,
            step.Intervalo);
        EXPECT_EQ(answer.Result, step.Result);
        EXPECT_EQ(answer.Repeated, step.Repeated);
        EXPECT_EQ(answer.Entry, step.Entry);
        if (firstJournalId == 0) {
            firstJournalId = answer.JournalId;
        } else if (step.Repeated && QLatin1String(step.Token) == QLatin1String("t1")) {
            EXPECT_EQ(answer.JournalId, firstJournalId);
        }
    }
    // The sales count the admissions only; the journal keeps every sending once, the double entries by name.
    EXPECT_EQ(admin
                  .Value(QStringLiteral("SELECT LIST(COALESCE(VEN_QTDE_LIDA, 0), ',') FROM (SELECT VEN_QTDE_LIDA "
                                        "FROM VENDA ORDER BY VEN_ID)"))
                  .toString(),
              QStringLiteral("1,1,2"));
    // Only the first 19 characters are compared, dropping any fraction the cast prints after the
    // seconds.
    EXPECT_EQ(admin.Value(QStringLiteral("SELECT CAST(VEN_CHECKIN_DTHR AS VARCHAR(24)) FROM VENDA WHERE VEN_ID = 3"))
                  .toString()
                  .left(19),
              QStringLiteral("2026-12-12 19:30:00"))
        << "an earlier offline entry does not move the latest check-in back";
    // One row per token in sending order: the repeats of "t1" and "t2" add none, and the barcode
    // with no sale ("t6") leaves no row.
    EXPECT_EQ(admin
                  .Value(QStringLiteral("SELECT LIST(CKL_TOKEN || ':' || CKL_RESULTADO || ':' || CKL_CODIGO, ' ') "
                                        "FROM (SELECT * FROM CHECKIN_LEITURA ORDER BY CKL_ID)"))
                  .toString(),
              QStringLiteral("t1:1:offline t2:9:offline_conflict t3:9:offline_conflict t4:9:offline_conflict "
                             "t5:1:offline"));
    EXPECT_EQ(admin.Value(QStringLiteral("SELECT CKL_MOTIVO FROM CHECKIN_LEITURA WHERE CKL_TOKEN = 't3'")).toString(),
              QStringLiteral("entrada em duplicidade (offline)"));
    // The stored reason and the shown result text differ only in the case of the first letter.
    EXPECT_EQ(JournalResultText(TJournalResult::OfflineConflict), QStringLiteral("Entrada em duplicidade (offline)"));
}
