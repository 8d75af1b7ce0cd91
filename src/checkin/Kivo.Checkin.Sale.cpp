#include "checkin/Kivo.Checkin.Sale.h"

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

namespace kivo {

namespace {

enum TColumn
{
    cVenId,
    cCheckin,
    cCheckinDtHr,
    cQtdeLida,
    cVias,
    cDescricao,
    cTipo,
    cCheckinDtHrText,
    cCount
};

static_assert(cCount == kCheckinRowColumnCount);

} // namespace

qint64 NumberOrZero(const QVariant& pValue)
{
    return pValue.isNull() ? 0 : pValue.toLongLong();
}

// Listed and read by position: reading by name makes the Firebird driver query the system tables for
// every column. The driver reads times to the millisecond while Firebird keeps a tenth of one more, so
// the check-in time also comes as its exact text, for the write to compare against.
QString CheckinRowColumns()
{
    return QStringLiteral("VEN_ID, VEN_CHECKIN, VEN_CHECKIN_DTHR, VEN_QTDE_LIDA, ING_VIAS, ING_DESCRICAO, ING_TIPO, "
                          "CAST(VEN_CHECKIN_DTHR AS VARCHAR(24))");
}

TCheckinRow CheckinRowAt(const TSqlResultSet& pResult)
{
    TCheckinRow row;
    row.VenId = pResult.Value(cVenId).toLongLong();
    row.Checkin = pResult.Value(cCheckin);
    row.CheckinDtHr = pResult.Value(cCheckinDtHr);
    row.QtdeLida = pResult.Value(cQtdeLida);
    row.Vias = pResult.Value(cVias);
    row.Descricao = pResult.Value(cDescricao).toString();
    row.Tipo = pResult.Value(cTipo).toString();
    row.CheckinDtHrText = pResult.Value(cCheckinDtHrText);
    return row;
}

} // namespace kivo
