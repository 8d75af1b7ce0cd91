/*
 * Keeps a desk's copy of one event's sales in an embedded Firebird file, so a barcode can be
 * checked while the server is unreachable. Create makes the file once, with its tables, a state
 * row at mark zero and a random 32-byte key. ReadChanges reads one step from the server: pages of
 * sales while the copy fills, then new sales plus those the journal changed. Store writes a step
 * in one local transaction, and only if the copy still stands at the step's From mark. Sales are
 * stored and found by the two-number keyed hash of the trimmed barcode, and Apply records each
 * offline movement once per token.
 */
#include "checkin/offline/Kivo.Checkin.LocalCopy.h"

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.FirebirdFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtEndian>
#include <map>
#include <utility>

namespace kivo::LocalCopy {

namespace {

// A step hands the copy its sales as packed text, many to a statement: a block statement with a row of parameters
// per sale takes the engine longer to prepare than to run, and grows past Firebird's limits.
// A text parameter of a UTF-8 connection holds up to 8191 characters; a statement takes as many as its 64 KB of
// parameters hold, each read on its own (a local text holds no more than 32 KB).
constexpr int kRecordWidth = 120;
// 68 records of 120 characters make 8160 per part, under the 8191 a UTF-8 text parameter holds; 8
// parts make 65280 bytes, under 64 KB, so one statement carries 544 sales.
constexpr int kRecordsPerPart = 68;
constexpr int kPartsPerText = 8;
constexpr int kRecordsPerText = kRecordsPerPart * kPartsPerText;
// A barcode longer than this is never looked up: Find answers nothing without reading the copy.
constexpr qsizetype kBarCodeWidth = 128;

// Run together in one transaction by Create. COPIA_ESTADO holds a single row (CPE_ID 1); only the
// first hash half is indexed, and Find narrows on both halves.
const QStringList kTables = {
    QStringLiteral("CREATE TABLE COPIA_VENDA (CPV_VEN_ID INTEGER NOT NULL, CPV_HASH BIGINT NOT NULL, CPV_HASH2 BIGINT "
                   "NOT NULL, CPV_ING_ID INTEGER NOT NULL, CPV_EVE_ID INTEGER NOT NULL, CPV_CHECKIN SMALLINT, "
                   "CPV_CHECKIN_DTHR TIMESTAMP, CPV_QTDE_LIDA INTEGER, CPV_PRE_DENTRO SMALLINT, "
                   "CONSTRAINT PK_COPIA_VENDA PRIMARY KEY (CPV_VEN_ID))"),
    QStringLiteral("CREATE INDEX IDX_CPV_HASH ON COPIA_VENDA (CPV_HASH)"),
    QStringLiteral("CREATE TABLE COPIA_INGRESSO (CPI_ING_ID INTEGER NOT NULL, CPI_VIAS INTEGER, CPI_DESCRICAO "
                   "VARCHAR(100), CPI_TIPO VARCHAR(50), CONSTRAINT PK_COPIA_INGRESSO PRIMARY KEY (CPI_ING_ID))"),
    QStringLiteral("CREATE TABLE COPIA_ESTADO (CPE_ID SMALLINT NOT NULL, CPE_ULTIMA_VENDA INTEGER NOT NULL, "
                   "CPE_ULTIMA_LEITURA BIGINT NOT NULL, CPE_EVENTO INTEGER NOT NULL, CPE_ATUALIZADA TIMESTAMP, "
                   "CPE_COMPLETA SMALLINT NOT NULL, CPE_CHAVE VARCHAR(64) NOT NULL, "
                   "CONSTRAINT PK_COPIA_ESTADO PRIMARY KEY (CPE_ID))"),
    QStringLiteral("CREATE TABLE COPIA_APLICADA (CPA_TOKEN VARCHAR(40) NOT NULL, CPA_VEN_ID INTEGER, "
                   "CONSTRAINT PK_COPIA_APLICADA PRIMARY KEY (CPA_TOKEN))"),
};

// Column order is the one ReadState reads by index.
const QString kState = QStringLiteral("SELECT CPE_ULTIMA_VENDA, CPE_ULTIMA_LEITURA, CPE_EVENTO, CPE_ATUALIZADA, "
                                      "CPE_COMPLETA, CPE_CHAVE FROM COPIA_ESTADO WHERE CPE_ID = 1");

// With two sales under the same hash pair, the lowest VEN_ID is the one returned.
const QString kFind = QStringLiteral(
    "SELECT FIRST 1 CPV_VEN_ID, CPV_CHECKIN, CPV_CHECKIN_DTHR, CPV_QTDE_LIDA, CPI_VIAS, CPI_DESCRICAO, CPI_TIPO, "
    "CPV_EVE_ID, CPV_ING_ID, CPV_PRE_DENTRO FROM COPIA_VENDA LEFT JOIN COPIA_INGRESSO ON (CPI_ING_ID = CPV_ING_ID) "
    "WHERE CPV_HASH = ? AND CPV_HASH2 = ? ORDER BY CPV_VEN_ID");

// Parameters are event, starting VEN_ID and page size; the column order is the one SaleAt reads by
// index.
const QString kSales = QStringLiteral("SELECT VEN_ID, VEN_EAN, VEN_CHECKIN, VEN_CHECKIN_DTHR, VEN_QTDE_LIDA, "
                                      "VEN_EVE_ID, VEN_ING_ID, ING_VIAS, ING_DESCRICAO, ING_TIPO, PRE_DENTRO "
                                      "FROM KIVO_MESA_COPIA(?, ?, ?)");
// The same eleven columns as kSales, so SaleAt reads these rows too, plus ULTIMO_CKL_ID (11) and
// LEITURAS (12), which ReadChanges takes from rows with a NULL VEN_ID.
const QString kChanges = QStringLiteral("SELECT VEN_ID, VEN_EAN, VEN_CHECKIN, VEN_CHECKIN_DTHR, VEN_QTDE_LIDA, "
                                        "VEN_EVE_ID, VEN_ING_ID, ING_VIAS, ING_DESCRICAO, ING_TIPO, PRE_DENTRO, "
                                        "ULTIMO_CKL_ID, LEITURAS FROM KIVO_MESA_COPIA_MUDANCAS(?, ?, ?)");

// The copy's single state row, decoded.
struct TState
{
    TLocalCopyMark Mark;
    QDateTime RefreshedAt;
    bool Complete = false;
    QByteArray Key;
};

QString Damaged(const std::exception& pError)
{
    return QStringLiteral("Cópia local danificada: ") + QString::fromUtf8(pError.what());
}

// Swallows any rollback error so the error that led here is the one that propagates.
void RollbackQuietly(TSqlConnectionAdapter& pAdapter) noexcept
{
    try {
        pAdapter.Rollback();
    } catch (...) {
    }
}

// Every failure to read the state, whether an adapter error, a missing row or a bad key, becomes
// ECheckinLocalCopyError, so callers see one kind of error for a damaged copy.
TState ReadState(TSqlConnectionAdapter& pLocal)
{
    TSqlResultSet result;
    try {
        result = pLocal.Statement().Build(kState).AsIterator();
    } catch (const EConnectionAdapterException& error) {
        throw ECheckinLocalCopyError(Damaged(error));
    }
    if (result.IsEmpty()) {
        throw ECheckinLocalCopyError(QStringLiteral("Cópia local danificada: falta o seu estado."));
    }
    TState state;
    state.Mark.LastVenId = result.Value(0).toLongLong();
    state.Mark.LastCklId = result.Value(1).toLongLong();
    state.Mark.EventId = result.Value(2).toLongLong();
    state.RefreshedAt = result.Value(3).toDateTime();
    // Only the value 1 means the last refresh completed; NULL or any other value counts as
    // incomplete.
    state.Complete = result.Value(4).toInt() == 1;
    // The key is kept as 64 hex characters; anything that does not decode to exactly 32 bytes is
    // rejected below.
    state.Key = QByteArray::fromHex(result.Value(5).toString().trimmed().toLatin1());
    if (state.Key.size() != 32) {
        throw ECheckinLocalCopyError(QStringLiteral("Cópia local danificada: a sua chave não é válida."));
    }
    return state;
}

// The first 16 bytes of the keyed hash, as the two numbers the copy indexes.
std::pair<qint64, qint64> HashOf(const QString& pBarCode, const QByteArray& pKey)
{
    // The barcode is trimmed first, so " ABC " and "ABC" hash alike; StoreSales and Find both go
    // through here, which keeps stored and searched hashes equal.
    const QByteArray mac =
        QMessageAuthenticationCode::hash(pBarCode.trimmed().toUtf8(), pKey, QCryptographicHash::Sha256);
    return {qFromBigEndian<qint64>(mac.constData()), qFromBigEndian<qint64>(mac.constData() + 8)};
}

// Used for both kSales and kChanges rows. Fields whose NULL matters stay QVariant, so a NULL
// check-in or count survives to AppendField.
TLocalSale SaleAt(const TSqlResultSet& pResult)
{
    TLocalSale sale;
    TCheckinRow& row = sale.Row;
    row.VenId = pResult.Value(0).toLongLong();
    sale.BarCode = pResult.Value(1).toString();
    row.Checkin = pResult.Value(2);
    row.CheckinDtHr = pResult.Value(3);
    row.QtdeLida = pResult.Value(4);
    row.EveId = pResult.Value(5).toLongLong();
    row.IngId = pResult.Value(6).toLongLong();
    row.Vias = pResult.Value(7);
    row.Descricao = pResult.Value(8).toString();
    row.Tipo = pResult.Value(9).toString();
    row.Presence = pResult.Value(10);
    return sale;
}

// Fixed-width fields, right-aligned; blank is NULL. Read back by SalesBlock at these offsets.
void AppendField(QByteArray& pText, const QVariant& pValue, int pWidth)
{
    // A NULL value leaves the field empty, so the whole width is spaces, which NULLIF(TRIM(...),
    // '') in SalesBlock turns back into NULL. Example: VenId 42 at width 11 becomes 9 spaces then
    // "42".
    QByteArray field;
    if (!pValue.isNull()) {
        // Timestamps are written as 23 characters in a 24-wide field; every other value as an
        // integer, so width 11 fits -2147483648 and width 20 fits -9223372036854775808.
        field = pValue.typeId() == QMetaType::QDateTime
                    ? pValue.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1()
                    : QByteArray::number(pValue.toLongLong());
    }
    pText.append(QByteArray(pWidth - field.size(), ' ')).append(field);
}

// Sales past the copy's mark are new to it and inserted; the others replace the copy's row.
QString SalesBlock(bool pNew)
{
    // Eight ASCII inputs T1..T8 of 8160 characters each; DECODE(I, 1, T1, 2, T2, ...) selects the
    // I-th one, and the inner loop steps P by 120 while P is below its length, so an empty part
    // inserts nothing. The offsets P, P+11, P+31, P+51, P+62, P+73, P+79, P+103 and P+114 follow
    // the widths 11, 20, 20, 11, 11, 6, 24, 11 and 6, which add up to 120.
    QStringList parameters;
    QStringList parts;
    for (int part = 1; part <= kPartsPerText; ++part) {
        parameters
            << QStringLiteral("T%1 VARCHAR(%2) CHARACTER SET ASCII = ?").arg(part).arg(kRecordWidth * kRecordsPerPart);
        parts << QStringLiteral("%1, T%1").arg(part);
    }
    // The multi-argument arg fills %4, %5 and %6 together, and the last arg fills %7 with the
    // record width. The first five fields are cast without NULLIF, matching their NOT NULL
    // columns.
    return QStringLiteral(
               "EXECUTE BLOCK (%1) AS\n"
               "DECLARE T VARCHAR(%2) CHARACTER SET ASCII;\n"
               "DECLARE I INTEGER = 1;\n"
               "DECLARE P INTEGER;\n"
               "DECLARE N INTEGER;\n"
               "BEGIN\n"
               "  WHILE (I <= %3) DO\n"
               "  BEGIN\n"
               "    T = DECODE(I, %4);\n"
               "    P = 1;\n"
               "    N = COALESCE(CHAR_LENGTH(T), 0);\n"
               "    WHILE (P < N) DO\n"
               "    BEGIN\n"
               "      %5 INTO COPIA_VENDA (CPV_VEN_ID, CPV_HASH, CPV_HASH2, CPV_ING_ID, CPV_EVE_ID, CPV_CHECKIN,\n"
               "          CPV_CHECKIN_DTHR, CPV_QTDE_LIDA, CPV_PRE_DENTRO)\n"
               "        VALUES (CAST(SUBSTRING(:T FROM :P FOR 11) AS INTEGER), CAST(SUBSTRING(:T FROM :P + 11 FOR 20) "
               "AS "
               "BIGINT),\n"
               "          CAST(SUBSTRING(:T FROM :P + 31 FOR 20) AS BIGINT), CAST(SUBSTRING(:T FROM :P + 51 FOR 11) AS "
               "INTEGER),\n"
               "          CAST(SUBSTRING(:T FROM :P + 62 FOR 11) AS INTEGER),\n"
               "          CAST(NULLIF(TRIM(SUBSTRING(:T FROM :P + 73 FOR 6)), '') AS SMALLINT),\n"
               "          CAST(NULLIF(TRIM(SUBSTRING(:T FROM :P + 79 FOR 24)), '') AS TIMESTAMP),\n"
               "          CAST(NULLIF(TRIM(SUBSTRING(:T FROM :P + 103 FOR 11)), '') AS INTEGER),\n"
               "          CAST(NULLIF(TRIM(SUBSTRING(:T FROM :P + 114 FOR 6)), '') AS SMALLINT))%6;\n"
               "      P = P + %7;\n"
               "    END\n"
               "    I = I + 1;\n"
               "  END\n"
               "END")
        .arg(parameters.join(QStringLiteral(", ")))
        .arg(kRecordWidth * kRecordsPerPart)
        .arg(kPartsPerText)
        .arg(parts.join(QStringLiteral(", ")), pNew ? QStringLiteral("INSERT") : QStringLiteral("UPDATE OR INSERT"),
             pNew ? QString() : QStringLiteral(" MATCHING (CPV_VEN_ID)"))
        .arg(kRecordWidth);
}

void StoreSales(TSqlConnectionAdapter& pLocal, const std::vector<const TLocalSale*>& pSales, bool pNew,
                const QByteArray& pKey)
{
    // One statement text serves every chunk; only its eight parameters change.
    const QString block = SalesBlock(pNew);
    // Chunks of 544 sales. Example: 1200 sales give chunks of 544, 544 and 112. The last chunk is
    // 13440 bytes: part 0 takes 8160, part 1 takes 5280, and parts 2 to 7 get empty strings from
    // mid past the end. An empty pSales runs no statement.
    for (size_t first = 0; first < pSales.size(); first += kRecordsPerText) {
        const size_t last = qMin(first + kRecordsPerText, pSales.size());
        QByteArray text;
        text.reserve(qsizetype(last - first) * kRecordWidth);
        for (size_t i = first; i < last; ++i) {
            const TLocalSale& sale = *pSales[i];
            const auto [hash, hash2] = HashOf(sale.BarCode, pKey);
            // Field order and widths must match the offsets SalesBlock reads.
            AppendField(text, sale.Row.VenId, 11);
            AppendField(text, hash, 20);
            AppendField(text, hash2, 20);
            AppendField(text, sale.Row.IngId, 11);
            AppendField(text, sale.Row.EveId, 11);
            AppendField(text, sale.Row.Checkin, 6);
            AppendField(text, sale.Row.CheckinDtHr, 24);
            AppendField(text, sale.Row.QtdeLida, 11);
            AppendField(text, sale.Row.Presence, 6);
        }
        QVariantList parts;
        for (int part = 0; part < kPartsPerText; ++part) {
            // The text is all ASCII digits, spaces, dashes, colons and dots, so Latin-1 conversion
            // keeps it byte for byte.
            parts << QString::fromLatin1(
                text.mid(qsizetype(part) * kRecordsPerPart * kRecordWidth, qsizetype(kRecordsPerPart) * kRecordWidth));
        }
        // Runs inside the transaction Store has open, so a failure in any chunk rolls back the
        // whole step.
        pLocal.Statement().Build(block, parts).ExecuteInOpenTransaction();
    }
}

void StoreTicketTypes(TSqlConnectionAdapter& pLocal, const std::vector<TLocalSale>& pSales)
{
    // Keyed by IngId, and emplace keeps the first sale seen for each type, so each ticket type is
    // written once per step from that sale's Vias, Descricao and Tipo. The pointers stay valid
    // because pSales is not changed here.
    std::map<qint64, const TCheckinRow*> types;
    for (const TLocalSale& sale : pSales) {
        types.emplace(sale.Row.IngId, &sale.Row);
    }
    for (const auto& [id, row] : types) {
        pLocal.Statement()
            .Build(QStringLiteral("UPDATE OR INSERT INTO COPIA_INGRESSO (CPI_ING_ID, CPI_VIAS, CPI_DESCRICAO, "
                                  "CPI_TIPO) VALUES (?, ?, ?, ?) MATCHING (CPI_ING_ID)"),
                   {id, row->Vias, row->Descricao.isNull() ? QVariant() : QVariant(row->Descricao),
                    row->Tipo.isNull() ? QVariant() : QVariant(row->Tipo)})
            .ExecuteInOpenTransaction();
    }
}

// Kept up row by row, the hash index costs a fill most of its time: it is set aside while a copy fills from
// scratch and built once as the fill completes. Each in a transaction of its own: another attachment using the
// index may refuse the change, and the copy is only slower to search without it, never wrong.
bool HashIndexActive(TSqlConnectionAdapter& pLocal)
{
    const TSqlResultSet result = pLocal.Statement()
                                     .Build(QStringLiteral("SELECT COALESCE(RDB$INDEX_INACTIVE, 0) FROM RDB$INDICES "
                                                           "WHERE RDB$INDEX_NAME = 'IDX_CPV_HASH'"))
                                     .AsIterator();
    // An index with no catalog row counts as active.
    return result.IsEmpty() || result.Value(0).toInt() == 0;
}

// Does nothing when the index already is as asked. Any other database error is swallowed, while a
// lost connection is rethrown. It runs in its own transaction, so Store calls it before opening
// the step's transaction.
void SetHashIndex(TSqlConnectionAdapter& pLocal, bool pActive)
{
    try {
        if (HashIndexActive(pLocal) == pActive) {
            return;
        }
        pLocal.ExecuteInTransaction({pActive ? QStringLiteral("ALTER INDEX IDX_CPV_HASH ACTIVE")
                                             : QStringLiteral("ALTER INDEX IDX_CPV_HASH INACTIVE")});
    } catch (const EDatabaseError& error) {
        if (error.IsConnectionLost()) {
            throw;
        }
    }
}

// A lost connection passes through as is, so callers can tell an unreachable engine from a damaged
// copy.
TSqlResultSet Query(TSqlConnectionAdapter& pAdapter, const QString& pSql, const QVariantList& pParams)
{
    try {
        return pAdapter.Statement().Build(pSql, pParams).AsIterator();
    } catch (const EDatabaseError& error) {
        if (error.IsConnectionLost()) {
            throw;
        }
        throw ECheckinLocalCopyError(Damaged(error));
    }
}

} // namespace

QString EmbeddedUser()
{
    return QStringLiteral("SYSDBA");
}

void Create(const QString& pPath)
{
    // A file already at pPath is left untouched; ReadState is what later rejects one without a
    // valid state row.
    if (QFileInfo::exists(pPath)) {
        return;
    }
    QDir().mkpath(QFileInfo(pPath).absolutePath());
    // Made beside its place and moved there whole: a copy cut off while it is being made is never found.
    const QString partial = pPath + QStringLiteral(".novo");
    // Removes a partial file left by an interrupted creation before starting again.
    QFile::remove(partial);
    try {
        CreateFirebirdDatabase(partial, EmbeddedUser(), QString());
        {
            TSqlConnection connection;
            connection.SetParam(QStringLiteral("Database"), partial);
            connection.SetParam(QStringLiteral("User_Name"), EmbeddedUser());
            TSqlConnectionAdapter adapter;
            adapter.Build(std::make_unique<TSqlComponentAdapter>(connection));
            adapter.ExecuteInTransaction(kTables);
            // 32 bytes from the system generator, filled as eight 32-bit words and stored as 64
            // hex characters, which is the length ReadState accepts.
            QByteArray key(32, '\0');
            QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()), key.size() / 4);
            // Mark {0, 0, 0} with CPE_COMPLETA 0: a never-filled copy, which Unusable refuses.
            adapter.Statement()
                .Build(QStringLiteral("INSERT INTO COPIA_ESTADO (CPE_ID, CPE_ULTIMA_VENDA, CPE_ULTIMA_LEITURA, "
                                      "CPE_EVENTO, CPE_COMPLETA, CPE_CHAVE) VALUES (1, 0, 0, 0, 0, ?)"),
                       {QString::fromLatin1(key.toHex())})
                .Execute();
            adapter.Disconect();
        }
        // The copy is filled again from the server whenever it is lost: its pages need not wait for the disk.
        SetForcedWrites(partial, EmbeddedUser(), QString(), false);
    } catch (const Exception& error) {
        QFile::remove(partial);
        throw ECheckinLocalCopyError(QStringLiteral("Não foi possível criar a cópia local: ") +
                                     QString::fromUtf8(error.what()));
    }
    // Only the owner may read or write the finished file.
    QFile::setPermissions(partial, QFile::ReadOwner | QFile::WriteOwner);
    // QFile::rename does not overwrite, so if a file appeared at pPath in the meantime this fails
    // and the new copy is discarded.
    if (!QFile::rename(partial, pPath)) {
        QFile::remove(partial);
        throw ECheckinLocalCopyError(QStringLiteral("Não foi possível criar a cópia local em ") + pPath);
    }
}

