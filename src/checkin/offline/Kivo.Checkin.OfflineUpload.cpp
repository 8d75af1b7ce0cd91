/*
 * Sends one offline admission through a stored procedure inside its own write transaction and maps
 * the returned row to a TOfflineUploadAnswer. Any exception rolls the transaction back, ignores a
 * failing rollback, and is rethrown unchanged.
 */
#include "checkin/offline/Kivo.Checkin.OfflineUpload.h"

#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

namespace kivo {

namespace {

const QString kSend =
    QStringLiteral("Select RESULTADO, REPETIDA, CKL_ID, ENTRADA From KIVO_MESA_ENTRADA_OFFLINE(?, ?, ?, ?, ?, ?, ?)");

QVariant TextOrNull(const QString& pText)
{
    // Empty text reaches the procedure as SQL null rather than as an empty string.
    return pText.isEmpty() ? QVariant() : QVariant(pText);
}

} // namespace

TOfflineUploadAnswer TCheckinOfflineUpload::Send(TSqlConnectionAdapter& pAdapter, const TOfflineAdmission& pAdmission,
                                                 const TCheckinJournal& pJournal, qint32 pIntervalo)
{
    TOfflineUploadAnswer answer;
    pAdapter.StartTransaction(pAdapter.WriteOptions());
    try {
        const TSqlResultSet result =
            pAdapter.Statement()
                .Build(kSend,
                       {pAdmission.BarCode, pAdmission.At, pIntervalo, pJournal.Desk(), TextOrNull(pJournal.User()),
                        pAdmission.Token, pAdmission.ListId == 0 ? QVariant() : QVariant(pAdmission.ListId)})
                .AsIterator();
        // With no row, the answer keeps its defaults (NoSale, not repeated, ids 0), and the
        // transaction is still committed.
        if (!result.IsEmpty()) {
            const int kind = result.Value(0).toInt();
            // Every result code other than accepted and offline conflict reads as NoSale.
            answer.Result = kind == int(TJournalResult::Accepted)          ? TOfflineUploadAnswer::TResult::Admitted
                            : kind == int(TJournalResult::OfflineConflict) ? TOfflineUploadAnswer::TResult::Conflict
                                                                           : TOfflineUploadAnswer::TResult::NoSale;
            answer.Repeated = result.Value(1).toInt() == 1;
            answer.JournalId = result.Value(2).toLongLong();
            answer.Entry = result.Value(3).toInt();
        }
        pAdapter.Commit();
    } catch (...) {
        try {
            pAdapter.Rollback();
        } catch (...) {
        }
        throw;
    }
    return answer;
}

} // namespace kivo
