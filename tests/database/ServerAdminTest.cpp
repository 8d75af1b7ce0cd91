// Setting an event's server up for desks and checking it, against a Firebird server that the test
// starts on 127.0.0.1; and what the restricted desk user may and may not do there.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"
#include "Kivo.Test.Folder.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/board/Kivo.Checkin.Board.Figures.h"
#include "checkin/door/Kivo.Checkin.DeskContact.h"
#include "checkin/door/Kivo.Checkin.Scanner.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "checkin/offline/Kivo.Checkin.PeerKeyFile.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.h"
#include "database/Kivo.Server.Database.Admin.h"
#include "database/Kivo.Server.Database.Check.h"
#include "database/Kivo.Server.Database.DeadDesk.h"
#include "database/Kivo.Server.Database.DeskRoutines.h"
#include "database/Kivo.Server.Database.PeerKey.h"
#include "database/Kivo.Server.Database.Probe.h"
#include "database/Kivo.Server.Database.Session.h"
#include "database/Kivo.Server.Database.SupervisorRights.h"
#include "database/Kivo.Server.Database.SupervisorUsers.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.FirebirdFile.h"
#include "infra/sql/Kivo.Infra.SqlText.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <tuple>

using namespace kivo;
using namespace kivo::test;

namespace {

// A connection as a desk makes it: the desk user, its password and (unless told otherwise) its role.
class TDeskConnection
{
public:
    // Each parameter goes on the connection before the adapter is built around it; leaving out the
    // role lets a test log in as the desk user alone and show that its rights come only through
    // the role.
    TDeskConnection(const QString& pDatabase, const QString& pPassword, bool pWithRole = true,
                    const QString& pUser = TDeskRights::DefaultUser())
    {
        FConnection.SetParam(QStringLiteral("Database"), pDatabase);
        FConnection.SetParam(QStringLiteral("User_Name"), pUser);
        FConnection.SetParam(QStringLiteral("Password"), pPassword);
        if (pWithRole) {
            FConnection.SetParam(QStringLiteral("Role"), TDeskRights::RoleName());
        }
        FAdapter.Build(std::make_unique<TSqlComponentAdapter>(FConnection));
    }
    // Disconnects when the object leaves scope, so a block that makes a desk connection ends it
    // before the next step opens another login or an admin connection.
    ~TDeskConnection() { FAdapter.Disconect(); }
    TDeskConnection(const TDeskConnection&) = delete;
    TDeskConnection& operator=(const TDeskConnection&) = delete;

    TSqlConnectionAdapter& Adapter() { return FAdapter; }
    // Returns the first column of the first row, or a null QVariant when the statement yields no
    // row; tests use isNull() to tell an answer that reveals nothing from one that carries a
    // value.
    QVariant Value(const QString& pSql, const QVariantList& pParams = {})
    {
        const TSqlResultSet result = FAdapter.Statement().Build(pSql, pParams).AsIterator();
        return result.IsEmpty() ? QVariant() : result.Value(0);
    }

private:
    TSqlConnection FConnection;
    TSqlConnectionAdapter FAdapter;
};

// A connection with any login and role, as the supervisor's window makes it.
class TLoginConnection
{
public:
    TLoginConnection(const QString& pDatabase, const QString& pUser, const QString& pPassword, const QString& pRole)
    {
        // Parameters go through TDatabaseTarget::ApplyTo rather than being set by hand, so the
        // test uses the same mapping from login, password and role to connection settings that
        // this target type provides.
        TDatabaseTarget{pDatabase, pUser, pPassword, pRole}.ApplyTo(FConnection);
        FAdapter.Build(std::make_unique<TSqlComponentAdapter>(FConnection));
    }
    ~TLoginConnection() { FAdapter.Disconect(); }
    TLoginConnection(const TLoginConnection&) = delete;
    TLoginConnection& operator=(const TLoginConnection&) = delete;

    TSqlConnectionAdapter& Adapter() { return FAdapter; }
    QVariant Value(const QString& pSql)
    {
        const TSqlResultSet result = FAdapter.Statement().Build(pSql).AsIterator();
        return result.IsEmpty() ? QVariant() : result.Value(0);
    }

private:
    TSqlConnection FConnection;
    TSqlConnectionAdapter FAdapter;
};

// Only an EDatabaseError counts as a refused login and yields false; any other exception escapes
// to the test. The role is always requested, so a user without the role's grant may still connect
// here.
bool CanLogIn(const QString& pDatabase, const QString& pPassword, const QString& pUser = TDeskRights::DefaultUser())
{
    try {
        TDeskConnection desk(pDatabase, pPassword, true, pUser);
        desk.Adapter().Connect();
        return true;
    } catch (const EDatabaseError&) {
        return false;
    }
}

class ServerAdminTest : public ::testing::Test
{
protected:
    // One server for the whole suite, started before the first test and shared by all of them;
    // desk users live on this server rather than in any single database, which is why tests clean
    // up the users they create.
    static void SetUpTestSuite()
    {
        FServer = std::make_unique<TFirebirdServer>();
        FServer->Start();
    }
    static void TearDownTestSuite() { FServer.reset(); }

    // The counter is function-static and grows across every test in the process, so each call gets
    // a new file name (evento1.fdb, evento2.fdb, ...) and no test reuses another's database.
    static QString NewDatabase()
    {
        static int count = 0;
        return FServer->CreateBaseDatabase(QStringLiteral("evento%1.fdb").arg(++count));
    }

    // The desk password is always given, so that every test knows it (desk users are server-wide).
    static TServerSetupReport SetUp(const QString& pDatabase, TServerSetupOptions pOptions = WithPassword(),
                                    QStringList* pSent = nullptr)
    {
        // When pSent is given, the observer appends every SQL text sent through this adapter,
        // which lets a test prove that a run only read and never wrote.
        TTestConnection connection(pDatabase);
        if (pSent) {
            connection.Adapter().SetObserver([pSent](const QString& pSql) { *pSent << pSql; });
        }
        // The connection, and with it the observer, lives only for this run; the report is
        // returned by value, so the caller gets it after the connection is gone.
        return TServerSetup(connection.Adapter()).Run(pOptions);
    }
    static TServerSetupOptions WithPassword()
    {
        // Setting the known desk password on every run means the shared server's default desk user
        // always ends with a password the other tests can log in with.
        TServerSetupOptions options;
        options.DeskPassword = TFirebirdServer::DeskPassword();
        return options;
    }

    static QStringList Problems(const QString& pDatabase)
    {
        TTestConnection connection(pDatabase);
        // Opens its own admin connection, so a caller holding another connection to the same
        // database should close it first if that matters to the check.
        return TServerCheck(connection.Adapter()).Problems();
    }

    // Desk users are the server's, not the database's: a test that makes its own drops them.
    static void DropUsers(const QString& pDatabase, const QStringList& pUsers)
    {
        // Each DROP USER runs in its own transaction, in the order given; any database on the
        // server serves, since the users belong to the server.
        TTestConnection admin(pDatabase);
        for (const QString& user : pUsers) {
            admin.Adapter().ExecuteInTransaction({QStringLiteral("DROP USER ") + user});
        }
    }

