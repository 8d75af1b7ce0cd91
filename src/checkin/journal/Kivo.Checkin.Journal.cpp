/*
 * Writes and reads the check-in journal table CHECKIN_LEITURA for one desk and user. Rows are
 * built by NotFoundRow, RefusalRow or InsertAdmission, turned into positional parameter lists by
 * Values or ReadingValues, and written by Insert. Insert sends refusals, misses and wrong PINs
 * through a stored procedure and every other result through a plain INSERT, and it expects the
 * caller's transaction to be open. WriteRows and InWriteTransaction instead open a transaction of
 * their own, which is committed whole or rolled back. The read side rebuilds TJournalRow values
 * from the thirteen columns of kColumns, by position.
 */
#include "checkin/journal/Kivo.Checkin.Journal.h"

#include "checkin/Kivo.Checkin.Sale.h"
#include "config/Kivo.Checkin.Config.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "logging/Kivo.Logging.h"

#include <QStringList>
#include <QUuid>
#include <algorithm>

namespace kivo {

// Labels for the log and the screen; a value outside the listed cases falls through to its number.
QString JournalResultText(TJournalResult pResult)
{
    switch (pResult) {
    case TJournalResult::Accepted:
        return QStringLiteral("Aceito");
    case TJournalResult::Refused:
        return QStringLiteral("Recusado");
    case TJournalResult::NotFound:
        return QStringLiteral("Não encontrado");
    case TJournalResult::Manual:
        return QStringLiteral("Entrada manual");
    case TJournalResult::Undo:
        return QStringLiteral("Entrada desfeita");
    case TJournalResult::SupervisorRefused:
        return QStringLiteral("Login de supervisor recusado");
    case TJournalResult::Exit:
        return QStringLiteral("Saída");
    case TJournalResult::Reentry:
        return QStringLiteral("Reentrada");
    case TJournalResult::OfflineConflict:
        return QStringLiteral("Entrada em duplicidade (offline)");
    }
    return QString::number(int(pResult));
}

namespace {

// The column widths of CHECKIN_LEITURA: longer texts are cut rather than refused.
constexpr int kEanWidth = 128;
constexpr int kMotivoWidth = 200;
constexpr int kNameWidth = 60;
constexpr int kTokenWidth = 40;
constexpr int kCodeWidth = 20;

// The previous check-in time travels as the text the sale was read with, so Firebird's tenth of a
// millisecond survives the round trip and an undo puts back exactly what was there.
const QString kInsert = QStringLiteral(
    "INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_MOTIVO, CKL_ENTRADA, "
    "CKL_DTHR_ANTERIOR, CKL_CKL_ID, CKL_CAIXA, CKL_USUARIO, CKL_TOKEN) VALUES (NEXT VALUE FOR SEQ_CKL_ID, ?, ?, ?, ?, "
    "?, ?, CAST(CAST(? AS VARCHAR(24)) AS TIMESTAMP), ?, ?, ?, ?)");

// A refusal, a miss or a wrong PIN, as a desk writes it; the row is written as its key is fetched.
const QString kWriteReading = QStringLiteral("SELECT CKL_ID FROM KIVO_MESA_LEITURA(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

// RowAt reads these thirteen columns by position, 0 to 12, and the extra columns of
// RecentReadingsOf start at 13; adding or moving a column here shifts every one of those indices.
const QString kColumns =
    QStringLiteral("CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_MOTIVO, CKL_ENTRADA, "
                   "CKL_DTHR_ANTERIOR, CKL_CKL_ID, CKL_CAIXA, CKL_USUARIO, CKL_TOKEN, CKL_USUARIO_BD");

// The admission that left the sale at its read count, unless an undo took it back since.
const QString kAdmissionDesk = QStringLiteral("SELECT CKL_CAIXA FROM KIVO_MESA_CAIXA_ENTRADA(?, ?)");
// Marks the sale's row that carries the given token; the first value returned, MARCADAS, must be
// above 0 for MarkUnanswered to report success.
const QString kMarkUnanswered = QStringLiteral("SELECT MARCADAS FROM KIVO_MESA_SEM_RESPOSTA(?, ?, ?)");
// Run by TakeUnanswered in a write transaction of its own, with the sale, bar code and starting
// time; only its first row is read.
const QString kTakeUnanswered =
    QStringLiteral("SELECT CKL_ID, CKL_DTHR, CKL_CAIXA, CKL_ENTRADA FROM KIVO_MESA_ENTRADA_SEM_RESPOSTA(?, ?, ?)");

// The desk's own readings, newest first, with the ticket type of their sale.
const QString kRecentReadings =
    QStringLiteral("SELECT %1, ING_DESCRICAO, ING_TIPO, ING_VIAS, CKL_CODIGO, CKL_LIS_ID, LII_ATENCAO FROM "
                   "KIVO_MESA_LEITURAS(?, ?)")
        .arg(kColumns);

// The desk's latest admission is nearly always among the newest rows: they are looked through by the key,
// in windows that grow down from the sequence's value, so this rare question needs no index of its own (each
// index costs every scan's commit a page write). The first window has no upper end: rows written with a key
// of their own above the sequence are seen too.
const QString kNewestKey = QStringLiteral("SELECT GEN_ID(SEQ_CKL_ID, 0) FROM RDB$DATABASE");
// An admission already taken back is not "the latest" any more: undoing it again would act on nothing.
const QString kNotUndone = QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM CHECKIN_LEITURA U WHERE U.CKL_VEN_ID = "
                                          "CHECKIN_LEITURA.CKL_VEN_ID AND U.CKL_CKL_ID = CHECKIN_LEITURA.CKL_ID)");
// The first window takes everything above the lower bound, with no upper end. Result codes 1 and 4
// are the ones this file counts as admissions, here and in HasLaterAdmission.
const QString kLastAdmissionAbove = QStringLiteral("SELECT FIRST 1 %1 FROM CHECKIN_LEITURA WHERE CKL_ID > ? AND "
                                                   "CKL_CAIXA = ? AND CKL_RESULTADO IN (1, 4)%2 ORDER BY CKL_ID DESC")
                                        .arg(kColumns, kNotUndone);
// Later windows are closed on both sides, and each ends where the previous one began, so no key is
// searched twice.
const QString kLastAdmissionWithin =
    QStringLiteral("SELECT FIRST 1 %1 FROM CHECKIN_LEITURA WHERE CKL_ID > ? AND CKL_ID <= ? AND CKL_CAIXA = ? AND "
                   "CKL_RESULTADO IN (1, 4)%2 ORDER BY CKL_ID DESC")
        .arg(kColumns, kNotUndone);
// Window sizes: the first covers 2000 keys below the sequence, then 16000, then 128000, each step
// eight times wider.
constexpr qint64 kFirstWindow = 2000;
constexpr qint64 kWindowGrowth = 8;

// Rows are read in batches of this many sales (Firebird takes at most 1500 values in one IN list).
constexpr int kSalesPerQuery = 100;

// 0 stands for no key, so the column gets NULL instead of a reference to a row that does not
// exist.
QVariant IdOrNull(qint64 pId)
{
    return pId == 0 ? QVariant() : QVariant(pId);
}

// Empty text becomes NULL; longer text is cut to the column width, so a 250-character reason keeps
// its first 200.
QVariant TextOrNull(const QString& pText, int pWidth)
{
    return pText.isEmpty() ? QVariant() : QVariant(pText.left(pWidth));
}

// A QDateTime is formatted as 23 characters, which fits the VARCHAR(24) that the INSERT casts
// through; any other value, such as the text the sale was read with, passes unchanged.
QVariant TimeText(const QVariant& pTime)
{
    if (pTime.isNull()) {
        return {};
    }
    if (pTime.metaType().id() == QMetaType::QDateTime) {
        return pTime.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    }
    return pTime.toString();
}

// The indices follow kColumns; a result set built from another column list would fill the wrong
// fields.
TJournalRow RowAt(const TSqlResultSet& pResult)
{
    TJournalRow row;
    row.Id = pResult.Value(0).toLongLong();
    row.DtHr = pResult.Value(1).toDateTime();
    row.Ean = pResult.Value(2).toString();
    row.VenId = pResult.Value(3).toLongLong();
    row.Result = TJournalResult(pResult.Value(4).toInt());
    row.Motivo = pResult.Value(5).toString();
    row.Entrada = pResult.Value(6).toInt();
    row.DtHrAnterior = pResult.Value(7);
    row.UndoneId = pResult.Value(8).toLongLong();
    row.Caixa = pResult.Value(9).toString();
    row.Usuario = pResult.Value(10).toString();
    row.Token = pResult.Value(11).toString();
    row.UsuarioBd = pResult.Value(12).toString();
    return row;
}

// The rows a desk writes through its procedure; the rest are a supervisor's.
bool IsDeskReading(TJournalResult pResult)
{
    // These three results go through kWriteReading in Insert; every other result, admissions and
    // undos included, goes through kInsert.
    return pResult == TJournalResult::Refused || pResult == TJournalResult::NotFound ||
           pResult == TJournalResult::SupervisorRefused;
}

std::vector<TJournalRow> AllRows(TSqlResultSet pResult)
{
    std::vector<TJournalRow> rows;
    // IsEmpty means there is no current row; otherwise the first row is already current, so it is
    // read before Next moves on.
    for (bool more = !pResult.IsEmpty(); more; more = pResult.Next()) {
        rows.push_back(RowAt(pResult));
    }
    return rows;
}

void LogFailure(const char* pMethod, const std::exception& pError)
{
    try {
        Logger().Error(QStringLiteral("TCheckinJournal.") + QLatin1String(pMethod) + QStringLiteral(": ") +
                       ExceptionMessage(pError));
    } catch (...) {
        // A log that cannot be written must not take the verdict with it.
    }
}

} // namespace

// Returns the first non-empty variable of USER, USERNAME and LOGNAME, tried in that order; the
// result is empty when none is set, and Values then writes the user as NULL.
QString OperatingSystemUser()
{
    for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
        const QString user = qEnvironmentVariable(name);
        if (!user.isEmpty()) {
            return user;
        }
    }
    return {};
}