TLocalCopyMark Mark(TSqlConnectionAdapter& pLocal)
{
    return ReadState(pLocal).Mark;
}

TLocalCopyChanges ReadChanges(TSqlConnectionAdapter& pServer, const TLocalCopyMark& pMark, qint64 pEventId)
{
    TLocalCopyChanges changes;
    changes.From = pMark;
    // A copy of another event restarts from zero. Example: a copy at event 7 asked for event 9
    // reads from VEN_ID 0 with EventId 9.
    changes.Mark = pMark.EventId == pEventId ? pMark : TLocalCopyMark{0, 0, pEventId};
    if (changes.Mark.LastVenId == 0 && changes.Mark.LastCklId == 0) {
        // A copy filled from scratch holds every sale as it is now: only the journal rows from here on matter.
        const TSqlResultSet top = pServer.Statement().Build(kChanges, {pEventId, 0, 0}).AsIterator();
        if (!top.IsEmpty()) {
            changes.Mark.LastCklId = top.Value(11).toLongLong();
        }
    }
    const TSqlResultSet sales =
        pServer.Statement()
            .Build(kSales, {pEventId, qMax<qint64>(0, changes.Mark.LastVenId - kSaleOverlap), kPageSize})
            .AsIterator();
    if (!sales.IsEmpty()) {
        // A copy of the const result set, so First and Next can move over it.
        TSqlResultSet rows = sales;
        rows.First();
        do {
            changes.Sales.push_back(SaleAt(rows));
            changes.Mark.LastVenId = qMax(changes.Mark.LastVenId, changes.Sales.back().Row.VenId);
        } while (rows.Next());
    }
    // A full page, 20000 rows, means more sales may follow, so the journal is not read in this
    // step and More asks the caller for another.
    if (sales.RowCount() >= kPageSize) {
        // Still filling: the journal waits until every sale is there.
        changes.More = true;
        return changes;
    }
    // Starts kJournalOverlap below the journal mark, floored at 0.
    TSqlResultSet journal =
        pServer.Statement()
            .Build(kChanges, {pEventId, qMax<qint64>(0, changes.Mark.LastCklId - kJournalOverlap), kPageSize})
            .AsIterator();
    if (journal.IsEmpty()) {
        return changes;
    }
    do {
        // A row with NULL VEN_ID carries the journal position and the number of rows read; a count
        // reaching the page size means the journal has more, so More is set.
        if (journal.Value(0).isNull()) {
            changes.Mark.LastCklId = qMax(changes.Mark.LastCklId, journal.Value(11).toLongLong());
            changes.More = journal.Value(12).toInt() >= kPageSize;
        } else if (journal.Value(0).toLongLong() <= changes.Mark.LastVenId) {
            // A sale past the mark comes with the next page of new sales.
            changes.Sales.push_back(SaleAt(journal));
        }
    } while (journal.Next());
    return changes;
}

