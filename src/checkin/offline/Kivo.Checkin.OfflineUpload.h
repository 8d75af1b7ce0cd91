#pragma once

#include <QDateTime>
#include <QString>

namespace kivo {

class TCheckinJournal;
class TSqlConnectionAdapter;

// One admission a desk decided while its server was gone, as it sends it once the server is back.
struct TOfflineAdmission
{
    QString BarCode;
    QDateTime At;  // when the desk decided it
    QString Token; // the scan's own: a resend is recognised by it and counts nothing twice
    qint64 ListId = 0;
};

// What the server made of it.
struct TOfflineUploadAnswer
{
    enum class TResult
    {
        Admitted, // counted on the sale, with its journal row
        Conflict, // the ticket had been used meanwhile (or within the interval): journaled as a double entry only
        NoSale    // no sale has the barcode any more; nothing written
    };
    TResult Result = TResult::NoSale;
    bool Repeated = false; // sent before: this is that sending's answer, and nothing was written now
    qint64 JournalId = 0;
    int Entry = 0; // admitted: the entry it counted
};

// Sends offline admissions through the desk's procedure KIVO_MESA_ENTRADA_OFFLINE, one transaction each, in
// the order given by the caller. Database errors pass unchanged; the admission is then still to be sent.
class TCheckinOfflineUpload
{
public:
    static TOfflineUploadAnswer Send(TSqlConnectionAdapter& pAdapter, const TOfflineAdmission& pAdmission,
                                     const TCheckinJournal& pJournal, qint32 pIntervalo);
};

} // namespace kivo
