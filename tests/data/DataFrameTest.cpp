/*
 * Tests the data layer: DAOs built on TKivoBaseDAO, the business-object template that owns one,
 * and the server database connection the sales DAO shares. The fixture creates a base database in
 * a test folder and writes KivoServer.properties pointing at it. ServerDatabaseModule() stays null
 * until a DAO that needs the connection is built, and later DAOs find the same module. Objects are
 * registered with AspectContext() only while they live, and the sales query rejects a missing
 * required field before any SQL reaches the connection.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "checkin/Kivo.Checkin.Reader.CTR.h"
#include "data/Kivo.Server.Venda.BC.h"
#include "database/Kivo.Server.Database.Access.h"
#include "database/Kivo.Server.Database.h"
#include "infra/calls/Kivo.Infra.ObservedCalls.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// A DAO of the base class alone, counting live instances.
class TCountingDAO : public TKivoBaseDAO
{
public:
    // Registers one query before AfterConstruction(), and the destructor starts with
    // BeforeDestruction(). The weaving test checks that the object counts as proxified between
    // these two calls.
    TCountingDAO()
    {
        AddQuery({QStringLiteral("Contagem"), QStringLiteral("SELECT 1 FROM RDB$DATABASE"), {}, {}, {}, {}});
        AfterConstruction();
        ++Live;
    }
    ~TCountingDAO() override
    {
        BeforeDestruction();
        --Live;
    }
    // Counts live instances, so a test can see the business object free its DAO.
    static inline int Live = 0;
};

} // namespace

class DataFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetConnectOnConfigure(false);
        // The database must exist before the properties file can name it, so creation comes first.
        FDatabase = CreateBaseDatabase(FFolder.Path());
        FFolder.WriteLines(QStringLiteral("KivoServer.properties"), {QStringLiteral("Server.Database=") + FDatabase});
    }

    TTestFolder FFolder;
    QString FDatabase;
};

TEST_F(DataFrameTest, TheFirstSalesDaoBringsUpTheSharedConnectionAndTheSecondReusesIt)
{
    // Null here proves that nothing from the fixture brought up the connection. The DAO declared
    // next does.
    ASSERT_EQ(ServerDatabaseModule(), nullptr);
    TServerVendaDAO first;
    ASSERT_NE(ServerDatabaseModule(), nullptr);
    TSqlConnectionAdapter& shared = ServerConnection();
    EXPECT_EQ(first.Venda().Connection(), &shared);
    EXPECT_FALSE(first.Venda().Active());
    // The schema upgrade ran: it adds the index on the barcode.
    EXPECT_FALSE(shared.Statement()
                     .Build(QStringLiteral("SELECT 1 FROM RDB$INDEX_SEGMENTS S JOIN RDB$INDICES I ON "
                                           "I.RDB$INDEX_NAME = S.RDB$INDEX_NAME WHERE I.RDB$RELATION_NAME = 'VENDA' "
                                           "AND S.RDB$FIELD_NAME = 'VEN_EAN'"))
                     .AsFirstValue()
                     .isEmpty());

    QStringList sent;
    // Captures every statement sent on the shared connection. An empty list after the second DAO
    // proves that reuse sends nothing.
    shared.SetObserver([&](const QString& sql) { sent << sql; });
    const TServerDatabase* module = ServerDatabaseModule();
    {
        TServerVendaDAO second;
        EXPECT_EQ(second.Venda().Connection(), &shared);
        EXPECT_EQ(ServerDatabaseModule(), module);
        EXPECT_TRUE(AspectContext().IsProxified(&second));
    }
    EXPECT_TRUE(sent.isEmpty()) << sent.join(QStringLiteral("\n")).toStdString();
    // The observer captures the local list, so it is removed before the list goes out of scope.
    shared.SetObserver(nullptr);
}

TEST_F(DataFrameTest, VendaHoldsSalesWithATicketTypeAndChecksRequiredFieldsBeforeTheDatabase)
{
    {
        TTestConnection connection(FDatabase);
        InsertSale(connection, 1001, QStringLiteral("3001"), 3, 1, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), 1);
        // Ticket type 99 has no ticket-type row, which is what keeps this sale out of the inner
        // join.
        InsertSale(connection, 1002, QStringLiteral("3002"), 99);
    }
    TServerVendaDAO dao;
    TKivoQuery& venda = dao.Venda();
    const TKivoQueryDef& def = venda.Def();
    // Traced from the definition: 17 fields, one key, 4 read-only fields that are exactly the ING_
    // columns, and 11 required fields.
    ASSERT_EQ(def.Fields.size(), 17u);
    EXPECT_EQ(def.Fields.front().Name, QStringLiteral("VendaVEN_ID"));
    EXPECT_EQ(def.Fields.back().Name, QStringLiteral("VendaING_TIPO"));
    int keys = 0;
    int readOnly = 0;
    int required = 0;
    for (const TKivoFieldDef& field : def.Fields) {
        keys += (field.ProviderFlags & pfInKey) ? 1 : 0;
        readOnly += field.ReadOnly ? 1 : 0;
        required += field.Required ? 1 : 0;
        EXPECT_EQ(field.ReadOnly, field.Origin.startsWith(QStringLiteral("ING_"))) << field.Name.toStdString();
    }
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(readOnly, 4);
    EXPECT_EQ(required, 11);
    EXPECT_EQ(venda.FindField(QStringLiteral("VendaVEN_CHECKIN_DTHR"))->Label, QStringLiteral("Checkin Data/Hora"));
    EXPECT_EQ(venda.FindField(QStringLiteral("VendaING_DESCRICAO"))->Label, QStringLiteral("Descrição"));

    // The join is an inner join: the sale of a missing ticket type is not among the rows.
    venda.Open();
    ASSERT_EQ(venda.RecordCount(), 1);
    EXPECT_EQ(venda.Value(QStringLiteral("VendaVEN_EAN")).toString(), QStringLiteral("3001"));
    EXPECT_EQ(venda.Value(QStringLiteral("VendaING_VIAS")).toInt(), 2);
    EXPECT_EQ(venda.Value(QStringLiteral("VendaING_DESCRICAO")).toString(), QStringLiteral("Passaporte 2 dias"));
    EXPECT_EQ(venda.Value(QStringLiteral("VendaVEN_CHECKIN_DTHR")).toDateTime(),
              QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));

    TSqlConnectionAdapter& shared = ServerConnection();
    venda.Append();
    const qint64 newId = venda.Value(QStringLiteral("VendaVEN_ID")).toLongLong();
    EXPECT_GT(newId, 0) << "the key comes from SEQ_VEN_ID on append";
    const std::pair<const char*, QVariant> values[] = {
        {"VendaVEN_POV_ID", 1},   {"VendaVEN_ING_ID", 1},     {"VendaVEN_EVE_ID", 1},
        {"VendaVEN_EAN", "3003"}, {"VendaVEN_VALOR", 80},     {"VendaVEN_TIPO", "BALCAO"},
        {"VendaVEN_ONLINE", 1},   {"VendaVEN_ORIGEM", "PDV"}, {"VendaVEN_DTHR", QDateTime::currentDateTime()},
    };
    for (const auto& [field, value] : values) {
        venda.SetValue(QString::fromLatin1(field), value);
    }
    // ING_ fields are read-only, so setting one throws instead of staging a value.
    EXPECT_THROW(venda.SetValue(QStringLiteral("VendaING_TIPO"), QStringLiteral("x")), EKivoBaseDAOException);
    QStringList sent;
    shared.SetObserver([&](const QString& sql) { sent << sql; });
    try {
        // VEN_CHECKIN was never set. The observer list stays empty, which proves the
        // required-field check runs before any statement is sent.
        venda.Post();
        FAIL() << "VEN_CHECKIN is required";
    } catch (const EKivoBaseDAOException& error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("Checkin?"))) << error.Message().toStdString();
    }
    EXPECT_TRUE(sent.isEmpty());
    shared.SetObserver(nullptr);

    venda.SetValue(QStringLiteral("VendaVEN_CHECKIN"), 0);
    venda.Post();
    // A separate connection confirms that the row was committed under the key assigned by
    // Append().
    TTestConnection check(FDatabase);
    EXPECT_EQ(check.Value(QStringLiteral("SELECT VEN_EAN FROM VENDA WHERE VEN_ID = ?"), {newId}).toString(),
              QStringLiteral("3003"));
}

// A business object and its DAO are registered for exactly their lifetime. A controller builds the
// sales DAO, and with it the shared connection.
TEST_F(DataFrameTest, ObjectsAreWovenForTheirLifeAndABusinessObjectFreesItsDao)
{
    const void* bcAddress = nullptr;
    const void* daoAddress = nullptr;
    {
        TKivoBaseBC<TCountingDAO> bc;
        bcAddress = &bc;
        daoAddress = &bc.Persistence();
        EXPECT_EQ(TCountingDAO::Live, 1);
        EXPECT_TRUE(AspectContext().IsProxified(bcAddress));
        EXPECT_TRUE(AspectContext().IsProxified(daoAddress));
        // A DAO of the base class alone has no connection, and asking it for one builds nothing.
        EXPECT_EQ(bc.Persistence().Queries().front()->Connection(), nullptr);
        // The base-class query has no connection, so Open() throws. The check that follows shows
        // no module was built as a side effect.
        EXPECT_THROW(bc.Persistence().Queries().front()->Open(), EKivoBaseDAOException);
        EXPECT_EQ(ServerDatabaseModule(), nullptr);
    }
    EXPECT_EQ(TCountingDAO::Live, 0);
    EXPECT_FALSE(AspectContext().IsProxified(bcAddress));
    EXPECT_FALSE(AspectContext().IsProxified(daoAddress));

    const void* controllerAddress = nullptr;
    {
        TCheckinReaderCTR controller;
        controllerAddress = &controller;
        EXPECT_TRUE(AspectContext().IsProxified(controllerAddress));
        EXPECT_NE(ServerDatabaseModule(), nullptr) << "the controller's sales DAO brought up the connection";
    }
    EXPECT_FALSE(AspectContext().IsProxified(controllerAddress));
}

TEST_F(DataFrameTest, AnUnreachableDatabaseEndsTheControllersConstruction)
{
    FFolder.WriteLines(QStringLiteral("KivoServer.properties"),
                       {QStringLiteral("Server.Database=") + FFolder.FilePath(QStringLiteral("missing/none.fdb"))});
    // The process-wide objects are released so that the rewritten file is read. Building the
    // controller then reaches the missing database, and the constructor throws EDatabaseError.
    ReleaseProcessWideObjects();
    EXPECT_THROW(TCheckinReaderCTR(), EDatabaseError);
}
