#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class QSaveFile;

namespace kivo {

class TSqlConnectionAdapter;

// One row of the entry journal with its ticket type, as the export writes it.
struct TJournalEntry
{
    qint64 Id = 0;
    QDateTime DtHr;
    QString Caixa;
    QString Usuario;
    QString Ean;
    int Resultado = 0;
    QString Motivo;
    QVariant VenId; // null when no sale was found
    QString Descricao;
    QString Tipo;
    QVariant Entrada;
    QDateTime DtHrAnterior;
    QVariant CklCklId;
};

// The journal as spreadsheets in Brazil read it: ';' between fields, CR LF after each line, times as
// dd/MM/yyyy HH:mm:ss. The file starts with a UTF-8 byte order mark, or Excel reads it as ANSI.
class TJournalCsv
{
public:
    // Quoted when it holds ';', a quote or a line break, quotes doubled. Text that a spreadsheet would
    // take for a formula (=, +, -, @ first, their full-width forms, or a tab, a line break or a blank
    // before one) gets a leading apostrophe: reasons are typed by people.
    static QString Field(const QString& pText);
    static QString Line(const QStringList& pFields);
    static QString Header();
    static QString EntryLine(const TJournalEntry& pEntry);
    static QString TimeText(const QDateTime& pTime);
};

// A text file written all at once or not at all: a temporary file beside it, renamed over it by
// Commit. Every write is checked; a failure raises ECheckinBoardException and leaves no trace.
class TCsvFile
{
public:
    explicit TCsvFile(const QString& pFileName);
    ~TCsvFile();
    TCsvFile(const TCsvFile&) = delete;
    TCsvFile& operator=(const TCsvFile&) = delete;

    // In UTF-8; kept in memory up to a chunk, then written.
    void Append(const QString& pText);
    void Commit();
    // Drops what was written; the file at the name stays as it was.
    void Discard();

private:
    void Flush();
    [[noreturn]] void Fail(const QString& pReason);

    std::unique_ptr<QSaveFile> FFile;
    QString FShownName;
    QByteArray FChunk;
    qint64 FWritten = 0;
};

// Writes the journal of a period to a file: all of it or nothing. The period is [pFrom, pTo), so
// one shift's file ends where the next one's starts.
class TJournalExport
{
public:
    explicit TJournalExport(TSqlConnectionAdapter& pAdapter) : FAdapter(pAdapter) {}

    // Returns the rows written. Nothing is left at pFileName (an existing file there stays as it was)
    // when the journal cannot be read (EDatabaseError), a write fails (ECheckinBoardException), pStopped,
    // asked after every page, says so, or pMayCommit, asked once just before the file takes its name,
    // refuses.
    int Write(const QDateTime& pFrom, const QDateTime& pTo, const QString& pFileName,
              const std::function<bool()>& pStopped = {}, const std::function<bool()>& pMayCommit = {});

private:
    // One page of rows, in the file's order.
    std::vector<TJournalEntry> Page(const QString& pSql, const QVariantList& pParams);

    TSqlConnectionAdapter& FAdapter;
};

} // namespace kivo