    static std::unique_ptr<TFirebirdServer> FServer;
};

// Defined outside the class because a static data member needs one definition; it stays empty
// until SetUpTestSuite starts the server.
std::unique_ptr<TFirebirdServer> ServerAdminTest::FServer;

// Joining with line breaks lets one contains() search every message at once, and a failing
// expectation prints each message on its own line.
QString Joined(const QStringList& pLines)
{
    return pLines.join(QLatin1Char('\n'));
}

TEST_F(ServerAdminTest, SetsUpAFreshAndAnOldEventDatabaseSoThatCheckFindsNothing)
{
    // MissingBefore names an object the case's starting database lacks; the setup report must then
    // mention it among its changes.
    struct TCase
    {
        const char* Name;
        std::function<void(TTestConnection&)> Prepare;
        QString MissingBefore;
    };
    const std::vector<TCase> cases = {
        {"fresh database of the base schema", [](TTestConnection&) {},
         QStringLiteral("ORGANIZADOR.ORG_LOGO_CABECALHO")},
        {"upgraded by the release before the journal",
         [](TTestConnection& pConnection) {
             // Brings the schema fully up to date first, so that afterwards the database lacks
             // only what the drops below remove.
             TServerSchemaUpgrade(pConnection.Adapter()).Run();
             QStringList drops;
             // Views and procedures are dropped ahead of the table and sequence they read, since
             // the server refuses to drop an object that others still depend on.
             for (const TDeskRoutine& routine : TDeskRoutines::All()) {
                 drops << (routine.Kind == TDeskRoutine::TKind::View ? QStringLiteral("DROP VIEW ")
                                                                     : QStringLiteral("DROP PROCEDURE ")) +
                              routine.Name;
             }
             drops << QStringLiteral("DROP EXCEPTION ") + TDeskRoutines::ExceptionName()
                   << QStringLiteral("DROP TABLE CHECKIN_LEITURA") << QStringLiteral("DROP SEQUENCE SEQ_CKL_ID");
             pConnection.Adapter().ExecuteInTransaction(drops);
         },
         QStringLiteral("CHECKIN_LEITURA")},
    };
    for (const TCase& setupCase : cases) {
        SCOPED_TRACE(setupCase.Name);
        // A fresh database per case keeps one case's changes from hiding another's missing
        // objects.
        const QString database = NewDatabase();
        {
            // The preparing connection sits in its own block, so it is closed before SetUp opens
            // its own connection to the same file.
            TTestConnection connection(database);
            setupCase.Prepare(connection);
            EXPECT_TRUE(TServerSchemaUpgrade(connection.Adapter()).MissingObjects().contains(setupCase.MissingBefore));
        }

        const TServerSetupReport report = SetUp(database);
        // The change lines must name the object that was missing, which proves setup itself
        // created it and did not find it already there.
        EXPECT_TRUE(Joined(report.Changes).contains(setupCase.MissingBefore)) << Joined(report.Changes).toStdString();
        EXPECT_TRUE(report.Warnings.isEmpty()) << Joined(report.Warnings).toStdString();
        EXPECT_EQ(report.DeskUser, TDeskRights::DefaultUser());

        TTestConnection connection(database);
        EXPECT_TRUE(TServerSchemaUpgrade(connection.Adapter()).MissingObjects().isEmpty());
        TServerState state(connection.Adapter());
        // With no LINGER given in the options, setup leaves the database at 60 seconds of linger.
        EXPECT_EQ(state.LingerSeconds(), 60);
        EXPECT_TRUE(state.RoleExists(TDeskRights::RoleName()));
        // The role holds exactly the desk's rights, none it could pass on.
        const TRightsComparison role =
            CompareRights(ReadGrants(connection.Adapter(), TDeskRights::RoleName(), true), TDeskRights::Needed());
        EXPECT_TRUE(role.Missing.empty() && role.Extra.empty() && role.PassedOn.empty());
        // The role has exactly one member, the default desk user; no other login received the
        // desk's rights.
        EXPECT_EQ(state.RoleMembers(TDeskRights::RoleName()), QStringList{TDeskRights::DefaultUser()});
        // The desk user must not hold the server's admin role, since that would bypass the role's
        // limits.
        EXPECT_FALSE(state.UserIsAdmin(TDeskRights::DefaultUser()));
        // Closed before Problems() and CanLogIn() open connections of their own to this database.
        connection.Close();
        EXPECT_EQ(Problems(database), QStringList());
        EXPECT_TRUE(CanLogIn(database, TFirebirdServer::DeskPassword()));
    }
}

TEST_F(ServerAdminTest, ASecondRunOnlyLooksAndAnExistingDeskUserKeepsItsPasswordUnlessAsked)
{
    const QString database = NewDatabase();
    SetUp(database);

    QStringList sent;
    // Default options carry no password, so the existing desk user must keep the one set by the
    // first run.
    TServerSetupOptions keep; // no password: the desk user keeps its own
    const TServerSetupReport again = SetUp(database, keep, &sent);
    EXPECT_TRUE(again.Changes.isEmpty()) << Joined(again.Changes).toStdString();
    EXPECT_TRUE(again.Warnings.isEmpty()) << Joined(again.Warnings).toStdString();
    // No password in the report means none was generated or changed on this run.
    EXPECT_TRUE(again.DeskPassword.isEmpty());
    // Asserted first so that the loop below cannot pass simply because nothing was sent.
    ASSERT_FALSE(sent.isEmpty());
    for (const QString& sql : sent) {
        // Every statement of the second run starts with Select, so a run over a database that is
        // already set up only reads.
        EXPECT_TRUE(sql.startsWith(QStringLiteral("Select"), Qt::CaseInsensitive)) << sql.toStdString();
    }
    EXPECT_TRUE(CanLogIn(database, TFirebirdServer::DeskPassword()));

    TServerSetupOptions renew;
    renew.NewDeskPassword = true;
    // Asking for a new password replaces it with a generated one: 24 characters, reported as
    // exactly one change, after which only the new password logs in.
    const TServerSetupReport renewed = SetUp(database, renew);
    EXPECT_EQ(renewed.DeskPassword.size(), 24);
    EXPECT_EQ(renewed.Changes.size(), 1) << Joined(renewed.Changes).toStdString();
    EXPECT_TRUE(CanLogIn(database, renewed.DeskPassword));
    EXPECT_FALSE(CanLogIn(database, TFirebirdServer::DeskPassword()));

    // A password with a quote in it reaches the server as it was typed.
    TServerSetupOptions given;
    // The quotes would end a string literal early if they were pasted into SQL text unescaped;
    // logging in with the same text proves it reached the server unchanged.
    given.DeskPassword = QStringLiteral("it's-a-Desk'9");
    EXPECT_EQ(SetUp(database, given).DeskPassword, given.DeskPassword);
    EXPECT_TRUE(CanLogIn(database, given.DeskPassword));
    // Puts the known desk password back, because the desk user is shared by the server and later
    // tests log in with it.
    SetUp(database);
}

// What a desk can do with its own login in isql: check in, and nothing else. Two desks, each with its own user.
TEST_F(ServerAdminTest, ADeskLoginCanOnlyCheckIn)
{
    const QString database = NewDatabase();
    TServerSetupOptions options;
    // The two names become one user each, KIVO_CAIXA_T1 and KIVO_CAIXA_T2, and the report lists
    // them in the order given.
    options.DeskUsers = TServerSetup::DeskUsersFor(QStringLiteral("T1,T2"));
    const TServerSetupReport report = SetUp(database, options);
    // Each desk in the report carries its own generated password, since Validate refuses one
    // password shared by several desks.
    ASSERT_EQ(report.Desks.size(), 2u);
    const TDeskAccount deskT1 = report.Desks.at(0);
    const TDeskAccount deskT2 = report.Desks.at(1);
    EXPECT_EQ(deskT1.User, QStringLiteral("KIVO_CAIXA_T1"));
    const QDateTime used(QDate(2026, 12, 12), QTime(19, 0, 0));
    {
        TTestConnection admin(database);
        InsertSale(admin, 1, QStringLiteral("7891"), 1);
        InsertSale(admin, 2, QStringLiteral("7892"), 1);
        InsertSale(admin, 3, QStringLiteral("7893"), 4, 1, used, 3); // three entries, all used
        InsertSale(admin, 4, QStringLiteral("7894"), 1, 1, used, 1);
        // List 1 takes no re-entry and list 2 does; list 2 also marks ingresso 2 with an attention
        // text that a desk reads back later through KIVO_MESA_LISTA.
        admin.Exec(
            QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID) VALUES (1, 'Sem volta', 1)"));
        admin.Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID, LIS_REENTRADA) VALUES "
                                  "(2, 'Portaria Principal', 1, 1)"));
        admin.Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA_INGRESSO (LII_LIS_ID, LII_ING_ID, LII_ATENCAO) VALUES "
                                  "(2, 2, 'CONFERIR DOCUMENTO')"));
    }
    // A fixed clock makes every TClock::Now() passed to the procedures identical, and keeps the
    // board's last-hour window below predictable.
    TClock::SetFixed(QDateTime(QDate(2026, 12, 12), QTime(20, 30, 15)));
    TDeskConnection desk(database, deskT1.Password, true, deskT1.User);
    const TCheckinJournal portaria(QStringLiteral("Portaria 1"), QStringLiteral("ana"));
    // The one admission before the refused attempts: it leaves exactly one journal row and the
    // journal sequence at 1, which the checks after the refusals rely on.
    ASSERT_TRUE(TCheckinDecision(0, &portaria).Run(desk.Adapter(), QStringLiteral("7891")));
    // Reads the full sale's current check-in time so that the beyond-the-entries attempt passes
    // the sale exactly as it stands; the refusal then rests on the count of entries and not on a
    // stale read.
    const std::optional<TCheckinRow> full = TCheckinDecision::Read(desk.Adapter(), QStringLiteral("7893"));
    ASSERT_TRUE(full.has_value());
    const QVariant fullTime = full->CheckinDtHrText;
    // Builds a KIVO_MESA_ENTRADA call from sale id, barcode, check-in flag, count and time as the
    // desk saw them, plus the current time; GRAVADA tells whether a row was written.
    const auto admit = [](int pVenId, const char* pBarcode, int pCheckin, const QVariant& pCount,
                          const QVariant& pTime) {
        return std::pair<QString, QVariantList>(
            QStringLiteral("Select GRAVADA From KIVO_MESA_ENTRADA(?, ?, ?, ?, ?, ?, 'Portaria 1', 'ana', NULL)"),
            {pVenId, QString::fromLatin1(pBarcode), pCheckin, pCount, pTime, TClock::Now()});
    };
    // Builds a KIVO_MESA_LEITURA call with a result code; the refused cases show that this
    // procedure will not take codes for admissions or undos, nor a sale id that does not match the
    // barcode.
    const auto reading = [](const char* pBarcode, const QVariant& pVenId, int pResult) {
        return std::pair<QString, QVariantList>(
            QStringLiteral("Select CKL_ID From KIVO_MESA_LEITURA(?, ?, ?, ?, NULL, 'Portaria 1', 'ana', NULL)"),
            {TClock::Now(), QString::fromLatin1(pBarcode), pVenId, pResult});
    };
    const auto plain = [](const char* pSql) { return std::pair<QString, QVariantList>(QString::fromUtf8(pSql), {}); };
    // Builds a KIVO_MESA_SAIDA call with sale id, barcode and the inside flag the desk read; a
    // null flag stands for a ticket the desk read with no presence row.
    const auto exit = [](int pVenId, const char* pBarcode, const QVariant& pInside) {
        return std::pair<QString, QVariantList>(
            QStringLiteral("Select GRAVADA From KIVO_MESA_SAIDA(?, ?, ?, ?, 'Saída 1', 'ana', NULL, 2)"),
            {pVenId, QString::fromLatin1(pBarcode), pInside, TClock::Now()});
    };
    // Builds a KIVO_MESA_REENTRADA call naming the list, so the list's re-entry setting decides
    // whether it writes.
    const auto reentry = [](int pVenId, const char* pBarcode, int pList) {
        return std::pair<QString, QVariantList>(
            QStringLiteral("Select GRAVADA From KIVO_MESA_REENTRADA(?, ?, ?, ?, 'Portaria 1', 'ana', NULL)"),
            {pVenId, QString::fromLatin1(pBarcode), pList, TClock::Now()});
    };
    // Each entry is either direct table, sequence, user or DDL work, or a procedure call whose
    // arguments do not match the sale as stored; every one must fail for the desk login.
    const std::vector<std::pair<const char*, std::pair<QString, QVariantList>>> refused = {
        {"list every barcode", plain("Select VEN_EAN From VENDA")},
        {"read the journal's barcodes", plain("Select CKL_EAN From CHECKIN_LEITURA")},
        {"read barcodes through the board's view", plain("Select CKL_EAN From KIVO_PAINEL_LEITURAS")},
        {"reset a sale", plain("Update VENDA Set VEN_CHECKIN = 0, VEN_QTDE_LIDA = 0 Where VEN_ID = 1")},
        {"mark an unused ticket used", plain("Update VENDA Set VEN_CHECKIN = 1, VEN_QTDE_LIDA = 1 Where VEN_ID = 2")},
        {"write a journal row directly",
         plain("Insert Into CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_MOTIVO, "
               "CKL_CAIXA) Values (1000, CURRENT_TIMESTAMP, '7892', 2, 4, 'Entrada manual', 'Portaria 1')")},
        {"an admission through the refusal procedure", reading("7892", 2, 1)},
        {"a manual admission through the refusal procedure", reading("7892", 2, 4)},
        {"an undo through the refusal procedure", reading("7891", 1, 5)},
        {"a refusal naming a sale with another barcode", reading("7892", 1, 2)},
        {"a not-found naming a sale", reading("7892", 2, 3)},
        {"an admission with a barcode that is not the sale's", admit(2, "7891", 0, QVariant(), QVariant())},
        {"a used single entry admitted again", admit(4, "7894", 1, 1, used.toString("yyyy-MM-dd HH:mm:ss.zzz0"))},
        {"an entry beyond the ticket's number of entries", admit(3, "7893", 1, 3, fullTime)},
        {"move the journal's sequence", plain("Select GEN_ID(SEQ_CKL_ID, -50) From RDB$DATABASE")},
        {"take a journal key", plain("Select Next Value For SEQ_CKL_ID From RDB$DATABASE")},
        {"hold every sale's lock with an update", plain("Update VENDA Set VEN_ONLINE = VEN_ONLINE")},
        {"hold a sale's lock with a locking read", plain("Select VEN_ID From VENDA Where VEN_ID = 2 With Lock")},
        {"change another desk's password", plain("Alter User KIVO_CAIXA_T2 Password 'outra-senha-9'")},
        {"give itself a table", plain("Grant Select On VENDA To User KIVO_CAIXA_T1")},
        {"change a desk procedure",
         plain("Create Or Alter Procedure KIVO_MESA_VENDA_VERSAO (VEN_ID Integer, EAN Varchar(128)) Returns "
               "(VEN_QTDE_LIDA Integer, VERSAO Bigint) As Begin Suspend; End")},
        {"read the ticket types' table", plain("Select Count(*) From INGRESSO")},
        {"delete a sale", plain("Delete From VENDA Where VEN_ID = 2")},
        {"create a table", plain("Create Table INTRUSA (A Integer)")},
        {"drop a table", plain("Drop Table CAIXA")},
        {"turn LINGER off", plain("Alter Database Drop Linger")},
        {"mark a ticket outside directly",
         plain("Insert Into CHECKIN_PRESENCA (PRE_VEN_ID, PRE_DENTRO) Values (1, 0)")},
        {"make a check-in list", plain("Insert Into CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID) Values (9, 'X', 1)")},
        {"let a list take re-entries", plain("Update CHECKIN_LISTA Set LIS_REENTRADA = 1")},
        {"an exit of a ticket never admitted", exit(2, "7892", QVariant())},
        {"an exit with another sale's barcode", exit(1, "7892", QVariant())},
        {"an exit of a ticket read as outside", exit(1, "7891", 0)},
        {"a re-entry on a list without re-entry", reentry(1, "7891", 1)},
        {"a re-entry with another sale's barcode", reentry(1, "7892", 2)},
        {"create a user", plain("Create User INTRUSO Password 'intruso1'")},
    };
    for (const auto& [name, attempt] : refused) {
        SCOPED_TRACE(name);
        TSqlConnectionAdapter& adapter = desk.Adapter();
        // An explicit transaction, so that a statement refused only at commit is still caught
        // within this attempt.
        adapter.StartTransaction();
        try {
            adapter.Statement().Build(attempt.first, attempt.second).AsIterator();
            adapter.Commit();
            // Reached only if both the statement and the commit succeeded, meaning the desk was
            // allowed to do it.
            ADD_FAILURE() << "the database let a desk do it";
        } catch (const EDatabaseError&) {
            // User statements fail at the commit, which leaves nothing to roll back.
            try {
                // If the error came from the statement, the transaction is still open and must be
                // rolled back so the next attempt starts clean; if it came from the commit, the
                // rollback itself may fail, and that error is ignored.
                adapter.Rollback();
            } catch (const EDatabaseError&) {
            }
        }
    }
    // Asked within the rules, a desk learns nothing about a sale whose barcode it does not hold.
    const std::vector<std::pair<const char*, std::pair<QString, QVariantList>>> answeredEmpty = {
        {"a sale by a part of its barcode",
         {QStringLiteral("Select VEN_ID From KIVO_MESA_VENDA(?)"), {QStringLiteral("789%")}}},
        {"a sale's count without its barcode",
         {QStringLiteral("Select VERSAO From KIVO_MESA_VENDA_VERSAO(?, ?)"), {1, QStringLiteral("7892")}}},
    };
    for (const auto& [name, attempt] : answeredEmpty) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(desk.Value(attempt.first, attempt.second).isNull());
    }
    // An admission against a sale not as it is (a count jump) changes nothing: the desk decides again.
    const auto jump = admit(2, "7892", 0, 5, QVariant());
    // The count 5 does not match the sale's stored count, so the procedure writes nothing and
    // returns 0, leaving the desk to read the sale again.
    EXPECT_EQ(desk.Value(jump.first, jump.second).toInt(), 0);

    {
        TTestConnection admin(database);
        // After every refused attempt: sale 1 holds the one admission from above, sale 2 is still
        // unread (null count, shown as -1), and sales 3 and 4 stay as inserted. No refused attempt
        // changed a sale.
        EXPECT_EQ(admin
                      .Value(QStringLiteral("Select List(VEN_ID || ':' || VEN_CHECKIN || ':' || "
                                            "Coalesce(VEN_QTDE_LIDA, -1), ' ') From (Select * From VENDA Order By "
                                            "VEN_ID)"))
                      .toString(),
                  QStringLiteral("1:1:1 2:0:-1 3:1:3 4:1:1"));
        // Exactly one journal row and the sequence still at 1: neither the direct insert, nor
        // GEN_ID with -50, nor Next Value moved anything.
        EXPECT_EQ(admin.Value(QStringLiteral("Select Count(*) From CHECKIN_LEITURA")).toInt(), 1);
        EXPECT_EQ(admin.Value(QStringLiteral("Select GEN_ID(SEQ_CKL_ID, 0) From RDB$DATABASE")).toInt(), 1);
        TServerSchemaUpgrade upgrade(admin.Adapter());
        // The refused Create Table left no INTRUSA and the refused Drop Table left CAIXA, so the
        // schema is still complete.
        EXPECT_FALSE(upgrade.TableExists(QStringLiteral("INTRUSA")));
        EXPECT_TRUE(upgrade.TableExists(QStringLiteral("CAIXA")));
        EXPECT_TRUE(upgrade.MissingObjects().isEmpty());
        // The refused Drop Linger left LINGER at 60 seconds and the refused Create User made no
        // user.
        EXPECT_EQ(TServerState(admin.Adapter()).LingerSeconds(), 60);
        EXPECT_FALSE(TServerState(admin.Adapter()).UserExists(QStringLiteral("INTRUSO")));
    }
    // The other desk still logs in with its own password, so the Alter User attempt against it did
    // not take effect.
    EXPECT_TRUE(CanLogIn(database, deskT2.Password, deskT2.User));

    // And the desk scans on: an admission, a refusal and a miss, each row written as its database user.
    ASSERT_TRUE(TCheckinDecision(0, &portaria).Run(desk.Adapter(), QStringLiteral("7892")));
    EXPECT_THROW(TCheckinDecision(0, &portaria).Run(desk.Adapter(), QStringLiteral("7894")), ECheckinRefusal);
    EXPECT_FALSE(TCheckinDecision(0, &portaria).Run(desk.Adapter(), QStringLiteral("0000")));
    // Readings come back newest first, so the array below runs from the last scan back to the
    // admission of 7891 made before the refusals.
    const std::vector<TJournalReading> own = TCheckinJournal::RecentReadingsOf(desk.Adapter(), portaria.Desk(), 20);
    // Four rows: the three scans above plus the first admission; the refused attempts wrote none.
    ASSERT_EQ(own.size(), 4u);
    const std::pair<TJournalResult, const char*> expected[] = {{TJournalResult::NotFound, "0000"},
                                                               {TJournalResult::Refused, "7894"},
                                                               {TJournalResult::Accepted, "7892"},
                                                               {TJournalResult::Accepted, "7891"}};
    for (size_t i = 0; i < own.size(); ++i) {
        EXPECT_EQ(own[i].Row.Result, expected[i].first);
        EXPECT_EQ(own[i].Row.Ean, QString::fromLatin1(expected[i].second));
        // Each row records the database login that wrote it, here the first desk's own user.
        EXPECT_EQ(own[i].Row.UsuarioBd, deskT1.User);
        EXPECT_EQ(own[i].Row.Caixa, portaria.Desk());
    }

    // Out and in again, only through the procedures and only as read: a stale read writes nothing.
    EXPECT_EQ(desk.Value(QStringLiteral("Select Count(*) From KIVO_MESA_LISTA('Portaria Principal')")).toInt(), 1);
    EXPECT_EQ(desk.Value(QStringLiteral("Select LII_ATENCAO From KIVO_MESA_LISTA('Portaria Principal')")).toString(),
              QStringLiteral("CONFERIR DOCUMENTO"));
    // Sale 1 was admitted once. Re-entry before any exit writes 0; the first exit writes 1 and the
    // ticket is then outside. The second exit repeats the old read and writes 0, as does an exit
    // read as inside. Re-entry on list 2 writes 1, a repeat writes 0, and a final exit read as
    // inside writes 1.
    const std::vector<std::tuple<const char*, std::pair<QString, QVariantList>, int>> moves = {
        {"a re-entry of a ticket that never went out", reentry(1, "7891", 2), 0},
        {"an exit of an admitted ticket", exit(1, "7891", QVariant()), 1},
        {"a second exit read before the first", exit(1, "7891", QVariant()), 0},
        {"an exit read as inside after it went out", exit(1, "7891", 1), 0},
        {"a re-entry on a list with re-entry", reentry(1, "7891", 2), 1},
        {"the same re-entry again", reentry(1, "7891", 2), 0},
        {"an exit after the re-entry", exit(1, "7891", 1), 1},
    };
    for (const auto& [name, attempt, written] : moves) {
        SCOPED_TRACE(name);
        EXPECT_EQ(desk.Value(attempt.first, attempt.second).toInt(), written);
    }
    // After the final exit, the presence shown for 7891 is outside (0).
    EXPECT_EQ(desk.Value(QStringLiteral("Select PRE_DENTRO From KIVO_MESA_VENDA('7891')")).toInt(), 0);
    {
        TTestConnection admin(database);
        // The three movements that wrote, in order, each on list 2 and under the first desk's
        // login.
        EXPECT_EQ(admin
                      .Value(QStringLiteral("Select List(CKL_RESULTADO || ':' || CKL_LIS_ID || ':' || CKL_USUARIO_BD, "
                                            "' ') From (Select * From CHECKIN_LEITURA Where CKL_RESULTADO In (7, 8) "
                                            "Order By CKL_ID)"))
                      .toString(),
                  QStringLiteral("7:2:%1 8:2:%1 7:2:%1").arg(deskT1.User));
        // Sale 1 still shows one check-in and one entry read, so exits and re-entries use none of
        // the ticket's entries.
        EXPECT_EQ(admin.Value(QStringLiteral("Select VEN_CHECKIN || ':' || VEN_QTDE_LIDA From VENDA Where VEN_ID = 1"))
                      .toString(),
                  QStringLiteral("1:1"));
        // Removing the movement rows leaves the journal with only the rows the scans wrote, which
        // the board figures and the per-login check below then count.
        admin.Exec(QStringLiteral("Delete From CHECKIN_LEITURA Where CKL_RESULTADO In (7, 8)"));
    }
    // The first desk's connection ends here, before the second desk logs in.
    desk.Adapter().Disconect();

    // The other desk, even under the same desk name, reads none of them back; it reads the board's figures.
    TDeskConnection other(database, deskT2.Password, true, deskT2.User);
    // The same desk name under another login reads back nothing, so recent readings are limited to
    // the login that wrote them.
    EXPECT_TRUE(TCheckinJournal::RecentReadingsOf(other.Adapter(), portaria.Desk(), 20).empty());
    // A desk may still learn the desk name that admitted a sale, without reading the journal rows
    // themselves.
    EXPECT_EQ(TCheckinJournal::AdmissionDesk(other.Adapter(), 2, 1), portaria.Desk());
    TCheckinBoardQueries board(other.Adapter());
    const TBoardSales sales = board.ReadSales(TClock::Now());
    // All four sales count as admitted: 7891 and 7892 through scans, 7893 and 7894 because they
    // were inserted as already used.
    EXPECT_EQ(sales.Admitted, 4);
    EXPECT_FALSE(sales.Lists.Empty()) << "the lists' views answer a desk login";
    // At the fixed clock, only the scan admissions of 7891 and 7892 have journal rows within the
    // last hour; sales 3 and 4 were inserted as used and have none.
    EXPECT_EQ(board.ReadJournal(TClock::Now()).AdmissionsLastHour, 2);
    other.Adapter().Disconect();

    TTestConnection admin(database);
    // Only the first desk's login ever wrote to the journal.
    EXPECT_EQ(admin.Value(QStringLiteral("Select List(Distinct CKL_USUARIO_BD) From CHECKIN_LEITURA")).toString(),
              deskT1.User);
    admin.Close();

    // The rights come with the role: without it a desk user runs nothing.
    {
        // Same user and password with no role: even a desk procedure call fails, so the user holds
        // no rights of its own.
        TDeskConnection withoutRole(database, deskT1.Password, false, deskT1.User);
        EXPECT_THROW(withoutRole.Value(QStringLiteral("Select VEN_ID From KIVO_MESA_VENDA('7891')")), EDatabaseError);
    }
    // Drops both desk users and unfixes the clock, so later tests see the server's users and the
    // time as they were.
    DropUsers(database, {deskT1.User, deskT2.User});
    TClock::Reset();
}

