#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <optional>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;
struct TCheckinRow;

// CKL_RESULTADO: what one journal row records.
enum class TJournalResult : int
{
    Accepted = 1,
    Refused = 2,
    NotFound = 3,
    Manual = 4,            // admitted by hand by a supervisor
    Undo = 5,              // a supervisor took an admission back
    SupervisorRefused = 6, // a supervisor's login (the name tried is the reason) or PIN was refused at this desk
    Exit = 7,              // an exit desk let the ticket out
    Reentry = 8,           // a ticket that went out came back in, using no entry
    OfflineConflict = 9    // an admission decided offline that the server found the ticket had no right to
};

// The result in words, as the supervisor's list and the CSV export show it.
QString JournalResultText(TJournalResult pResult);

// One row of the entry journal (CHECKIN_LEITURA). Zero ids and entries stand for NULL.
struct TJournalRow
{
    qint64 Id = 0;
    QDateTime DtHr;
    QString Ean;
    qint64 VenId = 0;
    TJournalResult Result = TJournalResult::NotFound;
    QString Motivo;
    int Entrada = 0;
    QVariant DtHrAnterior; // admissions: the sale's check-in time before; NULL when it had none
    qint64 UndoneId = 0;   // undo rows: the admission taken back
    QString Caixa;
    QString Usuario;
    QString Token;
    QString UsuarioBd; // the database user that wrote the row (CKL_USUARIO_BD); empty for rows from before it
    QString Codigo;    // a refusal's reason code (CKL_CODIGO); empty for other rows and rows from before it
    qint64 ListId = 0; // the desk's check-in list (CKL_LIS_ID)

    bool IsAdmission() const { return Result == TJournalResult::Accepted || Result == TJournalResult::Manual; }
};

// A scan as the journal keeps it, with the sale's ticket type as it reads now.
struct TJournalReading
{
    TJournalRow Row;
    QString Descricao;
    QString Tipo;
    int Vias = 0;
    // An admission's or a return's attention text, as the desk's list keeps it for the ticket type now.
    QString Attention;
};

// The entry journal as one desk writes it: every row names this desk and the operating-system user, and the
// database adds the user the desk logged in with. A desk's own rows go through its procedures (an admission
// with its entry, KIVO_MESA_ENTRADA; a refusal, a miss or a wrong PIN, KIVO_MESA_LEITURA); a supervisor's
// rows (manual admission, undo) go straight into the table, which takes a login with the table rights.
class TCheckinJournal
{
public:
    TCheckinJournal(const QString& pDesk, const QString& pUser);
    // The configured desk (Checkin.Desk) and the user running the program.
    static TCheckinJournal ForThisDesk();

    const QString& Desk() const { return FDesk; }
    const QString& User() const { return FUser; }

    // The admission of pRow at pNow, inside the transaction that writes the entry (the caller's): the
    // supervisor's manual admission. pRow is the sale as read before the entry: the entry number and the
    // previous check-in time come from it.
    void InsertAdmission(TSqlConnectionAdapter& pAdapter, const TCheckinRow& pRow, const QString& pBarCode,
                         const QDateTime& pNow, TJournalResult pResult, const QString& pMotivo,
                         const QString& pToken) const;
    // Any other row, inside the caller's transaction; Caixa and Usuario are this desk's. A refusal, a miss
    // and a wrong PIN go through the desk's procedure, which checks that a refusal names the sale of its
    // barcode and the others name none.
    void Insert(TSqlConnectionAdapter& pAdapter, const TJournalRow& pRow) const;

    // A scan that admitted nobody, in a short transaction of its own. Never raises: a failure is
    // logged and the desk shows its verdict all the same.
    void WriteNotFound(TSqlConnectionAdapter& pAdapter, const QString& pBarCode) const noexcept;
    // A refusal, written as WriteNotFound is; returns the desk of the sale's last admission as the
    // journal has it (empty when it has none or cannot say).
    QString WriteRefusal(TSqlConnectionAdapter& pAdapter, const QString& pBarCode, const TCheckinRow& pRow,
                         const QString& pMotivo, const QString& pCodigo = QString(), qint64 pListId = 0) const noexcept;

    // The rows WriteNotFound and WriteRefusal write, made now for a caller that writes them after its verdict.
    TJournalRow NotFoundRow(const QString& pBarCode) const;
    TJournalRow RefusalRow(const QString& pBarCode, const TCheckinRow& pRow, const QString& pMotivo,
                           const QString& pCodigo = QString(), qint64 pListId = 0) const;
    // What WriteRefusal returns, without the row: never raises (a failure is logged, the answer is empty).
    static QString RefusalDesk(TSqlConnectionAdapter& pAdapter, const TCheckinRow& pRow) noexcept;
    // pRows, in their order, in one transaction of their own: all of them or none (the error is raised).
    void WriteRows(TSqlConnectionAdapter& pAdapter, const std::vector<TJournalRow>& pRows) const;

    // The desk whose admission brought the sale to its read count pQtdeLida; empty when the journal has none.
    static QString AdmissionDesk(TSqlConnectionAdapter& pAdapter, qint64 pVenId, const QVariant& pQtdeLida);
    // The admission of pVenId written with pToken lost its commit answer at this desk: marked so that a rescan at
    // any desk reports it (pReported false), or marked as already reported by this desk's own rescan. Only rows
    // this database user wrote; its own short transaction. False when no row was marked: with pReported, a rescan
    // at another desk was told of it already.
    static bool MarkUnanswered(TSqlConnectionAdapter& pAdapter, qint64 pVenId, const QString& pToken, bool pReported);
    // The sale's latest admission, written since pSince, whose answer was lost at its desk and that no rescan was told
    // of yet: taken, so it is reported once. Nothing when there is none. Its own short transaction.
    static std::optional<TJournalRow> TakeUnanswered(TSqlConnectionAdapter& pAdapter, qint64 pVenId,
                                                     const QString& pBarCode, const QDateTime& pSince);
    // Whether a row with this scan token exists (a desk that lost its commit reply looks for its write).
    static bool HasToken(TSqlConnectionAdapter& pAdapter, const QString& pToken);
    static std::optional<TJournalRow> Row(TSqlConnectionAdapter& pAdapter, qint64 pId);
    // The rows of these sales, oldest first.
    static std::vector<TJournalRow> RowsOfSales(TSqlConnectionAdapter& pAdapter, const std::vector<qint64>& pVenIds);
    // The latest admission (accepted or by hand) written by pDesk.
    static std::optional<TJournalRow> LastAdmissionOf(TSqlConnectionAdapter& pAdapter, const QString& pDesk);
    // The last pCount scans (accepted, refused, not found, at most 100) written by pDesk with the database user
    // now logged in, newest first: a desk reads back no other desk's barcodes.
    static std::vector<TJournalReading> RecentReadingsOf(TSqlConnectionAdapter& pAdapter, const QString& pDesk,
                                                         int pCount);
    // Whether an undo row takes the admission pId of sale pVenId back.
    static bool IsUndone(TSqlConnectionAdapter& pAdapter, qint64 pVenId, qint64 pId);
    // Whether the sale has an admission after pId.
    static bool HasLaterAdmission(TSqlConnectionAdapter& pAdapter, qint64 pVenId, qint64 pId);

    // A fresh token for one scan.
    static QString NewToken();

private:
    QVariantList Values(const TJournalRow& pRow) const;
    // The parameters of KIVO_MESA_LEITURA.
    QVariantList ReadingValues(const TJournalRow& pRow) const;

    QString FDesk;
    QString FUser;
};

// The user the program runs as, for the journal.
QString OperatingSystemUser();

} // namespace kivo
