#include "checkin/board/Kivo.Checkin.Board.Csv.h"

#include "checkin/board/Kivo.Checkin.Board.Figures.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QDir>
#include <QSaveFile>
#include <algorithm>
#include <tuple>
#include <vector>

namespace kivo {

namespace {

// Read a page at a time in the order of the time index, so a page costs its own rows and not a sort of
// the whole period; the key's ties are put in order here.
const QString kJournalColumns =
    QStringLiteral("SELECT L.CKL_ID, L.CKL_DTHR, L.CKL_CAIXA, L.CKL_USUARIO, L.CKL_EAN, L.CKL_RESULTADO, L.CKL_MOTIVO, "
                   "L.CKL_VEN_ID, I.ING_DESCRICAO, I.ING_TIPO, L.CKL_ENTRADA, L.CKL_DTHR_ANTERIOR, L.CKL_CKL_ID "
                   "FROM CHECKIN_LEITURA L "
                   "LEFT JOIN VENDA V ON (V.VEN_ID = L.CKL_VEN_ID) "
                   "LEFT JOIN INGRESSO I ON (I.ING_ID = V.VEN_ING_ID) ");
constexpr int kPageRows = 5000;
const QString kPageFrom = kJournalColumns + QStringLiteral("WHERE L.CKL_DTHR >= ? AND L.CKL_DTHR < ? "
                                                           "ORDER BY L.CKL_DTHR ROWS %1")
                                                .arg(kPageRows);
const QString kPageAfter = kJournalColumns + QStringLiteral("WHERE L.CKL_DTHR > ? AND L.CKL_DTHR < ? "
                                                            "ORDER BY L.CKL_DTHR ROWS %1")
                                                 .arg(kPageRows);
// More rows at one instant than a page holds: they are read together.
const QString kInstant = kJournalColumns + QStringLiteral("WHERE L.CKL_DTHR = ?");

// Written in pieces: a period may hold hundreds of thousands of rows.
constexpr qsizetype kChunkBytes = 64 * 1024;

QString NumberText(const QVariant& pValue)
{
    return pValue.isNull() ? QString() : QString::number(pValue.toLongLong());
}

TJournalEntry EntryOf(const TSqlResultSet& pRows)
{
    TJournalEntry entry;
    entry.Id = pRows.Value(0).toLongLong();
    entry.DtHr = pRows.Value(1).toDateTime();
    entry.Caixa = pRows.Value(2).toString();
    entry.Usuario = pRows.Value(3).toString();
    entry.Ean = pRows.Value(4).toString();
    entry.Resultado = pRows.Value(5).toInt();
    entry.Motivo = pRows.Value(6).toString();
    entry.VenId = pRows.Value(7);
    entry.Descricao = pRows.Value(8).toString();
    entry.Tipo = pRows.Value(9).toString();
    entry.Entrada = pRows.Value(10);
    entry.DtHrAnterior = pRows.Value(11).toDateTime();
    entry.CklCklId = pRows.Value(12);
    return entry;
}

// A short write sets no error text of its own.
QString WriteError(const QFileDevice& pFile)
{
    return pFile.error() == QFileDevice::NoError ? QStringLiteral("o disco não aceitou todos os dados")
                                                 : pFile.errorString();
}

} // namespace

QString TJournalCsv::Field(const QString& pText)
{
    QString text = pText;
    // A spreadsheet skips leading blanks and control characters before it looks for a formula, and takes the
    // full-width signs for the plain ones.
    static const QString kFormulaStarts =
        QStringLiteral("=+-@\t\r\n ") + QChar(0xFF1D) + QChar(0xFF0B) + QChar(0xFF0D) + QChar(0xFF20);
    if (!text.isEmpty() && kFormulaStarts.contains(text.at(0))) {
        text.prepend(QLatin1Char('\''));
    }
    if (text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')) ||
        text.contains(QLatin1Char('\r'))) {
        text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QString TJournalCsv::Line(const QStringList& pFields)
{
    QStringList fields;
    fields.reserve(pFields.size());
    for (const QString& field : pFields) {
        fields.push_back(Field(field));
    }
    return fields.join(QLatin1Char(';')) + QStringLiteral("\r\n");
}

QString TJournalCsv::Header()
{
    return Line({QStringLiteral("Leitura"), QStringLiteral("Data/Hora"), QStringLiteral("Caixa"),
                 QStringLiteral("Usuário"), QStringLiteral("Código de Barras"), QStringLiteral("Resultado"),
                 QStringLiteral("Motivo"), QStringLiteral("Venda"), QStringLiteral("Ingresso"), QStringLiteral("Tipo"),
                 QStringLiteral("Entrada"), QStringLiteral("Check-in Anterior"), QStringLiteral("Desfaz a Leitura")});
}

QString TJournalCsv::EntryLine(const TJournalEntry& pEntry)
{
    return Line({QString::number(pEntry.Id), TimeText(pEntry.DtHr), pEntry.Caixa, pEntry.Usuario, pEntry.Ean,
                 JournalResultText(static_cast<TJournalResult>(pEntry.Resultado)), pEntry.Motivo,
                 NumberText(pEntry.VenId), pEntry.Descricao, pEntry.Tipo, NumberText(pEntry.Entrada),
                 TimeText(pEntry.DtHrAnterior), NumberText(pEntry.CklCklId)});
}

QString TJournalCsv::TimeText(const QDateTime& pTime)
{
    return pTime.isValid() ? pTime.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QString();
}

TCsvFile::TCsvFile(const QString& pFileName)
    : FFile(std::make_unique<QSaveFile>(pFileName)), FShownName(QDir::toNativeSeparators(pFileName))
{
    // Unbuffered: Qt's buffer takes a short write at its last flush for a whole one and the commit
    // would then rename half a file into place.
    if (!FFile->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw ECheckinBoardException(
            QStringLiteral("Não foi possível criar o arquivo %1: %2").arg(FShownName, FFile->errorString()));
    }
}

TCsvFile::~TCsvFile() = default; // an uncommitted QSaveFile removes its temporary file

void TCsvFile::Append(const QString& pText)
{
    FChunk += pText.toUtf8();
    if (FChunk.size() >= kChunkBytes) {
        Flush();
    }
}

void TCsvFile::Flush()
{
    if (!FChunk.isEmpty() && FFile->write(FChunk) != FChunk.size()) {
        Fail(WriteError(*FFile));
    }
    FWritten += FChunk.size();
    FChunk.clear();
}

void TCsvFile::Commit()
{
    Flush();
    // What the disk holds, not what the writes said: nothing short is renamed into place.
    if (FFile->size() != FWritten) {
        Fail(WriteError(*FFile));
    }
    if (!FFile->commit()) {
        Fail(FFile->errorString());
    }
}

void TCsvFile::Discard()
{
    FChunk.clear();
    FFile->cancelWriting();
}

void TCsvFile::Fail(const QString& pReason)
{
    Discard();
    throw ECheckinBoardException(QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(FShownName, pReason));
}

std::vector<TJournalEntry> TJournalExport::Page(const QString& pSql, const QVariantList& pParams)
{
    std::vector<TJournalEntry> entries;
    try {
        TSqlResultSet rows = FAdapter.Statement().Build(pSql, pParams).AsIterator();
        entries.reserve(size_t(rows.RowCount()));
        for (bool more = !rows.IsEmpty(); more; more = rows.Next()) {
            entries.push_back(EntryOf(rows));
        }
    } catch (const EDatabaseError& error) {
        // Still a database error: a session does not trust the connection with the next request.
        throw EDatabaseError(QStringLiteral("Não foi possível ler as leituras: ") + error.Message().trimmed(),
                             error.NativeCode(), error.ErrorCodes(), error.SystemCode());
    }
    // By the wall-clock time, as the database orders it, whatever the workstation's time zone says.
    std::sort(entries.begin(), entries.end(), [](const TJournalEntry& pLeft, const TJournalEntry& pRight) {
        return std::make_tuple(pLeft.DtHr.date(), pLeft.DtHr.time(), pLeft.Id) <
               std::make_tuple(pRight.DtHr.date(), pRight.DtHr.time(), pRight.Id);
    });
    return entries;
}

int TJournalExport::Write(const QDateTime& pFrom, const QDateTime& pTo, const QString& pFileName,
                          const std::function<bool()>& pStopped, const std::function<bool()>& pMayCommit)
{
    TCsvFile file(pFileName);
    file.Append(QStringLiteral("\uFEFF") + TJournalCsv::Header());
    const auto stopIfAsked = [&] {
        if (pStopped && pStopped()) {
            throw ECheckinBoardException(QStringLiteral("exportação interrompida"));
        }
    };

    // One snapshot for every page: the file is the journal as it was at one moment.
    TTransactionOptions snapshot;
    snapshot.ReadOnly = true;
    FAdapter.StartTransaction(snapshot);
    int rows = 0;
    try {
        QDateTime after = pFrom;
        bool inclusive = true;
        for (;;) {
            std::vector<TJournalEntry> page = Page(inclusive ? kPageFrom : kPageAfter, {after, pTo});
            const bool last = int(page.size()) < kPageRows;
            // A full page may end part way through an instant: that instant starts the next page.
            auto end = page.end();
            if (!last) {
                const QDateTime cut = page.back().DtHr;
                end = std::find_if(page.begin(), page.end(), [&](const TJournalEntry& pEntry) {
                    return pEntry.DtHr.date() == cut.date() && pEntry.DtHr.time() == cut.time();
                });
                // Nothing before it: the instant alone fills the page and is read whole.
                inclusive = end != page.begin();
                if (!inclusive) {
                    page = Page(kInstant, {cut});
                    end = page.end();
                }
                after = cut;
            }
            for (auto entry = page.begin(); entry != end; ++entry) {
                file.Append(TJournalCsv::EntryLine(*entry));
                ++rows;
            }
            stopIfAsked();
            if (last) {
                break;
            }
        }
        FAdapter.Rollback();
    } catch (...) {
        if (FAdapter.InTransaction()) {
            FAdapter.Rollback();
        }
        throw;
    }
    stopIfAsked();
    if (pMayCommit && !pMayCommit()) {
        throw ECheckinBoardException(QStringLiteral("exportação interrompida"));
    }
    file.Commit();
    return rows;
}

} // namespace kivo