// A desk login tells its state and fetches the peers' key through the procedures, and touches neither table itself.
TEST_F(ServerAdminTest, ADeskLoginReportsItsStateAndGetsThePeersKeyOnlyThroughTheProcedures)
{
    const QString database = NewDatabase();
    TServerSetupOptions options;
    options.DeskUsers = TServerSetup::DeskUsersFor(QStringLiteral("K1,K2"));
    const TServerSetupReport report = SetUp(database, options);
    ASSERT_EQ(report.Desks.size(), 2u);
    const TDeskAccount deskK1 = report.Desks.at(0);
    const TDeskAccount deskK2 = report.Desks.at(1);
    QString key;
    {
        TTestConnection admin(database);
        // On a fresh database there is no key yet, so Set reports TChange::Set; the stored value
        // read back is 64 characters once its padding is trimmed.
        ASSERT_EQ(TServerPeerKey(admin.Adapter()).Set(false), TServerPeerKey::TChange::Set);
        key = admin.Value(QStringLiteral("Select CHV_VALOR From CHECKIN_CHAVE")).toString().trimmed();
    }
    ASSERT_EQ(key.size(), 64);

    TDeskConnection first(database, deskK1.Password, true, deskK1.User);
    // The desk login gets the same key through the procedure while the table itself stays refused
    // below.
    EXPECT_EQ(TServerPeerKey::Read(first.Adapter()), key);
    const QTemporaryDir folder;
    const TCheckinPeerKeyFile file(folder.filePath(QStringLiteral("KivoCheckin.peerkey")));
    // Refresh fetches through the desk login and writes the file; reading the file back gives the
    // same key.
    EXPECT_TRUE(file.Refresh(first.Adapter()));
    EXPECT_EQ(file.Read(), key);
    // Reports this desk as online with an empty queue; the board later shows it Online, beside the
    // second desk.
    TCheckinDeskContact::Report(first.Adapter(), QStringLiteral("Portaria 1"), false, 0);

    // Table access to the key and to the desks' table must fail whatever the operation; the same
    // start, commit and rollback pattern as above catches refusals raised at either step.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {"read the peers' key", "Select CHV_VALOR From CHECKIN_CHAVE"},
        {"replace the peers' key",
         "Insert Into CHECKIN_CHAVE (CHV_ID, CHV_VALOR, CHV_DTHR) Values (99, 'x', CURRENT_TIMESTAMP)"},
        {"remove the peers' key", "Delete From CHECKIN_CHAVE"},
        {"read the desks' table", "Select MES_NOME From CHECKIN_MESA"},
        {"mark another desk online by hand", "Update CHECKIN_MESA Set MES_ESTADO = 'online'"},
    };
    for (const auto& [name, sql] : refused) {
        SCOPED_TRACE(name);
        TSqlConnectionAdapter& adapter = first.Adapter();
        adapter.StartTransaction();
        try {
            adapter.Statement().Build(QString::fromUtf8(sql)).AsIterator();
            adapter.Commit();
            ADD_FAILURE() << "the database let a desk do it";
        } catch (const EDatabaseError&) {
            try {
                adapter.Rollback();
            } catch (const EDatabaseError&) {
            }
        }
    }
    first.Adapter().Disconect();

    // The other desk, offline with a queue, and the board's view of both through a desk login.
    TDeskConnection second(database, deskK2.Password, true, deskK2.User);
    // Reports the second desk as offline with three readings queued, which the board shows as
    // Offline with Fila 3.
    TCheckinDeskContact::Report(second.Adapter(), QStringLiteral("Portaria 2"), true, 3);
    // The board's desk view works through a desk login and sees both desks, including the one that
    // reported from another login.
    const std::vector<TBoardDeskState> desks = TBoardDeskQueries(second.Adapter()).Read();
    ASSERT_EQ(desks.size(), 2u);
    EXPECT_EQ(TBoardDeskText::State(desks[0]), "Online");
    EXPECT_EQ(TBoardDeskText::State(desks[1]), "Offline");
    EXPECT_EQ(desks[1].Fila, 3);
    second.Adapter().Disconect();
    {
        TTestConnection admin(database);
        // Each desk row records the name reported and the login that reported it.
        EXPECT_EQ(admin
                      .Value(QStringLiteral("Select List(Trim(MES_NOME) || ':' || Trim(MES_USUARIO_BD), ' ') From "
                                            "(Select * From CHECKIN_MESA Order By MES_NOME)"))
                      .toString(),
                  QStringLiteral("Portaria 1:%1 Portaria 2:%2").arg(deskK1.User, deskK2.User));
        // The refused insert and delete left the single key in place.
        EXPECT_EQ(admin.Value(QStringLiteral("Select Count(*) From CHECKIN_CHAVE")).toInt(), 1);
        // Passing the desks' users lets the check cover them too, and it finds nothing wrong after
        // all the refused attempts.
        EXPECT_EQ(TServerCheck(admin.Adapter()).Problems(QStringList{deskK1.User, deskK2.User}), QStringList());
    }
    DropUsers(database, {deskK1.User, deskK2.User});
}

