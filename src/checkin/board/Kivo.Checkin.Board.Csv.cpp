#include "checkin/board/Kivo.Checkin.Board.Csv.h"

#include "checkin/board/Kivo.Checkin.Board.Figures.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QDir>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>

namespace kivo {

namespace {

const QString kJournalOfPeriod =
    QStringLiteral("SELECT L.CKL_ID, L.CKL_DTHR, L.CKL_CAIXA, L.CKL_USUARIO, L.CKL_EAN, L.CKL_RESULTADO, L.CKL_MOTIVO, "
                   "L.CKL_VEN_ID, I.ING_DESCRICAO, I.ING_TIPO, L.CKL_ENTRADA, L.CKL_DTHR_ANTERIOR, L.CKL_CKL_ID "
                   "FROM CHECKIN_LEITURA L "
                   "LEFT JOIN VENDA V ON (V.VEN_ID = L.CKL_VEN_ID) "
                   "LEFT JOIN INGRESSO I ON (I.ING_ID = V.VEN_ING_ID) "
                   "WHERE L.CKL_DTHR >= ? AND L.CKL_DTHR < ? "
                   "ORDER BY L.CKL_DTHR, L.CKL_ID");

// Written in pieces: a period may hold hundreds of thousands of rows.
constexpr qsizetype kChunkBytes = 64 * 1024;

QString NumberText(const QVariant& pValue)
{
    return pValue.isNull() ? QString() : QString::number(pValue.toLongLong());
}

TJournalEntry EntryOf(const QSqlQuery& pQuery)
{
    TJournalEntry entry;
    entry.Id = pQuery.value(0).toLongLong();
    entry.DtHr = pQuery.value(1).toDateTime();
    entry.Caixa = pQuery.value(2).toString();
    entry.Usuario = pQuery.value(3).toString();
    entry.Ean = pQuery.value(4).toString();
    entry.Resultado = pQuery.value(5).toInt();
    entry.Motivo = pQuery.value(6).toString();
    entry.VenId = pQuery.value(7);
    entry.Descricao = pQuery.value(8).toString();
    entry.Tipo = pQuery.value(9).toString();
    entry.Entrada = pQuery.value(10);
    entry.DtHrAnterior = pQuery.value(11).toDateTime();
    entry.CklCklId = pQuery.value(12);
    return entry;
}

QString DatabaseMessage(const QSqlQuery& pQuery)
{
    const QSqlError error = pQuery.lastError();
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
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
    if (!text.isEmpty() && QStringLiteral("=+-@").contains(text.at(0))) {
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

int TJournalExport::Write(const QDateTime& pFrom, const QDateTime& pTo, const QString& pFileName,
                          const std::function<bool()>& pStopped)
{
    TCsvFile file(pFileName);
    file.Append(QStringLiteral("\uFEFF") + TJournalCsv::Header());

    QSqlQuery query(FAdapter.EnsureOpen());
    query.setForwardOnly(true);
    if (!query.prepare(kJournalOfPeriod)) {
        throw ECheckinBoardException(QStringLiteral("Não foi possível ler as leituras: ") + DatabaseMessage(query));
    }
    query.addBindValue(pFrom);
    query.addBindValue(pTo);
    if (!query.exec()) {
        throw ECheckinBoardException(QStringLiteral("Não foi possível ler as leituras: ") + DatabaseMessage(query));
    }
    int rows = 0;
    while (query.next()) {
        file.Append(TJournalCsv::EntryLine(EntryOf(query)));
        // Checked now and then: the deadline may have given up on this export.
        if (++rows % 1000 == 0 && pStopped && pStopped()) {
            throw ECheckinBoardException(QStringLiteral("exportação interrompida"));
        }
    }
    if (query.lastError().isValid()) {
        throw ECheckinBoardException(QStringLiteral("Não foi possível ler as leituras: ") + DatabaseMessage(query));
    }
    query.finish();
    if (pStopped && pStopped()) {
        throw ECheckinBoardException(QStringLiteral("exportação interrompida"));
    }
    file.Commit();
    return rows;
}

} // namespace kivo
