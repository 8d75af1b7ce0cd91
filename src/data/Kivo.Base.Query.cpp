/*
 * Holds a query's rows in memory. Open runs the SQL once and copies every row by field position,
 * and Value reads the current row by field name, ignoring case. Append, SetValue and Post build
 * one new row and insert it into the update table. The cursor FRow, the active flag and the
 * inserting flag are shared state: while a row is being inserted, Value reads the pending row
 * instead of the cursor. Close drops the rows and any pending insert.
 */
#include "data/Kivo.Base.Query.h"

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QStringList>

namespace kivo {

TKivoQuery::TKivoQuery(TKivoQueryDef pDef) : FDef(std::move(pDef))
{
    for (int i = 0; i < int(FDef.Fields.size()); ++i) {
        // Keys are upper-cased so that lookups ignore case, for example "vendaven_id" finds
        // VendaVEN_ID.
        FIndex.emplace(FDef.Fields.at(size_t(i)).Name.toUpper(), i);
    }
}

int TKivoQuery::IndexOf(const QString& pFieldName) const
{
    const auto found = FIndex.find(pFieldName.toUpper());
    if (found == FIndex.end()) {
        throw EKivoBaseDAOException(QStringLiteral("%1: campo '%2' não encontrado.").arg(FDef.Name, pFieldName));
    }
    return found->second;
}

const TKivoFieldDef* TKivoQuery::FindField(const QString& pFieldName) const
{
    const auto found = FIndex.find(pFieldName.toUpper());
    return found == FIndex.end() ? nullptr : &FDef.Fields.at(size_t(found->second));
}

TSqlConnectionAdapter& TKivoQuery::RequireConnection() const
{
    if (FConnection == nullptr) {
        throw EKivoBaseDAOException(QStringLiteral("%1: consulta sem conexão.").arg(FDef.Name));
    }
    return *FConnection;
}

void TKivoQuery::Open()
{
    // Opening an active query does nothing; Close must come first to read fresh rows.
    if (FActive) {
        return;
    }
    // Result values are taken by column index, so the SELECT list must follow the order of the
    // field definitions.
    TSqlResultSet result = RequireConnection().Statement().Build(FDef.Sql).AsIterator();
    FRows.clear();
    // A non-empty result starts on its first row, which is why this is a do-while loop; an empty
    // result leaves no rows, and Eof is true at once.
    if (!result.IsEmpty()) {
        do {
            QVariantList row;
            row.reserve(qsizetype(FDef.Fields.size()));
            for (int i = 0; i < int(FDef.Fields.size()); ++i) {
                row.push_back(result.Value(i));
            }
            FRows.push_back(std::move(row));
        } while (result.Next());
    }
    FRow = 0;
    FActive = true;
}

void TKivoQuery::Close()
{
    FActive = false;
    FInserting = false;
    FRows.clear();
    FRow = 0;
}

void TKivoQuery::Next()
{
    // The cursor stops at RecordCount, one past the last row, which is where Eof becomes true.
    if (FRow < RecordCount()) {
        ++FRow;
    }
}

QVariant TKivoQuery::Value(const QString& pFieldName) const
{
    const int index = IndexOf(pFieldName);
    // While a row is being inserted, Value returns the pending row's value even when the query has
    // no current row.
    if (FInserting) {
        return FNewRow.at(index);
    }
    if (!FActive || Eof()) {
        throw EKivoBaseDAOException(QStringLiteral("%1: nenhum registro atual.").arg(FDef.Name));
    }
    return FRows.at(size_t(FRow)).at(index);
}

void TKivoQuery::Append()
{
    if (!FActive) {
        throw EKivoBaseDAOException(QStringLiteral("%1: a consulta está fechada.").arg(FDef.Name));
    }
    // The new row starts with one null value per field.
    FNewRow = QVariantList(qsizetype(FDef.Fields.size()));
    if (!FDef.AutoIncField.isEmpty()) {
        // The key is fetched from the sequence at Append, so the sequence has already advanced
        // even if the row is later cancelled.
        const QVariant next =
            RequireConnection()
                .Statement()
                .Build(QStringLiteral("Select Next Value For %1 From RDB$DATABASE").arg(FDef.Sequence))
                .AsFirstValue();
        FNewRow[IndexOf(FDef.AutoIncField)] = next.toLongLong();
    }
    FInserting = true;
}

void TKivoQuery::SetValue(const QString& pFieldName, const QVariant& pValue)
{
    const int index = IndexOf(pFieldName);
    if (!FInserting) {
        throw EKivoBaseDAOException(QStringLiteral("%1: a consulta não está em inclusão.").arg(FDef.Name));
    }
    if (FDef.Fields.at(size_t(index)).ReadOnly) {
        throw EKivoBaseDAOException(
            QStringLiteral("O campo '%1' é somente leitura.").arg(FDef.Fields.at(size_t(index)).Label));
    }
    FNewRow[index] = pValue;
}

void TKivoQuery::Post()
{
    if (!FInserting) {
        return;
    }
    QStringList columns;
    QStringList marks;
    QVariantList values;
    for (size_t i = 0; i < FDef.Fields.size(); ++i) {
        const TKivoFieldDef& field = FDef.Fields.at(i);
        const QVariant& value = FNewRow.at(qsizetype(i));
        // Required is checked on every field, read-only ones included, before any field is skipped
        // as a column.
        if (field.Required && value.isNull()) {
            throw EKivoBaseDAOException(QStringLiteral("O campo '%1' precisa ter um valor.").arg(field.Label));
        }
        // Only writable fields that carry pfInUpdate become columns, so in the Venda layout the
        // four INGRESSO fields are left out.
        if (field.ReadOnly || (field.ProviderFlags & pfInUpdate) == 0) {
            continue;
        }
        columns << field.Origin;
        marks << QStringLiteral("?");
        values << value;
    }
    RequireConnection()
        .Statement()
        .Build(QStringLiteral("Insert Into %1 (%2) Values (%3)")
                   .arg(FDef.UpdateTable, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
               values)
        .Execute();
    // The posted row is added to the rows held in memory and becomes the current row; the database
    // is not read again.
    FRows.push_back(FNewRow);
    FRow = RecordCount() - 1;
    FInserting = false;
}

void TKivoQuery::Cancel()
{
    FInserting = false;
    FNewRow.clear();
}

} // namespace kivo