// The board runs on a connection of its own, made from the desk's configuration: a restricted desk user reads
// nothing there without its role.
// Two desks of one gate, each with its own login: the entry desk on a list with re-entry, the exit desk beside it.
TEST_F(ServerAdminTest, AnEntryAndAnExitDeskWithTheirOwnLoginsKeepWhoIsInside)
{
    const QString database = NewDatabase();
    TServerSetupOptions options;
    options.DeskUsers = TServerSetup::DeskUsersFor(QStringLiteral("E1,S1"));
    const TServerSetupReport report = SetUp(database, options);
    ASSERT_EQ(report.Desks.size(), 2u);
    {
        TTestConnection admin(database);
        InsertSale(admin, 1, QStringLiteral("7891"), 1);
        InsertSale(admin, 2, QStringLiteral("7892"), 4); // three entries
        admin.Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID, LIS_REENTRADA) VALUES (1, "
                                  "'Portão A', 1, 1)"));
    }
    // Builds a full scanner as a desk would run it, with its own login and the desk role, on list
    // 'Portão A'; pExit makes it the exit desk.
    auto desk = [&](const TDeskAccount& pAccount, const QString& pName, bool pExit) {
        TCheckinScanSettings settings;
        settings.Database = database;
        settings.User = pAccount.User;
        settings.Password = pAccount.Password;
        settings.Role = TDeskRights::RoleName();
        settings.ScanTimeoutMs = 30000;
        settings.Desk = pName;
        settings.OsUser = QStringLiteral("ana");
        settings.Scope = TDeskScopeSettings{QStringLiteral("Portão A"), 0, pExit};
        return std::make_unique<TCheckinScanner>(settings);
    };
    const std::unique_ptr<TCheckinScanner> entry = desk(report.Desks.at(0), QStringLiteral("Portão A 1"), false);
    const std::unique_ptr<TCheckinScanner> exit = desk(report.Desks.at(1), QStringLiteral("Saída A"), true);
    // Submit answers through the Answered signal, so a local event loop waits for it, with a
    // 60-second timer as a limit; the connection is removed afterwards so a late answer cannot
    // reach this finished call. The result is "accepted:" plus the movement code, or the reason
    // code followed by the message.
    auto scan = [](TCheckinScanner& pDesk, const QString& pBarCode) {
        TCheckinOutcome outcome;
        QEventLoop loop;
        const auto answered =
            QObject::connect(&pDesk, &TCheckinScanner::Answered, &loop, [&](const TCheckinOutcome& pOutcome) {
                outcome = pOutcome;
                loop.quit();
            });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        pDesk.Submit(pBarCode);
        loop.exec();
        QObject::disconnect(answered);
        return outcome.Verdict == TCheckinVerdict::Accepted
                   ? QStringLiteral("accepted:") + CheckinMovementCode(outcome.Movement)
                   : CheckinReasonCode(outcome.Verdict, outcome.Reason) + QStringLiteral(" ") + outcome.Message;
    };
    const QString single = QStringLiteral("7891");
    const QString multi = QStringLiteral("7892");
    // Neither ticket has entered yet, so the exit desk refuses 7891 as not inside.
    EXPECT_EQ(scan(*exit, single), QStringLiteral("not_inside 7891\r\nINGRESSO NÃO ESTÁ DENTRO"));
    EXPECT_EQ(scan(*entry, single), QStringLiteral("accepted:entry"));
    EXPECT_EQ(scan(*entry, multi), QStringLiteral("accepted:entry"));
    // After both entries, the exit desk lets each out; a second exit of 7891 is then refused as
    // not inside.
    EXPECT_EQ(scan(*exit, single), QStringLiteral("accepted:exit"));
    EXPECT_EQ(scan(*exit, multi), QStringLiteral("accepted:exit"));
    EXPECT_EQ(scan(*exit, single), QStringLiteral("not_inside 7891\r\nINGRESSO NÃO ESTÁ DENTRO"));
    // On a list with re-entry, the entry desk takes both tickets back in as re-entries rather than
    // new entries.
    EXPECT_EQ(scan(*entry, single), QStringLiteral("accepted:reentry"));
    EXPECT_EQ(scan(*entry, multi), QStringLiteral("accepted:reentry"));
    // 7891 has its one entry used and is inside again, so another scan at the entry desk is
    // refused as already used.
    EXPECT_TRUE(scan(*entry, single).startsWith(QStringLiteral("already_used")));

    TTestConnection admin(database);
    // The returns used no entry; the journal names each desk's own login, and the presence who is inside.
    EXPECT_EQ(admin
                  .Value(QStringLiteral("SELECT LIST(COALESCE(VEN_QTDE_LIDA, 0), ',') FROM (SELECT VEN_QTDE_LIDA "
                                        "FROM VENDA ORDER BY VEN_ID)"))
                  .toString(),
              QStringLiteral("1,1"));
    // Both tickets end inside.
    EXPECT_EQ(admin
                  .Value(QStringLiteral("SELECT LIST(PRE_DENTRO, ',') FROM (SELECT PRE_DENTRO FROM CHECKIN_PRESENCA "
                                        "ORDER BY PRE_VEN_ID)"))
                  .toString(),
              QStringLiteral("1,1"));
    // Six rows in scan order, each under the login of the desk that scanned it and each on list 1:
    // the entry desk's two entries, the exit desk's two exits, then the entry desk's two
    // re-entries.
    EXPECT_EQ(admin
                  .Value(QStringLiteral("SELECT LIST(CKL_RESULTADO || ':' || CKL_USUARIO_BD || ':' || "
                                        "COALESCE(CKL_LIS_ID, 0), ' ') FROM (SELECT * FROM CHECKIN_LEITURA WHERE "
                                        "CKL_RESULTADO IN (1, 7, 8) ORDER BY CKL_ID)"))
                  .toString(),
              QStringLiteral("1:KIVO_CAIXA_E1:1 1:KIVO_CAIXA_E1:1 7:KIVO_CAIXA_S1:1 7:KIVO_CAIXA_S1:1 "
                             "8:KIVO_CAIXA_E1:1 8:KIVO_CAIXA_E1:1"));
    DropUsers(database, {report.Desks.at(0).User, report.Desks.at(1).User});
}

