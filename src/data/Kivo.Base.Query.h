#pragma once

#include "infra/Kivo.Infra.Exception.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <map>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;

// What a query or its DAO refuses to do (an unknown field, no connection, no current row, ...).
KIVO_DECLARE_EXCEPTION(EKivoBaseDAOException, Exception);

enum class TKivoFieldType
{
    Integer,  // 32-bit signed
    SmallInt, // 16-bit signed
    String,   // Size = at most that many characters
    Bcd,      // fixed point: Precision digits, Size of them after the point
    DateTime
};

// Where a field takes part when rows are written.
enum TKivoProviderFlag : unsigned
{
    pfInUpdate = 1,
    pfInWhere = 2,
    pfInKey = 4
};

// One persistent field of a query.
struct TKivoFieldDef
{
    QString Name;   // field name, e.g. VendaVEN_ID
    QString Origin; // column in the database, e.g. VEN_ID
    QString Label;
    TKivoFieldType Type = TKivoFieldType::Integer;
    int Size = 0;
    int Precision = 0;
    bool Required = false;
    unsigned ProviderFlags = pfInUpdate;
    bool ReadOnly = false; // comes from a joined table: never written
};

// The stored layout of a query: its text, its fields, the table it writes and its generated key.
struct TKivoQueryDef
{
    QString Name;
    QString Sql;
    std::vector<TKivoFieldDef> Fields;
    QString UpdateTable;
    QString AutoIncField; // field whose value comes from Sequence when a row is appended
    QString Sequence;
};

// A query component of a DAO: closed until something opens it. Rows are read by position in the
// order of the field definitions; appended rows are checked for required fields before any
// statement reaches the database.
class TKivoQuery
{
public:
    explicit TKivoQuery(TKivoQueryDef pDef);

    const TKivoQueryDef& Def() const { return FDef; }
    const QString& Name() const { return FDef.Name; }
    const TKivoFieldDef* FindField(const QString& pFieldName) const;

    void SetConnection(TSqlConnectionAdapter* pConnection) { FConnection = pConnection; }
    TSqlConnectionAdapter* Connection() const { return FConnection; }

    bool Active() const { return FActive; }
    void Open();
    void Close();

    int RecordCount() const { return int(FRows.size()); }
    bool Eof() const { return FRow >= RecordCount(); }
    void First() { FRow = 0; }
    void Next();
    QVariant Value(const QString& pFieldName) const;

    // Starts a new row; the generated key is fetched from its sequence now, before the row is posted.
    void Append();
    bool Inserting() const { return FInserting; }
    void SetValue(const QString& pFieldName, const QVariant& pValue);
    // Checks the required fields, then inserts the writable ones in a transaction of their own.
    void Post();
    void Cancel();

private:
    int IndexOf(const QString& pFieldName) const;
    TSqlConnectionAdapter& RequireConnection() const;

    TKivoQueryDef FDef;
    std::map<QString, int> FIndex;
    TSqlConnectionAdapter* FConnection = nullptr;
    bool FActive = false;
    bool FInserting = false;
    std::vector<QVariantList> FRows;
    QVariantList FNewRow;
    int FRow = 0;
};

} // namespace kivo