void Store(TSqlConnectionAdapter& pLocal, const TLocalCopyChanges& pChanges, const QDateTime& pNow)
{
    // The last step of a refresh reactivates the index. A step filling from scratch, or switching
    // event, deactivates it. Any other step leaves it as it is.
    if (!pChanges.More) {
        SetHashIndex(pLocal, true);
    } else if (pChanges.From.LastVenId == 0 || pChanges.From.EventId != pChanges.Mark.EventId) {
        SetHashIndex(pLocal, false);
    }
    // One write transaction covers the mark check, any clearing, and every write of the step.
    pLocal.StartTransaction(pLocal.WriteOptions());
    try {
        const TState state = ReadState(pLocal);
        // If another Store moved the copy since this step was read, this raises and the catch
        // below rolls back, so nothing of the step is kept.
        if (state.Mark.LastVenId != pChanges.From.LastVenId || state.Mark.LastCklId != pChanges.From.LastCklId ||
            state.Mark.EventId != pChanges.From.EventId) {
            throw ECheckinLocalCopyError(
                QStringLiteral("A cópia local mudou desde a leitura deste passo; ele será lido de novo."));
        }
        // The copy's own VEN_ID mark splits the sales. Example: with stored 500, sale 480 is
        // replaced through UPDATE OR INSERT, and sale 520 is inserted.
        qint64 stored = state.Mark.LastVenId;
        if (state.Mark.EventId != pChanges.Mark.EventId) {
            // After clearing, every sale of the step counts as new and is inserted.
            stored = 0;
            // Another event's copy: nothing of it may decide for this one.
            pLocal.Statement().Build(QStringLiteral("DELETE FROM COPIA_VENDA")).ExecuteInOpenTransaction();
            // Tokens applied under the old event are cleared too, so Apply accepts them again for
            // this one.
            pLocal.Statement().Build(QStringLiteral("DELETE FROM COPIA_APLICADA")).ExecuteInOpenTransaction();
            pLocal.Statement()
                .Build(QStringLiteral("UPDATE COPIA_ESTADO SET CPE_COMPLETA = 0, CPE_ATUALIZADA = NULL "
                                      "WHERE CPE_ID = 1"))
                .ExecuteInOpenTransaction();
        }
        StoreTicketTypes(pLocal, pChanges.Sales);
        // The copy holds no sale past its mark: those are inserted, before the others replace theirs.
        std::vector<const TLocalSale*> added;
        std::vector<const TLocalSale*> replaced;
        for (const TLocalSale& sale : pChanges.Sales) {
            (sale.Row.VenId > stored ? added : replaced).push_back(&sale);
        }
        StoreSales(pLocal, added, true, state.Key);
        StoreSales(pLocal, replaced, false, state.Key);
        // An intermediate step moves only the mark. Only the last step sets CPE_COMPLETA 1 and the
        // refresh time, which Unusable and RefreshedAt read.
        if (pChanges.More) {
            pLocal.Statement()
                .Build(QStringLiteral("UPDATE COPIA_ESTADO SET CPE_ULTIMA_VENDA = ?, CPE_ULTIMA_LEITURA = ?, "
                                      "CPE_EVENTO = ? WHERE CPE_ID = 1"),
                       {pChanges.Mark.LastVenId, pChanges.Mark.LastCklId, pChanges.Mark.EventId})
                .ExecuteInOpenTransaction();
        } else {
            pLocal.Statement()
                .Build(QStringLiteral("UPDATE COPIA_ESTADO SET CPE_ULTIMA_VENDA = ?, CPE_ULTIMA_LEITURA = ?, "
                                      "CPE_EVENTO = ?, CPE_COMPLETA = 1, CPE_ATUALIZADA = ? WHERE CPE_ID = 1"),
                       {pChanges.Mark.LastVenId, pChanges.Mark.LastCklId, pChanges.Mark.EventId, pNow})
                .ExecuteInOpenTransaction();
        }
        pLocal.Commit();
    } catch (const EDatabaseError& error) {
        // Database errors roll back; a lost connection is rethrown as is, and any other error is
        // reported as a damaged copy.
        RollbackQuietly(pLocal);
        if (error.IsConnectionLost()) {
            throw;
        }
        throw ECheckinLocalCopyError(Damaged(error));
    } catch (...) {
        RollbackQuietly(pLocal);
        throw;
    }
}