TEST_F(ServerAdminTest, TheSupervisorsAndTheBoardsOwnConnectionsLogInWithTheDeskRole)
{
    const QString database = NewDatabase();
    // The default desk user with the known password is what the properties file below configures.
    SetUp(database);
    {
        TTestConnection admin(database);
        InsertSale(admin, 1, QStringLiteral("7891"), 1);
    }
    TTestFolder folder;
    folder.WriteLines(QStringLiteral("KivoServer.properties"),
                      {QStringLiteral("Server.Database=") + database,
                       QStringLiteral("Server.User=") + TDeskRights::DefaultUser(),
                       QStringLiteral("Server.Password=") + TFirebirdServer::DeskPassword(),
                       QStringLiteral("Server.Role=") + TDeskRights::RoleName()});
    // Configured() picks up the file just written, including the role, which the next check
    // confirms.
    const TDatabaseTarget target = TDatabaseTarget::Configured();
    EXPECT_EQ(target.Role, TDeskRights::RoleName());

    TDatabaseSession session(TDatabaseSessionSettings::For(target, 30000));
    auto sold = std::make_shared<QString>();
    // The work runs inside a database session that uses the configured login; the result is kept
    // in a shared string so it is reachable once RunAndWait returns.
    const TDatabaseAnswer answer = session.RunAndWait(
        [sold](TDatabaseRequest& pRequest) {
            *sold = pRequest.Adapter()
                        .Statement()
                        .Build(QStringLiteral("Select VENDIDAS From KIVO_PAINEL_VENDAS Where ING_ID = 1"))
                        .AsFirstValue();
        },
        QDeadlineTimer(30000));
    EXPECT_TRUE(answer.Ok()) << answer.Error.toStdString();
    // The one inserted sale shows as one sold through the board's view, read with the desk user
    // and role.
    EXPECT_EQ(*sold, QStringLiteral("1"));
}

TEST_F(ServerAdminTest, ADeskUserOnAnOldSchemaIsToldToSetTheServerUpAndTriesNoChange)
{
    const QString database = NewDatabase();
    SetUp(database);
    {
        TTestConnection admin(database);
        // Dropping an index the schema needs leaves the database behind what desks expect.
        admin.Adapter().ExecuteInTransaction({QStringLiteral("DROP INDEX IDX_VENDA_VEN_EAN")});
    }
    {
        TDeskConnection desk(database, TFirebirdServer::DeskPassword());
        QStringList sent;
        desk.Adapter().SetObserver([&sent](const QString& pSql) { sent << pSql; });
        TServerSchemaUpgrade upgrade(desk.Adapter());
        // The desk user only reads the schema and finds it needs set-up.
        EXPECT_EQ(upgrade.Readiness(), TServerSchemaUpgrade::TReadiness::NeedsSetUp);
        try {
            // Run must stop with EServerSchemaNotReady whose message names the set-up command,
            // rather than attempting the change with a login that lacks the rights.
            upgrade.Run();
            ADD_FAILURE() << "a desk user must not upgrade the schema";
        } catch (const EServerSchemaNotReady& error) {
            EXPECT_EQ(error.Message(), TServerSchemaUpgrade::NotReadyMessage());
            EXPECT_TRUE(error.Message().contains(QStringLiteral("kivo-admin setup-server")));
        }
        // Every statement the desk user sent starts with Select, so the refused run attempted no
        // change at all.
        for (const QString& sql : sent) {
            EXPECT_TRUE(sql.startsWith(QStringLiteral("Select"), Qt::CaseInsensitive)) << sql.toStdString();
        }
    }

    // The desk's start-up asks the same with the configured login: the desk user is stopped, SYSDBA is not.
    TTestFolder folder;
    // Rewrites the properties file with a given login; ServerSchemaReady then reads the configured
    // login for that database.
    const auto configure = [&](const QString& pUser, const QString& pPassword, const QString& pRole) {
        folder.WriteLines(QStringLiteral("KivoServer.properties"),
                          {QStringLiteral("Server.Database=") + database, QStringLiteral("Server.User=") + pUser,
                           QStringLiteral("Server.Password=") + pPassword, QStringLiteral("Server.Role=") + pRole});
    };
    configure(TDeskRights::DefaultUser(), TFirebirdServer::DeskPassword(), TDeskRights::RoleName());
    // Configured as the desk user, start-up reports the schema as not ready; configured as the
    // server administrator with no role, it reports ready, since that login can bring the schema
    // up itself.
    EXPECT_FALSE(ServerSchemaReady(database));
    configure(TFirebirdServer::User(), TFirebirdServer::Password(), QString());
    EXPECT_TRUE(ServerSchemaReady(database));

    // After set-up restores the index, the desk login finds the schema up to date.
    SetUp(database);
    configure(TDeskRights::DefaultUser(), TFirebirdServer::DeskPassword(), TDeskRights::RoleName());
    EXPECT_TRUE(ServerSchemaReady(database));
    TDeskConnection desk(database, TFirebirdServer::DeskPassword());
    EXPECT_EQ(TServerSchemaUpgrade(desk.Adapter()).Readiness(), TServerSchemaUpgrade::TReadiness::UpToDate);
}

TEST_F(ServerAdminTest, CheckReportsEachProblemAndSetupRepairsWhatIsItsToRepair)
{
    struct TCase
    {
        const char* Name;
        // Each statement runs in its own transaction, in order, so later statements see what
        // earlier ones made.
        QStringList Break; // run as SYSDBA on a database just set up
        QString Reported;
        // False when the problem concerns a user or PUBLIC that setup does not own: it is reported
        // on every check but not revoked.
        bool Repaired; // a second setup-server leaves nothing for check
    };
    const std::vector<TCase> cases = {
        {"schema behind",
         {QStringLiteral("DROP INDEX IDX_VENDA_VEN_EAN")},
         QStringLiteral("falta: IDX_VENDA_VEN_EAN"),
         true},
        {"no desk role",
         {QStringLiteral("DROP ROLE KIVO_CHECKIN")},
         QStringLiteral("Não existe o papel das mesas"),
         true},
        {"role without a right",
         {QStringLiteral("REVOKE EXECUTE ON PROCEDURE KIVO_MESA_ENTRADA FROM ROLE KIVO_CHECKIN")},
         QStringLiteral("falta: executar KIVO_MESA_ENTRADA"),
         true},
        {"role with a right too many",
         {QStringLiteral("GRANT DELETE ON VENDA TO ROLE KIVO_CHECKIN")},
         QStringLiteral("O papel KIVO_CHECKIN dá direitos além dos que uma mesa precisa: apagar de VENDA"),
         true},
        {"role with the table rights desks had before",
         {QStringLiteral("GRANT SELECT ON VENDA TO ROLE KIVO_CHECKIN"),
          QStringLiteral("GRANT UPDATE (VEN_CHECKIN) ON VENDA TO ROLE KIVO_CHECKIN"),
          QStringLiteral("GRANT USAGE ON SEQUENCE SEQ_CKL_ID TO ROLE KIVO_CHECKIN")},
         QStringLiteral("usar SEQ_CKL_ID; ler VENDA; alterar VENDA.VEN_CHECKIN"),
         true},
        {"role that may pass a right on",
         {QStringLiteral("GRANT EXECUTE ON PROCEDURE KIVO_MESA_VENDA TO ROLE KIVO_CHECKIN WITH GRANT OPTION")},
         QStringLiteral("executar KIVO_MESA_VENDA (podendo repassá-lo)"),
         true},
        {"desk user with a right of its own",
         {QStringLiteral("GRANT UPDATE (VEN_VALOR) ON VENDA TO USER KIVO_CAIXA")},
         QStringLiteral("O usuário das mesas KIVO_CAIXA tem direitos além dos que uma mesa precisa: alterar "
                        "VENDA.VEN_VALOR"),
         true},
        {"desk user in another role",
         {QStringLiteral("GRANT RDB$ADMIN TO USER KIVO_CAIXA")},
         QStringLiteral("usar o papel RDB$ADMIN"),
         true},
        {"desk user is a server administrator",
         {QStringLiteral("ALTER USER KIVO_CAIXA GRANT ADMIN ROLE")},
         QStringLiteral("KIVO_CAIXA é administrador do servidor"),
         true},
        {"desk user is missing",
         {QStringLiteral("DROP USER KIVO_CAIXA")},
         QStringLiteral("Não existe o usuário"),
         true},
        {"another user with the desk role and more",
         {QStringLiteral("CREATE OR ALTER USER KIVO_CAIXA2 PASSWORD 'outra-mesa'"),
          QStringLiteral("GRANT KIVO_CHECKIN TO USER KIVO_CAIXA2"),
          QStringLiteral("GRANT DELETE ON VENDA TO USER KIVO_CAIXA2")},
         QStringLiteral("KIVO_CAIXA2 tem direitos além"),
         false},
        {"a desk's user without the role, with a right of its own",
         {QStringLiteral("CREATE OR ALTER USER KIVO_CAIXA_09 PASSWORD 'mesa-nove'"),
          QStringLiteral("GRANT SELECT ON CHECKIN_LEITURA TO USER KIVO_CAIXA_09")},
         QStringLiteral("KIVO_CAIXA_09 tem direitos além dos que uma mesa precisa: ler CHECKIN_LEITURA"),
         false},
        {"everyone may change the sales",
         {QStringLiteral("GRANT UPDATE ON VENDA TO PUBLIC")},
         QStringLiteral("Todos os usuários (PUBLIC), e portanto as mesas, podem: alterar VENDA"),
         false},
        {"LINGER off", {QStringLiteral("ALTER DATABASE DROP LINGER")}, QStringLiteral("LINGER está desligado"), true},
    };
    // Declared outside the loop so the users made by some cases can be dropped at the end through
    // the last database; users belong to the server, so any of its databases serves.
    QString database;
    for (const TCase& checkCase : cases) {
        SCOPED_TRACE(checkCase.Name);
        database = NewDatabase();
        // Each case starts from a database just set up, so its problem is the only one there.
        SetUp(database);
        {
            TTestConnection admin(database);
            for (const QString& sql : checkCase.Break) {
                admin.Adapter().ExecuteInTransaction({sql});
            }
        }
        const QStringList problems = Problems(database);
        EXPECT_TRUE(Joined(problems).contains(checkCase.Reported)) << Joined(problems).toStdString();

        // The repair run uses the known desk password, so a dropped desk user comes back with it.
        const TServerSetupReport repair = SetUp(database);
        if (checkCase.Repaired) {
            EXPECT_EQ(Problems(database), QStringList());
            EXPECT_TRUE(repair.Warnings.isEmpty()) << Joined(repair.Warnings).toStdString();
        } else {
            // What is not the desk's own is reported, not taken away.
            EXPECT_TRUE(Joined(Problems(database)).contains(checkCase.Reported));
        }
    }
    // Leave the server's users as the other tests expect them.
    DropUsers(database, {QStringLiteral("KIVO_CAIXA2"), QStringLiteral("KIVO_CAIXA_09")});
}

