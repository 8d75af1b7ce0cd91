/*
 * Checks the schema upgrade against a new database made for each test in a temporary folder. Tests
 * run TServerSchemaUpgrade through a test connection, record each statement it sends through the
 * adapter's observer, and read the system tables to see what it left behind. kConstraints and
 * kSequences list what a complete upgrade must show, and they are checked both after a first run
 * and after a run that resumes a failed one. Other tests cover a second run that sends only
 * existence queries, the rebuilding of routines changed by hand, an upgrade next to a running
 * server, and the dropping of spare journal indexes.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"
#include "Kivo.Test.Folder.h"

#include "database/Kivo.Server.Database.Upgrade.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// One constraint the upgrade must leave, matched against RDB$RELATION_CONSTRAINTS by
// HasConstraint.
struct TConstraint
{
    // Must be the exact name the upgrade gives the constraint, since the lookup compares it for
    // equality.
    const char* Name;
    const char* Table;
    // Compared in SQL with RDB$CONSTRAINT_TYPE, together with the name and table.
    const char* Type;
    const char* DeleteRule; // foreign keys only
    // Read only when DeleteRule is set, so it must not be null whenever DeleteRule is not.
    const char* UpdateRule;
};

// Everything the upgrade adds, as the system tables must show it afterwards.
const TConstraint kConstraints[] = {
    {"PK_CAIXA", "CAIXA", "PRIMARY KEY", nullptr, nullptr},
    {"FK_CAX_EVE_ID", "CAIXA", "FOREIGN KEY", "CASCADE", "CASCADE"},
    {"FK_CAX_POV_ID", "CAIXA", "FOREIGN KEY", "RESTRICT", "CASCADE"},
    {"PK_INGRESSO_REIMPRESSAO", "INGRESSO_REIMPRESSAO", "PRIMARY KEY", nullptr, nullptr},
    {"FK_IRE_ING", "INGRESSO_REIMPRESSAO", "FOREIGN KEY", "CASCADE", "CASCADE"},
    {"FK_IRE_POV", "INGRESSO_REIMPRESSAO", "FOREIGN KEY", "CASCADE", "CASCADE"},
    {"PK_FICHA_REIMPRESSAO", "FICHA_REIMPRESSAO", "PRIMARY KEY", nullptr, nullptr},
    {"FK_FRE_EQP", "FICHA_REIMPRESSAO", "FOREIGN KEY", "CASCADE", "CASCADE"},
    {"FK_FRE_FIC", "FICHA_REIMPRESSAO", "FOREIGN KEY", "CASCADE", "CASCADE"},
    {"PK_FICHA_VIA", "FICHA_VIA", "PRIMARY KEY", nullptr, nullptr},
    {"FK_FIV_FIC_ID", "FICHA_VIA", "FOREIGN KEY", "CASCADE", "CASCADE"},
    {"PK_CHECKIN_LEITURA", "CHECKIN_LEITURA", "PRIMARY KEY", nullptr, nullptr},
    {"PK_CHECKIN_LISTA", "CHECKIN_LISTA", "PRIMARY KEY", nullptr, nullptr},
    {"UNQ_CHECKIN_LISTA_NOME", "CHECKIN_LISTA", "UNIQUE", nullptr, nullptr},
    {"FK_LIS_EVE_ID", "CHECKIN_LISTA", "FOREIGN KEY", "RESTRICT", "RESTRICT"},
    {"PK_CHECKIN_LISTA_INGRESSO", "CHECKIN_LISTA_INGRESSO", "PRIMARY KEY", nullptr, nullptr},
    {"FK_LII_LIS_ID", "CHECKIN_LISTA_INGRESSO", "FOREIGN KEY", "CASCADE", "RESTRICT"},
    {"FK_LII_ING_ID", "CHECKIN_LISTA_INGRESSO", "FOREIGN KEY", "RESTRICT", "RESTRICT"},
    {"PK_CHECKIN_PRESENCA", "CHECKIN_PRESENCA", "PRIMARY KEY", nullptr, nullptr},
    {"PK_CHECKIN_MESA", "CHECKIN_MESA", "PRIMARY KEY", nullptr, nullptr},
    {"UNQ_CHECKIN_MESA_NOME", "CHECKIN_MESA", "UNIQUE", nullptr, nullptr},
    {"PK_CHECKIN_CHAVE", "CHECKIN_CHAVE", "PRIMARY KEY", nullptr, nullptr},
};

// Sequences the upgrade must create, each looked up by exact name in RDB$GENERATORS.
const char* const kSequences[] = {"SEQ_CAX_ID", "SEQ_IRE_ID", "SEQ_FRE_ID", "SEQ_FIV_ID",
                                  "SEQ_CKL_ID", "SEQ_LIS_ID", "SEQ_MES_ID", "SEQ_CHV_ID"};

// Fixture shared by the tests below, with helpers to run an upgrade and query the system tables.
class SchemaUpgradeTest : public ::testing::Test
{
protected:
    TTestFolder FFolder;
    // Initialised from FFolder's path, which works only because FFolder is declared first and so
    // is constructed first.
    QString FDatabase = CreateBaseDatabase(FFolder.Path());

    // Runs one full upgrade and returns every SQL text it sent, in order; the observer is cleared
    // afterwards because it captures the local list, which goes out of scope on return.
    QStringList RunUpgrade(TTestConnection& pConnection)
    {
        QStringList sent;
        pConnection.Adapter().SetObserver([&](const QString& sql) { sent << sql; });
        TServerSchemaUpgrade(pConnection.Adapter()).Run();
        pConnection.Adapter().SetObserver(nullptr);
        return sent;
    }

    // True only when exactly one row matches name, table and type together, so a constraint of the
    // same name on another table or of another type does not count.
    static bool HasConstraint(TTestConnection& pConnection, const TConstraint& pConstraint)
    {
        return pConnection
                   .Value(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = ? "
                                         "AND RDB$RELATION_NAME = ? AND RDB$CONSTRAINT_TYPE = ?"),
                          {pConstraint.Name, pConstraint.Table, pConstraint.Type})
                   .toInt() == 1;
    }

    // True only when exactly one generator has this name.
    static bool HasSequence(TTestConnection& pConnection, const QString& pName)
    {
        return pConnection
                   .Value(QStringLiteral("SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = ?"), {pName})
                   .toInt() == 1;
    }
};

TEST_F(SchemaUpgradeTest, FreshDatabaseGetsEveryObjectWithItsConstraintsAndTheBarcodeIndex)
{
    TTestConnection connection(FDatabase);
    TServerSchemaUpgrade upgrade(connection.Adapter());
    // Checked before the run to show the base database lacks the barcode index, so the later true
    // is the upgrade's doing.
    EXPECT_FALSE(upgrade.ColumnIndexed(QStringLiteral("VENDA"), QStringLiteral("VEN_EAN")));

    RunUpgrade(connection);

    EXPECT_TRUE(upgrade.ColumnExists(QStringLiteral("ORGANIZADOR"), QStringLiteral("ORG_LOGO_CABECALHO")));
    // Reads the new logo column's type through its domain row in RDB$FIELDS.
    EXPECT_EQ(connection
                  .Value(QStringLiteral("SELECT F.RDB$FIELD_TYPE FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON "
                                        "F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME = "
                                        "'ORGANIZADOR' AND R.RDB$FIELD_NAME = 'ORG_LOGO_CABECALHO'"))
                  .toInt(),
              261); // BLOB
    for (const TConstraint& constraint : kConstraints) {
        EXPECT_TRUE(HasConstraint(connection, constraint)) << constraint.Name;
        // Only foreign keys carry rules; RDB$REF_CONSTRAINTS gives the delete rule in column 0 and
        // the update rule in column 1, trimmed before comparing.
        if (constraint.DeleteRule) {
            const TSqlResultSet rules =
                connection.Adapter()
                    .Statement()
                    .Build(QStringLiteral("SELECT RDB$DELETE_RULE, RDB$UPDATE_RULE FROM RDB$REF_CONSTRAINTS WHERE "
                                          "RDB$CONSTRAINT_NAME = ?"),
                           {constraint.Name})
                    .AsIterator();
            // Stops the test here, so the Value calls below never read an empty result.
            ASSERT_FALSE(rules.IsEmpty()) << constraint.Name;
            EXPECT_EQ(rules.Value(0).toString().trimmed(), QString::fromLatin1(constraint.DeleteRule))
                << constraint.Name;
            EXPECT_EQ(rules.Value(1).toString().trimmed(), QString::fromLatin1(constraint.UpdateRule))
                << constraint.Name;
        }
    }
    for (const char* sequence : kSequences) {
        EXPECT_TRUE(HasSequence(connection, QString::fromLatin1(sequence))) << sequence;
    }
    EXPECT_TRUE(upgrade.ColumnIndexed(QStringLiteral("VENDA"), QStringLiteral("VEN_EAN")));
    // The new tables take rows as their columns say.
    connection.Exec(QStringLiteral("INSERT INTO FICHA_VIA (FIV_ID, FIV_FIC_ID, FIV_NUMERO, FIV_DESCRICAO, FIV_VALOR) "
                                   "VALUES (1, 1, NULL, NULL, NULL)"));
    // NEXT VALUE FOR SEQ_CKL_ID shows that the journal's sequence and table work together.
    connection.Exec(QStringLiteral("INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_RESULTADO, CKL_CAIXA) "
                                   "VALUES (NEXT VALUE FOR SEQ_CKL_ID, CURRENT_TIMESTAMP, '123', 3, 'Portaria 1')"));
    connection.Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID) VALUES (NEXT VALUE FOR "
                                   "SEQ_LIS_ID, 'Portaria Principal', 1)"));
    // LIS_REENTRADA and LIS_ATIVA are left out of the insert above, so "0:1" shows their defaults
    // are 0 and 1.
    EXPECT_EQ(
        connection.Value(QStringLiteral("SELECT LIS_REENTRADA || ':' || LIS_ATIVA FROM CHECKIN_LISTA")).toString(),
        QStringLiteral("0:1"));
    // A second list with the same name and event but a new id must be refused; the unique
    // constraint listed for CHECKIN_LISTA is expected to cause this.
    EXPECT_THROW(connection.Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID) VALUES "
                                                "(99, 'Portaria Principal', 1)")),
                 EDatabaseError);
    // Both columns must exist on a fresh run, not only on databases that already had the journal.
    EXPECT_TRUE(upgrade.ColumnExists(QStringLiteral("CHECKIN_LEITURA"), QStringLiteral("CKL_CODIGO")));
    EXPECT_TRUE(upgrade.ColumnExists(QStringLiteral("CHECKIN_LEITURA"), QStringLiteral("CKL_LIS_ID")));
    // The journal's queries go by time and by sale; nothing else is indexed, as every index costs each scan.
    for (const char* column : {"CKL_DTHR", "CKL_VEN_ID"}) {
        // These two back the journal's queries by time and by sale.
        EXPECT_TRUE(upgrade.ColumnIndexed(QStringLiteral("CHECKIN_LEITURA"), QString::fromLatin1(column))) << column;
    }
    for (const char* column : {"CKL_CAIXA", "CKL_TOKEN"}) {
        // These stay unindexed, and the last test checks that an older database loses such
        // indexes.
        EXPECT_FALSE(upgrade.ColumnIndexed(QStringLiteral("CHECKIN_LEITURA"), QString::fromLatin1(column))) << column;
    }
    // The supervisor finds sales by the end of their barcode and by their ticket type.
    EXPECT_EQ(connection
                  .Value(QStringLiteral("SELECT TRIM(RDB$EXPRESSION_SOURCE) FROM RDB$INDICES WHERE RDB$INDEX_NAME = "
                                        "'IDX_VENDA_EAN_REVERSO' AND RDB$RELATION_NAME = 'VENDA'"))
                  .toString(),
              QStringLiteral("(REVERSE(VEN_EAN))"));
    // The second lookup from the comment above: sales by ticket type.
    EXPECT_TRUE(upgrade.ColumnIndexed(QStringLiteral("VENDA"), QStringLiteral("VEN_ING_ID")));
}

TEST_F(SchemaUpgradeTest, UpgradedDatabaseOnlyAnswersTheExistenceQueries)
{
    TTestConnection connection(FDatabase);
    // A fresh database takes DDL as well, so the first run must send more statements than the
    // later one.
    const QStringList first = RunUpgrade(connection);
    EXPECT_GT(first.size(), 7);

    // One question per step (the tables and columns, the desks' exception, their seventeen procedures and seven
    // views), and one for the indexes an older version made and no query needs.
    const QStringList second = RunUpgrade(connection);
    // The count from the comment above; adding or removing an upgrade step, procedure or view
    // changes it.
    ASSERT_EQ(second.size(), 37);
    for (const QString& sql : second) {
        // The adapter's generated queries start with "Select" and CR LF, so this prefix tells an
        // existence query from any statement that would change the schema.
        EXPECT_TRUE(sql.startsWith(QStringLiteral("Select \r\n"))) << sql.toStdString();
    }
    // The first two queries fix the order of the checks: the logo column comes before the CAIXA
    // table.
    EXPECT_EQ(second.at(0), QStringLiteral("Select \r\n RDB$RELATION_FIELDS.RDB$FIELD_NAME\r\n From "
                                           "RDB$RELATION_FIELDS\r\n Where (RDB$RELATION_FIELDS.RDB$RELATION_NAME = "
                                           "'ORGANIZADOR') And (RDB$RELATION_FIELDS.RDB$FIELD_NAME = "
                                           "'ORG_LOGO_CABECALHO')"));
    EXPECT_EQ(second.at(1), QStringLiteral("Select \r\n RDB$RELATION_NAME\r\n From RDB$RELATIONS\r\n Where "
                                           "(RDB$RELATION_NAME = 'CAIXA')"));
}

// A desk procedure or view changed by hand, or a procedure given a right more or less, is what a desk login could
// do beyond checking in: the upgrade finds it behind and puts it back as this version makes it.
TEST_F(SchemaUpgradeTest, ADeskRoutineChangedByHandIsMissingUntilTheUpgradeMakesItAgain)
{
    struct TCase
    {
        const char* Name;
        QString Change;
        QString Routine;
    };
    // Each case changes one routine by hand and names the only routine the upgrade must then
    // report missing and rebuild.
    const TCase cases[] = {
        {"a procedure that answers for every sale",
         QStringLiteral("CREATE OR ALTER PROCEDURE KIVO_MESA_VENDA_VERSAO (VEN_ID INTEGER, EAN VARCHAR(128)) RETURNS "
                        "(VEN_QTDE_LIDA INTEGER, VERSAO BIGINT) AS BEGIN FOR SELECT VEN_QTDE_LIDA, RDB$RECORD_VERSION "
                        "FROM VENDA INTO :VEN_QTDE_LIDA, :VERSAO DO SUSPEND; END"),
         QStringLiteral("KIVO_MESA_VENDA_VERSAO")},
        {"a procedure given a right more", QStringLiteral("GRANT DELETE ON VENDA TO PROCEDURE KIVO_MESA_ENTRADA"),
         QStringLiteral("KIVO_MESA_ENTRADA")},
        {"a procedure without one of its rights",
         QStringLiteral("REVOKE INSERT ON CHECKIN_LEITURA FROM PROCEDURE KIVO_MESA_LEITURA"),
         QStringLiteral("KIVO_MESA_LEITURA")},
        {"a board view that shows barcodes",
         QStringLiteral("CREATE OR ALTER VIEW KIVO_PAINEL_LEITURAS (CKL_ID, CKL_DTHR, CKL_CAIXA, CKL_RESULTADO, "
                        "CKL_MOTIVO, CKL_CKL_ID) AS SELECT CKL_ID, CKL_DTHR, CKL_CAIXA, CKL_RESULTADO, CKL_EAN, "
                        "CKL_CKL_ID FROM CHECKIN_LEITURA"),
         QStringLiteral("KIVO_PAINEL_LEITURAS")},
    };
    TTestConnection connection(FDatabase);
    TServerSchemaUpgrade upgrade(connection.Adapter());
    upgrade.Run();
    // Lists a procedure's privileges as "privilege relation[.field]" entries joined by ", ",
    // sorted first, so two listings can be compared as plain strings.
    const auto rightsOf = [&](const QString& pProcedure) {
        return connection
            .Value(QStringLiteral("SELECT LIST(TRIM(RDB$PRIVILEGE) || ' ' || TRIM(RDB$RELATION_NAME) || "
                                  "COALESCE('.' || TRIM(RDB$FIELD_NAME), ''), ', ') FROM (SELECT * FROM "
                                  "RDB$USER_PRIVILEGES WHERE RDB$USER = ? AND RDB$USER_TYPE = 5 ORDER BY "
                                  "RDB$PRIVILEGE, RDB$RELATION_NAME, RDB$FIELD_NAME)"),
                   {pProcedure})
            .toString();
    };
    for (const TCase& changeCase : cases) {
        SCOPED_TRACE(changeCase.Name);
        // The rights before the change, which the upgrade must restore exactly; the VENDA check is
        // waived for the KIVO_PAINEL view.
        const QString rights = rightsOf(changeCase.Routine);
        EXPECT_TRUE(rights.contains(QStringLiteral("VENDA")) ||
                    changeCase.Routine.startsWith(QLatin1String("KIVO_PAINEL")))
            << rights.toStdString();
        // The change commits in its own transaction before MissingObjects looks.
        connection.Adapter().ExecuteInTransaction({changeCase.Change});
        // The change must be noticed, and only the changed routine named.
        EXPECT_EQ(upgrade.MissingObjects(), QStringList{changeCase.Routine});
        upgrade.Run();
        EXPECT_TRUE(upgrade.MissingObjects().isEmpty());
        // The rebuilt routine gets back exactly its earlier rights, neither the grant added nor
        // the one revoked.
        EXPECT_EQ(rightsOf(changeCase.Routine), rights);
    }
    // DELETE appears as D in the listing, so this shows the grant added by the second case is gone
    // after its rebuild.
    EXPECT_FALSE(rightsOf(QStringLiteral("KIVO_MESA_ENTRADA")).contains(QStringLiteral("D VENDA")));
}

// A Firebird server on the same machine keeps its security database to itself: the embedded desk's upgrade (which
// gives its procedures their rights) must not need it.
TEST_F(SchemaUpgradeTest, AnEmbeddedDatabaseIsUpgradedWhileAFirebirdServerRunsBesideIt)
{
    // Skips on machines without a Firebird server program, since the test needs one running.
    if (TFirebirdServer::ServerProgram().isEmpty()) {
        GTEST_SKIP() << "no Firebird server program on this machine";
    }
    TFirebirdServer server;
    server.Start();
    // The query on the server's own database shows the server is up and serving before the
    // embedded upgrade runs.
    TTestConnection onTheServer(server.CreateBaseDatabase());
    EXPECT_EQ(onTheServer.Value(QStringLiteral("SELECT COUNT(*) FROM RDB$DATABASE")).toInt(), 1);

    TTestConnection connection(FDatabase);
    TServerSchemaUpgrade upgrade(connection.Adapter());
    // The first full run grants the procedures their rights next to the running server.
    EXPECT_NO_THROW(upgrade.Run());
    EXPECT_TRUE(upgrade.MissingObjects().isEmpty());
    // And again for a procedure whose rights changed since.
    connection.Adapter().ExecuteInTransaction({QStringLiteral("GRANT DELETE ON VENDA TO PROCEDURE KIVO_MESA_ENTRADA")});
    EXPECT_NO_THROW(upgrade.Run());
    EXPECT_TRUE(upgrade.MissingObjects().isEmpty());
}

TEST_F(SchemaUpgradeTest, MissingEventoLeavesNothingOfTheFailedStepAndALaterRunCompletesIt)
{
    {
        TTestConnection connection(FDatabase);
        // The foreign keys referencing EVENTO are dropped in one transaction, and EVENTO itself in
        // the next, once nothing refers to it.
        connection.Adapter().ExecuteInTransaction(
            {QStringLiteral("ALTER TABLE FICHA DROP CONSTRAINT FK_FIC_EVE_ID"),
             QStringLiteral("ALTER TABLE INGRESSO DROP CONSTRAINT FK_ING_EVE_ID")});
        connection.Adapter().ExecuteInTransaction({QStringLiteral("DROP TABLE EVENTO")});
    }
    TTestConnection connection(FDatabase);
    TServerSchemaUpgrade upgrade(connection.Adapter());
    // Run must throw an EDatabaseError naming EVENTO; reaching FAIL means it finished without the
    // table.
    try {
        upgrade.Run();
        FAIL() << "the upgrade must fail without EVENTO";
    } catch (const EDatabaseError& error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("EVENTO"))) << error.what();
    }
    // Step 1 stays committed; step 2 left nothing behind; steps 3 to 5 never ran.
    EXPECT_TRUE(upgrade.ColumnExists(QStringLiteral("ORGANIZADOR"), QStringLiteral("ORG_LOGO_CABECALHO")));
    EXPECT_FALSE(upgrade.TableExists(QStringLiteral("CAIXA")));
    // Step 2's sequence is gone along with its table, so the failed step was undone as a whole.
    EXPECT_FALSE(HasSequence(connection, QStringLiteral("SEQ_CAX_ID")));
    EXPECT_FALSE(upgrade.TableExists(QStringLiteral("INGRESSO_REIMPRESSAO")));
    EXPECT_FALSE(upgrade.TableExists(QStringLiteral("FICHA_VIA")));

    // A minimal EVENTO with only id and name is enough for the remaining steps.
    connection.Adapter().ExecuteInTransaction(
        {QStringLiteral("CREATE TABLE EVENTO (EVE_ID INTEGER NOT NULL, EVE_NOME VARCHAR(100), CONSTRAINT PK_EVENTO "
                        "PRIMARY KEY (EVE_ID))")});
    // The rerun starts again from the failed step and must leave every listed constraint and
    // sequence.
    upgrade.Run();
    for (const TConstraint& constraint : kConstraints) {
        EXPECT_TRUE(HasConstraint(connection, constraint)) << constraint.Name;
    }
    for (const char* sequence : kSequences) {
        EXPECT_TRUE(HasSequence(connection, QString::fromLatin1(sequence))) << sequence;
    }
}

TEST_F(SchemaUpgradeTest, AnIndexThatMerelyContainsTheBarcodeColumnDoesNotCount)
{
    TTestConnection connection(FDatabase);
    // A composite index led by VEN_EVE_ID, with VEN_EAN second.
    connection.Adapter().ExecuteInTransaction(
        {QStringLiteral("CREATE INDEX IDX_VENDA_EVE_EAN ON VENDA (VEN_EVE_ID, VEN_EAN)")});
    TServerSchemaUpgrade upgrade(connection.Adapter());
    // ColumnIndexed must not count the composite index, so the run below must add an index of its
    // own.
    EXPECT_FALSE(upgrade.ColumnIndexed(QStringLiteral("VENDA"), QStringLiteral("VEN_EAN")));
    upgrade.Run();
    EXPECT_TRUE(upgrade.ColumnIndexed(QStringLiteral("VENDA"), QStringLiteral("VEN_EAN")));
}

} // namespace

// A journal made by the version with four indexes loses the two no query needs, and keeps its rows.
TEST_F(SchemaUpgradeTest, TheJournalsSpareIndexesAreDroppedOnceAndTheRowsStay)
{
    TTestConnection connection(FDatabase);
    TServerSchemaUpgrade upgrade(connection.Adapter());
    upgrade.Run();
    // A fresh upgrade leaves no spare indexes to begin with.
    EXPECT_TRUE(upgrade.SpareIndexes().isEmpty());
    // Recreates the two indexes the older version made, plus one row, so the drop can be shown to
    // keep the data.
    connection.Adapter().ExecuteInTransaction(
        {QStringLiteral("CREATE INDEX IDX_CKL_CAIXA_DTHR ON CHECKIN_LEITURA (CKL_CAIXA, CKL_DTHR)"),
         QStringLiteral("CREATE INDEX IDX_CKL_TOKEN ON CHECKIN_LEITURA (CKL_TOKEN)"),
         QStringLiteral("INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_RESULTADO, CKL_CAIXA, CKL_TOKEN) "
                        "VALUES (NEXT VALUE FOR SEQ_CKL_ID, CURRENT_TIMESTAMP, '123', 1, 'Portaria 1', 'abc')")});
    // SpareIndexes names both, in this order.
    EXPECT_EQ(upgrade.SpareIndexes(),
              (QStringList{QStringLiteral("IDX_CKL_CAIXA_DTHR"), QStringLiteral("IDX_CKL_TOKEN")}));
    // Not a missing object: a desk that may not change the schema works on as it is.
    EXPECT_TRUE(upgrade.MissingObjects().isEmpty());
    // Spare indexes alone leave Readiness at UpToDate.
    EXPECT_EQ(upgrade.Readiness(), TServerSchemaUpgrade::TReadiness::UpToDate);

    const QStringList sent = RunUpgrade(connection);
    // Only the first drop is matched by its text; the CKL_TOKEN drop is shown by ColumnIndexed
    // below.
    EXPECT_TRUE(sent.contains(QStringLiteral("DROP INDEX IDX_CKL_CAIXA_DTHR")))
        << sent.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(upgrade.SpareIndexes().isEmpty());
    EXPECT_FALSE(upgrade.ColumnIndexed(QStringLiteral("CHECKIN_LEITURA"), QStringLiteral("CKL_TOKEN")));
    // CKL_DTHR keeps its own index after the composite one that also covered it is dropped.
    EXPECT_TRUE(upgrade.ColumnIndexed(QStringLiteral("CHECKIN_LEITURA"), QStringLiteral("CKL_DTHR")));
    // The single row inserted above survives the drop.
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT COUNT(*) FROM CHECKIN_LEITURA")).toInt(), 1);
    // A further run finds nothing to drop and so sends only existence queries.
    for (const QString& sql : RunUpgrade(connection)) {
        EXPECT_TRUE(sql.startsWith(QStringLiteral("Select \r\n"))) << sql.toStdString();
    }
}