QString Unusable(TSqlConnectionAdapter& pLocal, const QDateTime& pNow)
{
    TState state;
    // Errors reading the state are returned as the reason instead of raised.
    // ECheckinLocalCopyError is caught first so its message, already prefixed by ReadState, is not
    // prefixed twice.
    try {
        state = ReadState(pLocal);
    } catch (const ECheckinLocalCopyError& error) {
        return QString::fromUtf8(error.what());
    } catch (const Exception& error) {
        return Damaged(error);
    }
    // Not complete covers a copy never filled and one cleared by an event change.
    if (!state.Complete || !state.RefreshedAt.isValid()) {
        return QStringLiteral("Sem cópia local: a mesa ainda não a recebeu do servidor.");
    }
    // Strictly more than 6 hours (21,600,000 ms). Example: refreshed at 08:00 and checked at
    // 14:01, the copy is refused; at exactly 14:00 it is still accepted.
    if (state.RefreshedAt.msecsTo(pNow) > kStaleAfterMs) {
        return QStringLiteral("Cópia local desatualizada desde %1.")
            .arg(state.RefreshedAt.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
    }
    return {};
}

QDateTime RefreshedAt(TSqlConnectionAdapter& pLocal)
{
    const TState state = ReadState(pLocal);
    // A time is returned only for a completed copy.
    return state.Complete ? state.RefreshedAt : QDateTime();
}

std::optional<TCheckinRow> Find(TSqlConnectionAdapter& pLocal, const QString& pBarCode)
{
    // Measured before trimming, so padding counts toward the 128 characters.
    if (pBarCode.size() > kBarCodeWidth) {
        return std::nullopt;
    }
    // The key is read from the file on every lookup.
    const TState state = ReadState(pLocal);
    const auto [hash, hash2] = HashOf(pBarCode, state.Key);
    const TSqlResultSet result = Query(pLocal, kFind, {hash, hash2});
    if (result.IsEmpty()) {
        return std::nullopt;
    }
    // kFind orders its columns differently from kSales, so this reads its own indices instead of
    // calling SaleAt.
    TCheckinRow row;
    row.VenId = result.Value(0).toLongLong();
    row.Checkin = result.Value(1);
    row.CheckinDtHr = result.Value(2);
    row.QtdeLida = result.Value(3);
    row.Vias = result.Value(4);
    row.Descricao = result.Value(5).toString();
    row.Tipo = result.Value(6).toString();
    row.EveId = result.Value(7).toLongLong();
    row.IngId = result.Value(8).toLongLong();
    row.Presence = result.Value(9);
    return row;
}

bool Apply(TSqlConnectionAdapter& pLocal, const QString& pToken, qint64 pVenId, TCheckinMovement pMovement,
           qint32 pEntryCount, const QDateTime& pAt)
{
    // The token check, the token insert and the sale update commit together, so a token is never
    // recorded without its change.
    pLocal.StartTransaction(pLocal.WriteOptions());
    try {
        const TSqlResultSet applied =
            pLocal.Statement()
                .Build(QStringLiteral("SELECT 1 FROM COPIA_APLICADA WHERE CPA_TOKEN = ?"), {pToken})
                .AsIterator();
        // A token already recorded changes nothing: the transaction is rolled back and false is
        // returned.
        if (!applied.IsEmpty()) {
            pLocal.Rollback();
            return false;
        }
        // The token is recorded even when no COPIA_VENDA row has pVenId, in which case the update
        // below changes no row.
        pLocal.Statement()
            .Build(QStringLiteral("INSERT INTO COPIA_APLICADA (CPA_TOKEN, CPA_VEN_ID) VALUES (?, ?)"), {pToken, pVenId})
            .ExecuteInOpenTransaction();
        switch (pMovement) {
        case TCheckinMovement::Entry:
            // The count becomes the larger of the stored count (NULL as 0) and pEntryCount, and
            // the time the later of the stored time (NULL as pAt) and pAt. Example: a stored count
            // of 3 and pEntryCount 2 keep 3. Presence 0 becomes 1; any other value, NULL included,
            // is kept.
            pLocal
                .Statement()
                // Only forward: a movement heard late never takes back a later one.
                .Build(QStringLiteral("UPDATE COPIA_VENDA SET CPV_CHECKIN = 1, CPV_QTDE_LIDA = "
                                      "MAXVALUE(COALESCE(CPV_QTDE_LIDA, 0), ?), CPV_CHECKIN_DTHR = "
                                      "MAXVALUE(COALESCE(CPV_CHECKIN_DTHR, ?), ?), CPV_PRE_DENTRO = "
                                      "IIF(CPV_PRE_DENTRO = 0, 1, CPV_PRE_DENTRO) WHERE CPV_VEN_ID = ?"),
                       {pEntryCount, pAt, pAt, pVenId})
                .ExecuteInOpenTransaction();
            break;
        case TCheckinMovement::Reentry:
        case TCheckinMovement::Exit:
            // Exit stores 0 and Reentry 1, whatever the sale held before.
            pLocal.Statement()
                .Build(QStringLiteral("UPDATE COPIA_VENDA SET CPV_PRE_DENTRO = ? WHERE CPV_VEN_ID = ?"),
                       {pMovement == TCheckinMovement::Exit ? 0 : 1, pVenId})
                .ExecuteInOpenTransaction();
            break;
        }
        pLocal.Commit();
        return true;
    } catch (const EDatabaseError& error) {
        // Same error handling as Store: roll back, rethrow a lost connection, report any other
        // database error as a damaged copy.
        RollbackQuietly(pLocal);
        if (error.IsConnectionLost()) {
            throw;
        }
        throw ECheckinLocalCopyError(Damaged(error));
    } catch (...) {
        RollbackQuietly(pLocal);
        throw;
    }
}

} // namespace kivo::LocalCopy