// setup-server makes the supervisor role with exactly a supervisor's rights; check says what differs, and a second
// setup-server puts right what is the role's own.
TEST_F(ServerAdminTest, TheSupervisorRoleHoldsExactlyASupervisorsRightsAndCheckSaysWhatDiffers)
{
    struct TCase
    {
        const char* Name;
        QStringList Break; // run as SYSDBA on a database just set up
        QString Reported;
        bool Repaired;
    };
    const std::vector<TCase> cases = {
        {"no supervisor role",
         {QStringLiteral("DROP ROLE KIVO_SUPERVISOR")},
         QStringLiteral("Não existe o papel dos supervisores KIVO_SUPERVISOR"),
         true},
        {"role without a right",
         {QStringLiteral("REVOKE UPDATE (VEN_QTDE_LIDA) ON VENDA FROM ROLE KIVO_SUPERVISOR")},
         QStringLiteral("um supervisor precisa (falta: alterar VENDA.VEN_QTDE_LIDA)"),
         true},
        {"role with a right too many",
         {QStringLiteral("GRANT DELETE ON CHECKIN_LEITURA TO ROLE KIVO_SUPERVISOR")},
         QStringLiteral("O papel KIVO_SUPERVISOR dá direitos além dos que um supervisor precisa: apagar de "
                        "CHECKIN_LEITURA"),
         true},
        {"role that may pass a right on",
         {QStringLiteral("GRANT SELECT ON INGRESSO TO ROLE KIVO_SUPERVISOR WITH GRANT OPTION")},
         QStringLiteral("ler INGRESSO (podendo repassá-lo)"),
         true},
        {"a desk user that is a supervisor too",
         {QStringLiteral("CREATE OR ALTER USER KIVO_CAIXA3 PASSWORD 'outra-mesa'"),
          QStringLiteral("GRANT KIVO_CHECKIN TO USER KIVO_CAIXA3"),
          QStringLiteral("GRANT KIVO_SUPERVISOR TO USER KIVO_CAIXA3")},
         QStringLiteral("O usuário KIVO_CAIXA3 tem o papel das mesas e o dos supervisores"),
         false},
    };
    QString database;
    for (const TCase& checkCase : cases) {
        SCOPED_TRACE(checkCase.Name);
        database = NewDatabase();
        SetUp(database);
        {
            TTestConnection admin(database);
            // Before breaking it, the fresh role holds exactly a supervisor's rights, none
            // missing, extra or passed on.
            const TRightsComparison role = CompareRights(
                ReadGrants(admin.Adapter(), TSupervisorRights::RoleName(), true), TSupervisorRights::Needed());
            EXPECT_TRUE(role.Missing.empty() && role.Extra.empty() && role.PassedOn.empty());
            for (const QString& sql : checkCase.Break) {
                admin.Adapter().ExecuteInTransaction({sql});
            }
        }
        const QStringList problems = Problems(database);
        EXPECT_TRUE(Joined(problems).contains(checkCase.Reported)) << Joined(problems).toStdString();

        const TServerSetupReport repair = SetUp(database);
        if (checkCase.Repaired) {
            EXPECT_EQ(Problems(database), QStringList());
            EXPECT_TRUE(repair.Warnings.isEmpty()) << Joined(repair.Warnings).toStdString();
        } else {
            EXPECT_TRUE(Joined(Problems(database)).contains(checkCase.Reported));
        }
    }
    // The user made by the last case is dropped here, since users outlive the database.
    TTestConnection admin(database);
    admin.Adapter().ExecuteInTransaction({QStringLiteral("DROP USER KIVO_CAIXA3")});
}

// A supervisor added by kivo-admin logs in with the supervisor role and may search, admit by hand and undo, with its
// own name in the journal, and nothing else; once removed it cannot log in. What cannot be a supervisor is refused
// before anything changes.
TEST_F(ServerAdminTest, ASupervisorIsAddedDoesASupervisorsWorkAndNothingElseAndIsRemoved)
{
    const QString database = NewDatabase();
    {
        TTestConnection admin(database);
        try {
            // Adding a supervisor before set-up fails because the role does not exist, and no user
            // is left behind.
            TSupervisorUsers(admin.Adapter()).Add(QStringLiteral("ana"), QString());
            ADD_FAILURE() << "no supervisor before the role exists";
        } catch (const EServerAdminException& error) {
            EXPECT_TRUE(error.Message().contains(QStringLiteral("rode kivo-admin setup-server antes")));
        }
        EXPECT_FALSE(TServerState(admin.Adapter()).UserExists(QStringLiteral("ANA")));
    }
    SetUp(database);
    {
        TTestConnection admin(database);
        InsertSale(admin, 1, QStringLiteral("7891"), 1);
        // A second login holding the desk role, so Add must refuse its name as a desk's user even
        // though it is not the default desk user.
        admin.Adapter().ExecuteInTransaction({QStringLiteral("CREATE OR ALTER USER KIVO_PORTARIA2 PASSWORD 'mesa-2'"),
                                              QStringLiteral("GRANT KIVO_CHECKIN TO USER KIVO_PORTARIA2")});
    }

    struct TRefusal
    {
        const char* Name;
        QString User;
        QString Password;
        QString Said;
    };
    // Each refusal covers a name that is not a plain identifier, a reserved user, a login holding
    // the desk role, or a password outside 8 to 64 characters or containing a blank.
    const std::vector<TRefusal> refusals = {
        {"not a plain name", QStringLiteral("ana; DROP TABLE VENDA"), QString(),
         QStringLiteral("Nome inválido para o supervisor")},
        {"the administrator", QStringLiteral("sysdba"), QString(), QStringLiteral("não pode se chamar SYSDBA")},
        {"the desk user", QStringLiteral("kivo_caixa"), QString(), QStringLiteral("não pode se chamar KIVO_CAIXA")},
        {"another desk's user", QStringLiteral("kivo_portaria2"), QString(),
         QStringLiteral("KIVO_PORTARIA2 é um usuário das mesas")},
        {"a short password", QStringLiteral("ana"), QStringLiteral("curta"), QStringLiteral("de 8 a 64 caracteres")},
        {"a password with a blank", QStringLiteral("ana"), QStringLiteral("senha com espaco"),
         QStringLiteral("de 8 a 64 caracteres")},
    };
    {
        TTestConnection admin(database);
        for (const TRefusal& refusal : refusals) {
            SCOPED_TRACE(refusal.Name);
            try {
                TSupervisorUsers(admin.Adapter()).Add(refusal.User, refusal.Password);
                ADD_FAILURE() << "accepted";
            } catch (const EServerAdminException& error) {
                EXPECT_TRUE(error.Message().contains(refusal.Said)) << error.Message().toStdString();
            }
        }
        // After all refusals no user was made and the supervisor role has no members, so each
        // check came before any change.
        EXPECT_FALSE(TServerState(admin.Adapter()).UserExists(QStringLiteral("ANA")));
        EXPECT_EQ(TServerState(admin.Adapter()).RoleMembers(TSupervisorRights::RoleName()), QStringList());
    }

    TSupervisorUserReport added;
    {
        TTestConnection admin(database);
        // With no password given, Add generates one of 24 characters and returns the name
        // upper-cased; the report holds two change lines.
        added = TSupervisorUsers(admin.Adapter()).Add(QStringLiteral("ana"), QString());
        EXPECT_EQ(added.User, QStringLiteral("ANA"));
        EXPECT_EQ(added.Password.size(), 24);
        EXPECT_EQ(added.Changes.size(), 2) << Joined(added.Changes).toStdString();
        // Again: nothing changes and no password is made.
        const TSupervisorUserReport again = TSupervisorUsers(admin.Adapter()).Add(QStringLiteral("ANA"), QString());
        EXPECT_TRUE(again.Changes.isEmpty()) << Joined(again.Changes).toStdString();
        EXPECT_TRUE(again.Password.isEmpty());
    }
    EXPECT_EQ(Problems(database), QStringList());

    // A fixed clock gives the admission and undo a known time.
    TClock::SetFixed(QDateTime(QDate(2026, 12, 12), QTime(21, 0, 0)));
    {
        TLoginConnection supervisor(database, QStringLiteral("ana"), added.Password, TSupervisorRights::RoleName());
        // The login took the supervisor role.
        EXPECT_EQ(supervisor.Value(QStringLiteral("Select CURRENT_ROLE From RDB$DATABASE")).toString().trimmed(),
                  TSupervisorRights::RoleName());
        // The journal is opened with "Portaria 1" as desk and ANA as user; the admission and the
        // undo below must both record ANA.
        const TCheckinSupervisor tools(TCheckinJournal(QStringLiteral("Portaria 1"), QStringLiteral("ANA")), 0);
        const TSaleSearchResult found =
            tools.Search(TSaleSearchKind::SaleNumber, QStringLiteral("1"), supervisor.Adapter());
        ASSERT_EQ(found.Hits.size(), 1u);
        tools.Admit(1, QStringLiteral("etiqueta rasgada"), supervisor.Adapter());
        const std::optional<TJournalRow> admission = tools.LastAdmission(supervisor.Adapter());
        ASSERT_TRUE(admission.has_value());
        EXPECT_EQ(admission->Usuario, QStringLiteral("ANA"));
        EXPECT_EQ(tools.Undo(admission->Id, QStringLiteral("engano"), supervisor.Adapter()).Usuario,
                  QStringLiteral("ANA"));

        // Each statement lies outside a supervisor's rights; every one must fail for this login.
        const QString refused[] = {
            QStringLiteral("Delete From VENDA"),
            QStringLiteral("Update VENDA Set VEN_VALOR = 0"),
            QStringLiteral("Update VENDA Set VEN_EAN = '1'"),
            QStringLiteral("Update CHECKIN_LEITURA Set CKL_RESULTADO = 2"),
            QStringLiteral("Delete From CHECKIN_LEITURA"),
            // Events are read (a list names one), never changed.
            QStringLiteral("Update EVENTO Set EVE_NOME = 'X'"),
            QStringLiteral("Select Count(*) From ORGANIZADOR"),
            QStringLiteral("Create Table INTRUSA (A Integer)"),
            QStringLiteral("Grant Delete On VENDA To User ANA"),
            QStringLiteral("Create User INTRUSO Password 'intruso1'"),
        };
        for (const QString& sql : refused) {
            SCOPED_TRACE(sql.toStdString());
            EXPECT_THROW(supervisor.Adapter().Statement().Build(sql).AsIterator(), EDatabaseError);
        }
    }
    TClock::Reset();
    {
        TTestConnection admin(database);
        // Two journal rows by ANA, with the codes the desk cases above name as a manual admission
        // and an undo, and still one sale: the refused delete removed nothing.
        EXPECT_EQ(admin
                      .Value(QStringLiteral("Select Count(*) From CHECKIN_LEITURA Where CKL_USUARIO = 'ANA' And "
                                            "CKL_RESULTADO In (4, 5)"))
                      .toInt(),
                  2);
        EXPECT_EQ(admin.Value(QStringLiteral("Select Count(*) From VENDA")).toInt(), 1);

        // Removal deletes ANA from the server, and its change line says so.
        const TSupervisorUserReport removed = TSupervisorUsers(admin.Adapter()).Remove(QStringLiteral("ana"));
        EXPECT_TRUE(Joined(removed.Changes).contains(QStringLiteral("Usuário ANA apagado do servidor")));
        EXPECT_FALSE(TServerState(admin.Adapter()).UserExists(QStringLiteral("ANA")));
        // Only a supervisor is removed: a desk user is not, nor one already gone.
        for (const char* user : {"ana", "kivo_portaria2"}) {
            SCOPED_TRACE(user);
            // Removing ANA again fails since the user is gone, and removing a desk's user fails
            // because it is not a supervisor; the desk user survives.
            EXPECT_THROW(TSupervisorUsers(admin.Adapter()).Remove(QString::fromLatin1(user)), EServerAdminException);
        }
        EXPECT_TRUE(TServerState(admin.Adapter()).UserExists(QStringLiteral("KIVO_PORTARIA2")));
        admin.Adapter().ExecuteInTransaction({QStringLiteral("DROP USER KIVO_PORTARIA2")});
    }
    TLoginConnection gone(database, QStringLiteral("ana"), added.Password, TSupervisorRights::RoleName());
    // The removed supervisor's password no longer logs in.
    EXPECT_THROW(gone.Adapter().Connect(), EDatabaseError);
}