// Both names are cut to 60 characters once, here, so every row of this journal carries the same
// truncated desk.
TCheckinJournal::TCheckinJournal(const QString& pDesk, const QString& pUser)
    : FDesk(pDesk.left(kNameWidth)), FUser(pUser.left(kNameWidth))
{
}

TCheckinJournal TCheckinJournal::ForThisDesk()
{
    return TCheckinJournal(TCheckinConfig::Instance().Desk(), OperatingSystemUser());
}

QString TCheckinJournal::NewToken()
{
    // A UUID without braces is 36 characters, within the 40 that the token column keeps.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QVariantList TCheckinJournal::Values(const TJournalRow& pRow) const
{
    // Eleven values, one for each ? in kInsert and in the same order; the key comes from the
    // sequence inside the statement. An empty desk is sent as an empty string, not NULL, while an
    // empty user becomes NULL.
    return {pRow.DtHr,
            pRow.Ean.trimmed().left(kEanWidth),
            IdOrNull(pRow.VenId),
            int(pRow.Result),
            TextOrNull(pRow.Motivo, kMotivoWidth),
            pRow.Entrada == 0 ? QVariant() : QVariant(pRow.Entrada),
            TimeText(pRow.DtHrAnterior),
            IdOrNull(pRow.UndoneId),
            FDesk,
            TextOrNull(FUser, kNameWidth),
            TextOrNull(pRow.Token, kTokenWidth)};
}

QVariantList TCheckinJournal::ReadingValues(const TJournalRow& pRow) const
{
    // Ten values for the ten parameters of kWriteReading. Unlike Values, this list has no entry
    // number, previous time or undone key, but it carries the code and the list key.
    return {pRow.DtHr,
            pRow.Ean.trimmed().left(kEanWidth),
            IdOrNull(pRow.VenId),
            int(pRow.Result),
            TextOrNull(pRow.Motivo, kMotivoWidth),
            FDesk,
            TextOrNull(FUser, kNameWidth),
            TextOrNull(pRow.Token, kTokenWidth),
            TextOrNull(pRow.Codigo, kCodeWidth),
            IdOrNull(pRow.ListId)};
}

void TCheckinJournal::Insert(TSqlConnectionAdapter& pAdapter, const TJournalRow& pRow) const
{
    // Desk readings are written by selecting from the procedure, not through
    // ExecuteInOpenTransaction, so the open transaction is checked here and a missing one is
    // raised as the adapter's own exception.
    if (IsDeskReading(pRow.Result)) {
        if (!pAdapter.InTransaction()) {
            throw EConnectionAdapterException(QStringLiteral("No transaction is open for the command."));
        }
        pAdapter.Statement().Build(kWriteReading, ReadingValues(pRow)).AsIterator();
        return;
    }
    // Every other result runs as a plain INSERT inside the caller's open transaction.
    pAdapter.Statement().Build(kInsert, Values(pRow)).ExecuteInOpenTransaction();
}

void TCheckinJournal::InsertAdmission(TSqlConnectionAdapter& pAdapter, const TCheckinRow& pRow, const QString& pBarCode,
                                      const QDateTime& pNow, TJournalResult pResult, const QString& pMotivo,
                                      const QString& pToken) const
{
    TJournalRow row;
    row.DtHr = pNow;
    row.Ean = pBarCode;
    row.VenId = pRow.VenId;
    row.Result = pResult;
    row.Motivo = pMotivo;
    // The entry number is the sale's read count plus one: a sale already read twice gets entry 3,
    // and one with a NULL count gets 1.
    row.Entrada = int((pRow.QtdeLida.isNull() ? 0 : pRow.QtdeLida.toLongLong()) + 1);
    // The previous time is the text form read with the sale, so TimeText passes it on unchanged.
    row.DtHrAnterior = pRow.CheckinDtHrText;
    row.Token = pToken;
    Insert(pAdapter, row);
}

TJournalRow TCheckinJournal::NotFoundRow(const QString& pBarCode) const
{
    TJournalRow row;
    // The time comes from TClock when the row is built, not when it is written.
    row.DtHr = TClock::Now();
    row.Ean = pBarCode;
    row.Result = TJournalResult::NotFound;
    return row;
}

TJournalRow TCheckinJournal::RefusalRow(const QString& pBarCode, const TCheckinRow& pRow, const QString& pMotivo,
                                        const QString& pCodigo, qint64 pListId) const
{
    TJournalRow row;
    row.DtHr = TClock::Now();
    row.Ean = pBarCode;
    row.VenId = pRow.VenId;
    row.Result = TJournalResult::Refused;
    row.Motivo = pMotivo;
    row.Codigo = pCodigo;
    row.ListId = pListId;
    return row;
}

void TCheckinJournal::WriteRows(TSqlConnectionAdapter& pAdapter, const std::vector<TJournalRow>& pRows) const
{
    if (pRows.empty()) {
        return;
    }
    // All rows share one transaction: if the third of five fails, none of the five is kept.
    pAdapter.StartTransaction(pAdapter.WriteOptions());
    try {
        for (const TJournalRow& row : pRows) {
            Insert(pAdapter, row);
        }
        pAdapter.Commit();
    } catch (...) {
        try {
            // Rolls back only while the transaction is still open; a failed rollback is swallowed
            // so that the original exception is the one rethrown.
            if (pAdapter.InTransaction()) {
                pAdapter.Rollback();
            }
        } catch (...) {
            // The error that got us here says more than a failed rollback on a lost connection.
        }
        throw;
    }
}

void TCheckinJournal::WriteNotFound(TSqlConnectionAdapter& pAdapter, const QString& pBarCode) const noexcept
{
    // Never throws: a failed write of a miss is logged and the scan carries on; exceptions not
    // derived from std::exception are dropped without a log.
    try {
        WriteRows(pAdapter, {NotFoundRow(pBarCode)});
    } catch (const std::exception& error) {
        LogFailure("WriteNotFound", error);
    } catch (...) {
    }
}

QString TCheckinJournal::RefusalDesk(TSqlConnectionAdapter& pAdapter, const TCheckinRow& pRow) noexcept
{
    try {
        // Failures are logged under the name WriteRefusal and yield an empty desk.
        return AdmissionDesk(pAdapter, pRow.VenId, pRow.QtdeLida);
    } catch (const std::exception& error) {
        LogFailure("WriteRefusal", error);
    } catch (...) {
    }
    return {};
}

QString TCheckinJournal::WriteRefusal(TSqlConnectionAdapter& pAdapter, const QString& pBarCode, const TCheckinRow& pRow,
                                      const QString& pMotivo, const QString& pCodigo, qint64 pListId) const noexcept
{
    // The desk is asked for before the refusal row's transaction starts, and it is returned even
    // when writing the refusal fails.
    const QString desk = RefusalDesk(pAdapter, pRow);
    try {
        WriteRows(pAdapter, {RefusalRow(pBarCode, pRow, pMotivo, pCodigo, pListId)});
    } catch (const std::exception& error) {
        LogFailure("WriteRefusal", error);
    } catch (...) {
    }
    return desk;
}

QString TCheckinJournal::AdmissionDesk(TSqlConnectionAdapter& pAdapter, qint64 pVenId, const QVariant& pQtdeLida)
{
    // A null or non-positive read count means no admission brought the sale to its count, so no
    // query is made; a QtdeLida of 0 returns empty at once.
    if (pQtdeLida.isNull() || pQtdeLida.toLongLong() <= 0) {
        return {};
    }
    return pAdapter.Statement().Build(kAdmissionDesk, {pVenId, pQtdeLida.toLongLong()}).AsFirstValue();
}

namespace {

// pWork in a short write transaction of its own: committed whole, or rolled back and raised.
template <typename TWork> auto InWriteTransaction(TSqlConnectionAdapter& pAdapter, TWork pWork)
{
    // The result is built inside the transaction and handed back only after the commit succeeds; a
    // throw from pWork or from Commit rolls back and rethrows.
    pAdapter.StartTransaction(pAdapter.WriteOptions());
    try {
        auto result = pWork();
        pAdapter.Commit();
        return result;
    } catch (...) {
        try {
            if (pAdapter.InTransaction()) {
                pAdapter.Rollback();
            }
        } catch (...) {
            // The first error says more.
        }
        throw;
    }
}

} // namespace

bool TCheckinJournal::MarkUnanswered(TSqlConnectionAdapter& pAdapter, qint64 pVenId, const QString& pToken,
                                     bool pReported)
{
    // Without a token the row cannot be identified, so nothing is sent and false is returned.
    if (pToken.isEmpty()) {
        return false;
    }
    const TSqlResultSet result = InWriteTransaction(pAdapter, [&] {
        return pAdapter.Statement().Build(kMarkUnanswered, {pVenId, pToken, pReported ? 1 : 0}).AsIterator();
    });
    // True only when the procedure returned a row whose first value is above zero.
    return !result.IsEmpty() && result.Value(0).toInt() > 0;
}

std::optional<TJournalRow> TCheckinJournal::TakeUnanswered(TSqlConnectionAdapter& pAdapter, qint64 pVenId,
                                                           const QString& pBarCode, const QDateTime& pSince)
{
    const TSqlResultSet result = InWriteTransaction(pAdapter, [&] {
        return pAdapter.Statement().Build(kTakeUnanswered, {pVenId, pBarCode, pSince}).AsIterator();
    });
    if (result.IsEmpty()) {
        return std::nullopt;
    }
    // Only the key, time, desk and entry number come from the procedure; the sale is the one asked
    // about, the result is always Accepted, and the other fields keep their defaults.
    TJournalRow row;
    row.Id = result.Value(0).toLongLong();
    row.DtHr = result.Value(1).toDateTime();
    row.Caixa = result.Value(2).toString();
    row.Entrada = result.Value(3).toInt();
    row.VenId = pVenId;
    row.Result = TJournalResult::Accepted;
    return row;
}

bool TCheckinJournal::HasToken(TSqlConnectionAdapter& pAdapter, const QString& pToken)
{
    // True when any row, of any sale, carries the token.
    return !pAdapter.Statement()
                .Build(QStringLiteral("SELECT FIRST 1 CKL_ID FROM CHECKIN_LEITURA WHERE CKL_TOKEN = ?"), {pToken})
                .AsFirstValue()
                .isEmpty();
}

std::optional<TJournalRow> TCheckinJournal::Row(TSqlConnectionAdapter& pAdapter, qint64 pId)
{
    const TSqlResultSet result =
        pAdapter.Statement()
            .Build(QStringLiteral("SELECT %1 FROM CHECKIN_LEITURA WHERE CKL_ID = ?").arg(kColumns), {pId})
            .AsIterator();
    if (result.IsEmpty()) {
        return std::nullopt;
    }
    return RowAt(result);
}

std::vector<TJournalRow> TCheckinJournal::RowsOfSales(TSqlConnectionAdapter& pAdapter,
                                                      const std::vector<qint64>& pVenIds)
{
    std::vector<TJournalRow> rows;
    // Batches of 100 keys: for 250 sales the loop runs with first at 0, 100 and 200, and the last
    // batch holds 250 - 200 = 50. An empty list sends no query.
    for (size_t first = 0; first < pVenIds.size(); first += kSalesPerQuery) {
        const size_t count = std::min(pVenIds.size() - first, size_t(kSalesPerQuery));
        QVariantList ids;
        QStringList marks;
        for (size_t i = first; i < first + count; ++i) {
            ids << pVenIds[i];
            // One placeholder per key is joined into the IN list, so the keys stay bound
            // parameters.
            marks << QStringLiteral("?");
        }
        std::vector<TJournalRow> batch =
            AllRows(pAdapter.Statement()
                        .Build(QStringLiteral("SELECT %1 FROM CHECKIN_LEITURA WHERE CKL_VEN_ID IN (%2) ORDER BY CKL_ID")
                                   .arg(kColumns, marks.join(QStringLiteral(", "))),
                               ids)
                        .AsIterator());
        rows.insert(rows.end(), batch.begin(), batch.end());
    }
    // Each batch is ordered by key, but a later batch can hold lower keys, so the joined list is
    // sorted again.
    std::sort(rows.begin(), rows.end(), [](const TJournalRow& a, const TJournalRow& b) { return a.Id < b.Id; });
    return rows;
}

std::optional<TJournalRow> TCheckinJournal::LastAdmissionOf(TSqlConnectionAdapter& pAdapter, const QString& pDesk)
{
    const QString desk = pDesk.left(kNameWidth);
    // The sequence's current value, read without advancing it (increment 0).
    const qint64 newest = pAdapter.Statement().Build(kNewestKey).AsFirstValue().toLongLong();
    qint64 low = std::max<qint64>(0, newest - kFirstWindow);
    TSqlResultSet result = pAdapter.Statement().Build(kLastAdmissionAbove, {low, desk}).AsIterator();
    // Each miss moves the window down and makes it eight times wider, until a row is found or the
    // lower bound reaches 0. With newest at 50000 the queries cover keys above 48000, then 32000
    // to 48000, then 0 to 32000, and the search then stops with nothing. With newest at 1500 the
    // first query already starts at 0 and is the only one.
    for (qint64 window = kFirstWindow * kWindowGrowth; result.IsEmpty() && low > 0; window *= kWindowGrowth) {
        const qint64 high = low;
        low = std::max<qint64>(0, high - window);
        result = pAdapter.Statement().Build(kLastAdmissionWithin, {low, high, desk}).AsIterator();
    }
    if (result.IsEmpty()) {
        return std::nullopt;
    }
    // FIRST 1 with a descending key makes this the newest admission in the window that found one.
    return RowAt(result);
}

bool TCheckinJournal::IsUndone(TSqlConnectionAdapter& pAdapter, qint64 pVenId, qint64 pId)
{
    // An admission counts as undone when some row of the same sale points back at pId through
    // CKL_CKL_ID.
    return !pAdapter.Statement()
                .Build(QStringLiteral("SELECT FIRST 1 CKL_ID FROM CHECKIN_LEITURA WHERE CKL_VEN_ID = ? AND "
                                      "CKL_CKL_ID = ?"),
                       {pVenId, pId})
                .AsFirstValue()
                .isEmpty();
}

bool TCheckinJournal::HasLaterAdmission(TSqlConnectionAdapter& pAdapter, qint64 pVenId, qint64 pId)
{
    // True when the sale has any row with result code 1 or 4 whose key is above pId.
    return !pAdapter.Statement()
                .Build(QStringLiteral("SELECT FIRST 1 CKL_ID FROM CHECKIN_LEITURA WHERE CKL_VEN_ID = ? AND "
                                      "CKL_RESULTADO IN (1, 4) AND CKL_ID > ?"),
                       {pVenId, pId})
                .AsFirstValue()
                .isEmpty();
}

std::vector<TJournalReading> TCheckinJournal::RecentReadingsOf(TSqlConnectionAdapter& pAdapter, const QString& pDesk,
                                                               int pCount)
{
    std::vector<TJournalReading> readings;
    TSqlResultSet result =
        pAdapter.Statement().Build(kRecentReadings, {pDesk.left(kNameWidth), std::max(pCount, 0)}).AsIterator();
    for (bool more = !result.IsEmpty(); more; more = result.Next()) {
        TJournalReading reading;
        // Columns 0 to 12 fill the row through RowAt; columns 13 onward are the extras of
        // kRecentReadings, in its order.
        reading.Row = RowAt(result);
        reading.Descricao = result.Value(13).toString();
        reading.Tipo = result.Value(14).toString();
        reading.Vias = result.Value(15).toInt();
        reading.Row.Codigo = result.Value(16).toString().trimmed();
        reading.Row.ListId = result.Value(17).toLongLong();
        reading.Attention = result.Value(18).toString();
        readings.push_back(std::move(reading));
    }
    return readings;
}

} // namespace kivo
