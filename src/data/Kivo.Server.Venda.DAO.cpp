/*
 * Defines the stored layout of the sales query, built once: its SQL joining VENDA with INGRESSO,
 * its fields, the table it writes and the sequence for its key. It also defines the DAO that owns
 * one query of this layout and, at the end of its construction, binds that query to the server
 * connection and weaves itself in.
 */
#include "data/Kivo.Server.Venda.DAO.h"

namespace kivo {

namespace {

TKivoFieldDef Field(const char* pColumn, const char* pLabel, TKivoFieldType pType, int pSize, bool pRequired,
                    unsigned pFlags = pfInUpdate, bool pReadOnly = false, int pPrecision = 0)
{
    // The field name is "Venda" followed by the column, so VEN_EAN gives VendaVEN_EAN with origin
    // VEN_EAN. The label is read as UTF-8 so that accented labels such as Descrição come through.
    const QString column = QString::fromLatin1(pColumn);
    return TKivoFieldDef{QStringLiteral("Venda") + column,
                         column,
                         QString::fromUtf8(pLabel),
                         pType,
                         pSize,
                         pPrecision,
                         pRequired,
                         pFlags,
                         pReadOnly};
}

TKivoQueryDef MakeVendaDef()
{
    using T = TKivoFieldType;
    TKivoQueryDef def;
    def.Name = QStringLiteral("Venda");
    // The SELECT lists its columns in the same order as def.Fields below, because rows are read by
    // position; reordering one without the other pairs values with the wrong fields.
    def.Sql = QStringLiteral("SELECT\n"
                             "VENDA.VEN_ID,\n"
                             "VENDA.VEN_POV_ID,\n"
                             "VENDA.VEN_ING_ID,\n"
                             "VENDA.VEN_EVE_ID,\n"
                             "VENDA.VEN_EAN,\n"
                             "VENDA.VEN_VALOR,\n"
                             "VENDA.VEN_TIPO,\n"
                             "VENDA.VEN_DTHR,\n"
                             "VENDA.VEN_ONLINE,\n"
                             "VENDA.VEN_ORIGEM,\n"
                             "VENDA.VEN_CHECKIN,\n"
                             "VENDA.VEN_CHECKIN_DTHR,\n"
                             "VENDA.VEN_QTDE_LIDA,\n"
                             "INGRESSO.ING_PASSAPORTE,\n"
                             "INGRESSO.ING_VIAS,\n"
                             "INGRESSO.ING_DESCRICAO,\n"
                             "INGRESSO.ING_TIPO\n"
                             "FROM VENDA\n"
                             "INNER JOIN INGRESSO ON (VENDA.VEN_ING_ID = INGRESSO.ING_ID)");
    // Rows are located by VEN_ID alone when written.
    def.Fields = {
        Field("VEN_ID", "Identificador", T::Integer, 0, true, pfInUpdate | pfInWhere | pfInKey),
        Field("VEN_POV_ID", "Ponto de Venda", T::Integer, 0, true),
        Field("VEN_ING_ID", "Ingresso", T::Integer, 0, true),
        Field("VEN_EVE_ID", "Evento", T::Integer, 0, true),
        Field("VEN_EAN", "EAN", T::String, 128, true),
        Field("VEN_VALOR", "R$ Valor", T::Bcd, 2, true, pfInUpdate, false, 18),
        Field("VEN_TIPO", "Tipo", T::String, 10, true),
        Field("VEN_DTHR", "Data/Hora", T::DateTime, 0, true),
        Field("VEN_ONLINE", "Online?", T::SmallInt, 0, true),
        Field("VEN_ORIGEM", "Origem", T::String, 20, true),
        Field("VEN_CHECKIN", "Checkin?", T::SmallInt, 0, true),
        Field("VEN_CHECKIN_DTHR", "Checkin Data/Hora", T::DateTime, 0, false),
        Field("VEN_QTDE_LIDA", "Qtde. Lida", T::Integer, 0, false),
        // The ticket type's columns come from the join and are never written.
        Field("ING_PASSAPORTE", "Passaporte?", T::SmallInt, 0, false, 0, true),
        Field("ING_VIAS", "Vias", T::Integer, 0, false, 0, true),
        Field("ING_DESCRICAO", "Descrição", T::String, 100, false, 0, true),
        Field("ING_TIPO", "Tipo", T::String, 50, false, 0, true),
    };
    // Inserts go to VENDA alone, and the joined columns, being read-only, are never among them.
    def.UpdateTable = QStringLiteral("VENDA");
    // Append fills VendaVEN_ID from SEQ_VEN_ID before the row is posted.
    def.AutoIncField = QStringLiteral("VendaVEN_ID");
    def.Sequence = QStringLiteral("SEQ_VEN_ID");
    return def;
}

} // namespace

const TKivoQueryDef& TServerVendaDAO::VendaDef()
{
    // The function-local static is built on the first call, with initialisation that is
    // thread-safe since C++11, and every sales DAO shares it.
    static const TKivoQueryDef def = MakeVendaDef();
    return def;
}

TServerVendaDAO::TServerVendaDAO()
{
    // The DAO keeps a pointer to its own query. AddQuery stores the query through a unique_ptr, so
    // its address stays the same even when the list grows.
    FVenda = &AddQuery(VendaDef());
    // This call comes last, after the query is added, so that ConnectDataSets binds the query to
    // the server connection.
    AfterConstruction();
}

TServerVendaDAO::~TServerVendaDAO()
{
    // This call comes first, before the base class frees the query.
    BeforeDestruction();
}

} // namespace kivo