TEST_F(ServerAdminTest, CheckAndSetupSayWhenForcedWritesAreOff)
{
    const QString database = NewDatabase();
    SetUp(database, [] {
        TServerSetupOptions options = WithPassword();
        options.LingerSeconds = 0; // the database must close to take the new write mode
        return options;
    }());
    // Forced writes are turned off with the administrator's login; the database has no linger, so
    // it closes after set-up and takes the new mode.
    SetForcedWrites(database, TFirebirdServer::User(), TFirebirdServer::Password(), false);
    EXPECT_TRUE(
        Joined(Problems(database)).contains(QStringLiteral("gravações forçadas (forced writes) estão desligadas")));
    // A later set-up run reports forced writes off as a warning.
    const TServerSetupReport report = SetUp(database);
    EXPECT_TRUE(Joined(report.Warnings).contains(QStringLiteral("forced writes")))
        << Joined(report.Warnings).toStdString();
}

TEST_F(ServerAdminTest, TheDeadDeskSettingIsReadFromTheServersOwnConfiguration)
{
    const QString database = NewDatabase();
    TTestConnection connection(database);
    // The test server runs on this machine, so its own files can be read from here.
    EXPECT_TRUE(ServerOnThisMachine(connection.Adapter(), database));
    // The server names its own folder, not the one the client library of this process uses.
    EXPECT_EQ(QDir(ServerRootFolder(database, TFirebirdServer::User(), TFirebirdServer::Password())).canonicalPath(),
              QDir(FServer->RootFolder()).canonicalPath());
    // The setting is found through the server's own root folder and its firebird.conf; the
    // packaged file leaves DummyPacketInterval unset.
    const TDeadDeskSetting setting =
        FindDeadDeskSetting(connection.Adapter(), database, TFirebirdServer::User(), TFirebirdServer::Password());
    EXPECT_TRUE(setting.Known) << setting.Reason.toStdString();
    EXPECT_EQ(QFileInfo(setting.ConfigFile).canonicalFilePath(),
              QFileInfo(QDir(FServer->RootFolder()).filePath(QStringLiteral("firebird.conf"))).canonicalFilePath());
    EXPECT_FALSE(setting.IntervalSet);

    // A file named by the administrator is read instead; one that cannot be read leaves the setting unknown.
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("firebird.conf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("DummyPacketInterval = 10\n");
    file.close();
    // Given a file name, that file is read instead, and its interval of 10 is taken.
    const TDeadDeskSetting named = FindDeadDeskSetting(connection.Adapter(), database, TFirebirdServer::User(),
                                                       TFirebirdServer::Password(), file.fileName());
    EXPECT_TRUE(named.Known && named.IntervalSet);
    EXPECT_EQ(named.Interval, 10);
    // A file that cannot be read leaves the setting unknown; unknown is not counted as a problem,
    // and the text names the file.
    const TDeadDeskSetting missing =
        FindDeadDeskSetting(connection.Adapter(), database, TFirebirdServer::User(), TFirebirdServer::Password(),
                            folder.filePath(QStringLiteral("nao-existe.conf")));
    EXPECT_FALSE(missing.Known);
    EXPECT_FALSE(missing.IsProblem());
    EXPECT_TRUE(missing.Text().contains(QStringLiteral("nao-existe.conf"))) << missing.Text().toStdString();
}

TEST(ServerAdminTextTest, DummyPacketIntervalIsReadAsTheServerReadsItsConfiguration)
{
    struct TCase
    {
        const char* Name;
        const char* Text;
        bool Set;
        int Seconds;
    };
    // Only an uncommented line whose key matches the whole name counts, in any letter case, with
    // blanks and a trailing comment ignored; the first such line wins, and a value that is not a
    // number still counts as set, with 0.
    const TCase cases[] = {
        {"as packaged, commented out", "#DummyPacketInterval = 0\n", false, 0},
        {"set", "RemoteServicePort = 3050\nDummyPacketInterval = 10\n", true, 10},
        {"any letter case, blanks and a comment after", "  dummypacketinterval=15   # segundos\r\n", true, 15},
        {"the first line counts", "DummyPacketInterval = 10\nDummyPacketInterval = 0\n", true, 10},
        {"off", "DummyPacketInterval = 0\n", true, 0},
        {"not a number", "DummyPacketInterval = dez\n", true, 0},
        {"another name that starts alike", "DummyPacketIntervalX = 10\n", false, 0},
    };
    for (const TCase& confCase : cases) {
        SCOPED_TRACE(confCase.Name);
        // Starts at -1, yet every case expects 0 when nothing is set, so the function writes 0 to
        // seconds even when it returns false.
        int seconds = -1;
        EXPECT_EQ(ReadDummyPacketInterval(QString::fromLatin1(confCase.Text), seconds), confCase.Set);
        EXPECT_EQ(seconds, confCase.Seconds);
    }
}

TEST(ServerAdminTextTest, TheDeadDeskTextSaysHowLongATicketStaysBlockedAndWhatToSet)
{
    struct TCase
    {
        const char* Name;
        const char* Conf;
        // tcp_keepalive_time, _intvl, _probes and tcp_retries2 of the server's machine
        int Kernel[4];
        bool Problem;
        QString Said;
    };
    // Each case sets the server's configuration and four kernel values, then checks whether the
    // setting counts as a problem and what its text says.
    const TCase cases[] = {
        {"as packaged",
         "#DummyPacketInterval = 0\n",
         {7200, 75, 9, 15},
         true,
         QStringLiteral("DummyPacketInterval não definido (0) em %1, isso leva cerca de 2 h 11 min. Ponha "
                        "DummyPacketInterval = 10")},
        {"set as advised",
         "DummyPacketInterval = 10\n",
         {7200, 75, 9, 15},
         false,
         QStringLiteral("DummyPacketInterval = 10 em %1: um ingresso bloqueado por uma mesa que caiu é liberado em "
                        "cerca de 16 min.")},
        {"too long",
         "DummyPacketInterval = 600\n",
         {7200, 75, 9, 15},
         true,
         QStringLiteral("isso leva cerca de 25 min. Ponha DummyPacketInterval = 10")},
        // The packet of the server's own puts the keep-alive aside: the retransmissions decide.
        {"set, with a short retransmission limit",
         "DummyPacketInterval = 10\n",
         {7200, 75, 9, 5},
         false,
         QStringLiteral("liberado em cerca de 23 s")},
        {"off, with a short keep-alive of the system",
         "DummyPacketInterval = 0\n",
         {60, 10, 3, 15},
         false,
         QStringLiteral("DummyPacketInterval desligado (0) em %1: um ingresso bloqueado por uma mesa que caiu é "
                        "liberado em cerca de 2 min.")},
    };
    for (const TCase& settingCase : cases) {
        SCOPED_TRACE(settingCase.Name);
        QTemporaryDir folder;
        const QString conf = folder.filePath(QStringLiteral("firebird.conf"));
        const QString kernel = folder.filePath(QStringLiteral("ipv4"));
        // The kernel values go in a folder of their own, one file per name, each holding a number
        // and a line break.
        QDir().mkpath(kernel);
        auto write = [](const QString& pPath, const QByteArray& pText) {
            QFile file(pPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(pText);
        };
        write(conf, settingCase.Conf);
        const char* names[] = {"tcp_keepalive_time", "tcp_keepalive_intvl", "tcp_keepalive_probes", "tcp_retries2"};
        for (int i = 0; i < 4; ++i) {
            write(QDir(kernel).filePath(QString::fromLatin1(names[i])),
                  QByteArray::number(settingCase.Kernel[i]) + '\n');
        }
        // true reads the kernel files in the given folder as this machine's values.
        const TDeadDeskSetting setting = TDeadDeskSetting::Read(conf, true, kernel);
        EXPECT_EQ(setting.IsProblem(), settingCase.Problem) << setting.ReleaseSeconds();
        const QString said =
            settingCase.Said.contains(QLatin1String("%1")) ? settingCase.Said.arg(conf) : settingCase.Said;
        EXPECT_TRUE(setting.Text().contains(said)) << setting.Text().toStdString();
        // Another machine's kernel is not this one's: its defaults are assumed.
        EXPECT_EQ(TDeadDeskSetting::Read(conf, false, kernel).Retries2, 15);
    }
}

TEST(ServerAdminTextTest, ServerDatabaseTextsAreToldFromFilePaths)
{
    struct TCase
    {
        QString Text;
        bool Server;
        QString Host;
        int Port;
    };
    // A host before a colon makes a server text. With no port, 3050 is assumed; a named service
    // such as gds_db gives 0; an IPv6 host sits in brackets. A URL form counts as a server but
    // yields no address, and a drive letter alone, a bare file or a host with no path is a file.
    const TCase cases[] = {
        {QStringLiteral("192.168.0.10:/var/lib/firebird/3.0/data/evento.fdb"), true, QStringLiteral("192.168.0.10"),
         3050},
        {QStringLiteral("127.0.0.1/3051:/tmp/kivo/evento.fdb"), true, QStringLiteral("127.0.0.1"), 3051},
        {QStringLiteral("servidor/gds_db:evento"), true, QStringLiteral("servidor"), 0},
        {QStringLiteral("servidor:C:\\Kivo\\evento.fdb"), true, QStringLiteral("servidor"), 3050},
        {QStringLiteral("[::1]/3052:/dados/evento.fdb"), true, QStringLiteral("::1"), 3052},
        {QStringLiteral("inet://servidor:3050//dados/evento.fdb"), true, QString(), -1},
        {QStringLiteral("/var/lib/firebird/3.0/data/evento.fdb"), false, QString(), -1},
        {QStringLiteral("C:\\Kivo\\evento.fdb"), false, QString(), -1},
        {QStringLiteral("evento.fdb"), false, QString(), -1},
        {QStringLiteral("servidor:"), false, QString(), -1},
    };
    for (const TCase& textCase : cases) {
        SCOPED_TRACE(textCase.Text.toStdString());
        EXPECT_EQ(IsServerDatabaseText(textCase.Text), textCase.Server);
        QString host;
        // port starts at -1, and the host and port are compared only when ServerAddress succeeds.
        int port = -1;
        const bool address = ServerAddress(textCase.Text, host, port);
        // A case with an empty expected host must get no address.
        EXPECT_EQ(address, !textCase.Host.isEmpty());
        if (address) {
            EXPECT_EQ(host, textCase.Host);
            EXPECT_EQ(port, textCase.Port);
        }
    }
}

TEST(ServerAdminTextTest, SetupRefusesOptionsItCannotUseBeforeTouchingAnything)
{
    struct TCase
    {
        const char* Name;
        std::function<void(TServerSetupOptions&)> Change;
    };
    // LINGER must lie between 0 and 86400 seconds. The desk user must be a plain name that is
    // neither SYSDBA nor the role's name, and the desk password must not be too short or contain a
    // blank or a line break.
    const TCase cases[] = {
        {"negative LINGER", [](TServerSetupOptions& o) { o.LingerSeconds = -1; }},
        {"LINGER beyond a day", [](TServerSetupOptions& o) { o.LingerSeconds = 86401; }},
        {"desk user with a quote", [](TServerSetupOptions& o) { o.DeskUser = QStringLiteral("CAIXA'; DROP"); }},
        {"desk user with a blank", [](TServerSetupOptions& o) { o.DeskUser = QStringLiteral("CAIXA 1"); }},
        {"desk user SYSDBA", [](TServerSetupOptions& o) { o.DeskUser = QStringLiteral("sysdba"); }},
        {"desk user named as the role", [](TServerSetupOptions& o) { o.DeskUser = TDeskRights::RoleName(); }},
        {"short desk password", [](TServerSetupOptions& o) { o.DeskPassword = QStringLiteral("curta"); }},
        {"desk password with a blank",
         [](TServerSetupOptions& o) { o.DeskPassword = QStringLiteral("senha com espaço"); }},
        {"desk password with a line break",
         [](TServerSetupOptions& o) { o.DeskPassword = QStringLiteral("senha\nlonga"); }},
    };
    for (const TCase& optionsCase : cases) {
        SCOPED_TRACE(optionsCase.Name);
        TServerSetupOptions options;
        optionsCase.Change(options);
        EXPECT_THROW(TServerSetup::Validate(options), EServerAdminException);
    }
    // Default options pass, so an empty password and an empty user are accepted.
    EXPECT_NO_THROW(TServerSetup::Validate(TServerSetupOptions()));

    // A plain identifier starts with a letter and may go on with letters, digits, $ or _.
    for (const char* name : {"KIVO_CAIXA", "a", "Caixa$2"}) {
        EXPECT_TRUE(sqltext::IsPlainIdentifier(QString::fromLatin1(name))) << name;
    }
    // Refused: empty, a leading digit or underscore, punctuation, and 33 characters, which is too
    // long.
    for (const char* name : {"", "1CAIXA", "_X", "A-B", "A;B", "A=B", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}) {
        EXPECT_FALSE(sqltext::IsPlainIdentifier(QString::fromLatin1(name))) << name;
    }
    // A role that is not a plain name never reaches the driver's option text.
    TSqlConnection connection;
    connection.SetParam(QStringLiteral("Database"), QStringLiteral("/nao/existe.fdb"));
    connection.SetParam(QStringLiteral("Role"), QStringLiteral("KIVO;ISC_DPB_LC_CTYPE=NONE"));
    EXPECT_THROW(connection.Open(), EConnectionAdapterException);
}

TEST(ServerAdminTextTest, DesksAreNumberedOrNamedAndAnythingElseIsRefusedSayingWhy)
{
    struct TValid
    {
        const char* Desks;
        QStringList Users;
    };
    // A number n makes n users, numbered with two digits; a list of names is trimmed, upper-cased
    // and prefixed. "01,02" gives the same users as "2".
    const TValid valid[] = {
        {"3", {QStringLiteral("KIVO_CAIXA_01"), QStringLiteral("KIVO_CAIXA_02"), QStringLiteral("KIVO_CAIXA_03")}},
        {" portaria_1 , VIP2 ", {QStringLiteral("KIVO_CAIXA_PORTARIA_1"), QStringLiteral("KIVO_CAIXA_VIP2")}},
        {"01,02", {QStringLiteral("KIVO_CAIXA_01"), QStringLiteral("KIVO_CAIXA_02")}},
    };
    for (const TValid& desks : valid) {
        SCOPED_TRACE(desks.Desks);
        EXPECT_EQ(TServerSetup::DeskUsersFor(QString::fromUtf8(desks.Desks)), desks.Users);
    }
    EXPECT_EQ(TServerSetup::DeskUsersFor(QStringLiteral("99")).last(), QStringLiteral("KIVO_CAIXA_99"));

    struct TInvalid
    {
        const char* Desks;
        QString Said;
    };
    // The count must lie between 1 and 99. Names must be plain ASCII identifiers of up to 20
    // characters with no empty entries, and they may not repeat in any letter case; each message
    // says which rule failed.
    const TInvalid invalid[] = {
        {"0", QStringLiteral("--desks vai de 1 a 99 mesas.")},
        {"100", QStringLiteral("--desks vai de 1 a 99 mesas.")},
        {"", QStringLiteral("Informe em --desks o número de mesas")},
        {"PORTARIA 1", QStringLiteral("Nome de mesa inválido em --desks: \"PORTARIA 1\"")},
        {"PORTÃO", QStringLiteral("Nome de mesa inválido em --desks: \"PORTÃO\"")},
        {"A;DROP USER SYSDBA", QStringLiteral("Nome de mesa inválido")},
        {"A,,B", QStringLiteral("Nome de mesa inválido em --desks: \"\"")},
        {"-3", QStringLiteral("Nome de mesa inválido")},
        {"VIP,vip", QStringLiteral("A mesa vip aparece duas vezes em --desks.")},
        {"ABCDEFGHIJKLMNOPQRSTU", QStringLiteral("até 20 caracteres")},
    };
    for (const TInvalid& desks : invalid) {
        SCOPED_TRACE(desks.Desks);
        try {
            TServerSetup::DeskUsersFor(QString::fromUtf8(desks.Desks));
            ADD_FAILURE() << "accepted";
        } catch (const EServerAdminException& error) {
            EXPECT_TRUE(error.Message().contains(desks.Said)) << error.Message().toStdString();
        }
    }
    // One password for several desks would make them one desk again.
    TServerSetupOptions shared;
    // With two desks, one given password is refused, while no password lets each desk get its own
    // generated one.
    shared.DeskUsers = TServerSetup::DeskUsersFor(QStringLiteral("2"));
    shared.DeskPassword = QStringLiteral("a-password-9");
    EXPECT_THROW(TServerSetup::Validate(shared), EServerAdminException);
    shared.DeskPassword.clear();
    EXPECT_NO_THROW(TServerSetup::Validate(shared));
}

TEST(ServerAdminTextTest, GeneratedDeskPasswordsAreLongAndUnlike)
{
    const QString first = GenerateDeskPassword();
    const QString second = GenerateDeskPassword();
    EXPECT_EQ(first.size(), 24);
    EXPECT_NE(first, second);
    // Both passwords hold only ASCII letters and digits, with none of the characters easily
    // mistaken for one another.
    for (const QChar c : first + second) {
        EXPECT_TRUE(c.isLetterOrNumber() && c.unicode() < 0x80) << c.toLatin1();
        EXPECT_FALSE(QStringLiteral("0O1lI").contains(c)) << "easy to mistake when copied: " << c.toLatin1();
    }
    // A generated password passes the same checks as one typed by the administrator.
    EXPECT_NO_THROW(TServerSetup::Validate([&] {
        TServerSetupOptions options;
        options.DeskPassword = first;
        return options;
    }()));
}

} // namespace

// Indexes an older version made and no query needs slow writes a little and harm nothing: a desk user goes on
// scanning and changes nothing; the set-up removes them.
TEST_F(ServerAdminTest, ADeskUserWorksOnBesideSpareJournalIndexesThatTheSetupRemoves)
{
    const QString database = NewDatabase();
    SetUp(database);
    {
        TTestConnection admin(database);
        // An index that the schema does not need, added on a database already set up.
        admin.Adapter().ExecuteInTransaction(
            {QStringLiteral("CREATE INDEX IDX_CKL_TOKEN ON CHECKIN_LEITURA (CKL_TOKEN)")});
    }
    {
        TDeskConnection desk(database, TFirebirdServer::DeskPassword());
        QStringList sent;
        desk.Adapter().SetObserver([&sent](const QString& pSql) { sent << pSql; });
        TServerSchemaUpgrade upgrade(desk.Adapter());
        // The extra index does not make the schema behind: the desk user finds it up to date, and
        // Run goes through without error, sending only reads.
        EXPECT_EQ(upgrade.Readiness(), TServerSchemaUpgrade::TReadiness::UpToDate);
        EXPECT_NO_THROW(upgrade.Run());
        for (const QString& sql : sent) {
            EXPECT_TRUE(sql.startsWith(QStringLiteral("Select"), Qt::CaseInsensitive)) << sql.toStdString();
        }
        // The upgrade still lists the index as spare, though a desk login does not remove it.
        EXPECT_EQ(upgrade.SpareIndexes(), QStringList{QStringLiteral("IDX_CKL_TOKEN")});
    }
    // A spare index is not reported as a problem.
    EXPECT_EQ(Problems(database), QStringList());

    // Set-up drops the spare index, names it among its changes, and leaves none behind.
    const TServerSetupReport report = SetUp(database);
    EXPECT_TRUE(Joined(report.Changes).contains(QStringLiteral("IDX_CKL_TOKEN")))
        << Joined(report.Changes).toStdString();
    EXPECT_TRUE(report.Warnings.isEmpty()) << Joined(report.Warnings).toStdString();
    TTestConnection admin(database);
    EXPECT_TRUE(TServerSchemaUpgrade(admin.Adapter()).SpareIndexes().isEmpty());
}
