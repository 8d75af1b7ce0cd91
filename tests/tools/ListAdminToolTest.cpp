// kivo-admin's list commands on a local database file: what they print, their exit codes, and that a bad
// command line changes nothing.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "checkin/lists/Kivo.Checkin.ListStore.h"
#include "database/Kivo.Server.Database.Upgrade.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// Outcome of one kivo-admin run: its exit code, or -1 when the process did not end normally, plus
// its full standard output and standard error.
struct TRun
{
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// Starts kivo-admin with pArguments, gives it no input, and waits up to 120 s for it to end. A
// timeout records a failure, but the run's output is still read.
TRun RunAdmin(const QStringList& pArguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // ISC_USER and ISC_PASSWORD are the Firebird client's credential variables. Removing them lets
    // the tests see how the tool behaves without credentials inherited from the runner's
    // environment.
    environment.remove(QStringLiteral("ISC_USER"));
    environment.remove(QStringLiteral("ISC_PASSWORD"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KIVO_BIN_DIR "/kivo-admin"), pArguments);
    EXPECT_TRUE(process.waitForStarted(10000));
    // Closing the input means that a tool reading standard input sees its end, instead of waiting
    // until the timeout.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(120000)) << "kivo-admin did not end";
    TRun run;
    // After a crash exitCode carries no meaning, so it is reported as -1, which no case expects.
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    run.Err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Splits output into lines and drops empty pieces, so blank lines and the final newline do not
// count.
QStringList Lines(const QString& pText)
{
    return pText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Each test gets a fresh folder and a database with the current schema. Event 1 comes with the
// base database, and event 2 is added by hand.
class ListAdminToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FDatabase = CreateBaseDatabase(FFolder.Path());
        TTestConnection connection(FDatabase);
        // The schema upgrade adds the list tables; without it the tool answers as in the last test
        // of this file.
        TServerSchemaUpgrade(connection.Adapter()).Run();
        // Event 2 exists so that the name-clash case can pass an existing event and fail only on
        // the name.
        connection.Exec(QStringLiteral("INSERT INTO EVENTO (EVE_ID, EVE_ORG_ID, EVE_NOME, EVE_DATA) VALUES (2, 1, "
                                       "'Feira de Janeiro', '2027-01-12 18:00:00')"));
    }

    // The lists as the database has them; the tool's own process has ended, so the file is free.
    std::vector<TCheckinList> Lists()
    {
        TTestConnection connection(FDatabase);
        return TCheckinListStore(connection.Adapter()).All();
    }

    // Appends the --database option, pointing at this test's file, after the given command words.
    QStringList Args(const QStringList& pHead) const
    {
        return pHead + QStringList{QStringLiteral("--database"), FDatabase};
    }

    // FFolder holds the file that FDatabase names, and it is declared first so it is built before
    // SetUp uses its path.
    TTestFolder FFolder;
    QString FDatabase;
};

TEST_F(ListAdminToolTest, AddShowDisableAndEnableAList)
{
    // --types 1,2 admits two types, --attention gives type 2 a text, and --reentry allows reentry.
    // Dates are written day/month/year with hours and minutes.
    const TRun add = RunAdmin(
        Args({QStringLiteral("list"), QStringLiteral("add"), QStringLiteral("Portaria Principal"),
              QStringLiteral("--event"), QStringLiteral("1"), QStringLiteral("--from"),
              QStringLiteral("12/12/2026 17:00"), QStringLiteral("--until"), QStringLiteral("12/12/2026 22:00"),
              QStringLiteral("--types"), QStringLiteral("1,2"), QStringLiteral("--attention"),
              QStringLiteral("2=CONFERIR DOCUMENTO — MEIA-ENTRADA"), QStringLiteral("--reentry")}));
    ASSERT_EQ(add.ExitCode, 0) << add.Err.toStdString();
    // No --types: every type of the event, with a text for one of them.
    const TRun second = RunAdmin(
        Args({QStringLiteral("list"), QStringLiteral("add"), QStringLiteral("Portão 2"), QStringLiteral("--event"),
              QStringLiteral("1"), QStringLiteral("--until"), QStringLiteral("13/12/2026 02:00"),
              QStringLiteral("--attention"), QStringLiteral("4=PULSEIRA CAMAROTE")}));
    ASSERT_EQ(second.ExitCode, 0) << second.Err.toStdString();

    // The checks below rely on All() returning the lists in the order they were added.
    const std::vector<TCheckinList> lists = Lists();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].De, QDateTime(QDate(2026, 12, 12), QTime(17, 0)));
    // Types named in --types are stored with the flag true. The list made without --types stores
    // only type 4, with the flag false and its text, and show calls its admitted types all of the
    // event's.
    EXPECT_EQ(lists[0].Types,
              (std::vector<TCheckinListType>{{1, true, QString()},
                                             {2, true, QStringLiteral("CONFERIR DOCUMENTO — MEIA-ENTRADA")}}));
    EXPECT_EQ(lists[1].Types, (std::vector<TCheckinListType>{{4, false, QStringLiteral("PULSEIRA CAMAROTE")}}));

    // The command line names a list by its name, not by its id.
    const TRun disable =
        RunAdmin(Args({QStringLiteral("list"), QStringLiteral("disable"), QStringLiteral("Portão 2")}));
    ASSERT_EQ(disable.ExitCode, 0) << disable.Err.toStdString();
    const TRun show = RunAdmin(Args({QStringLiteral("list"), QStringLiteral("show")}));
    ASSERT_EQ(show.ExitCode, 0) << show.Err.toStdString();
    // The ids are read back from the database, since show prints them but the test never fixes
    // them.
    const QString first = QString::number(lists[0].Id);
    const QString other = QString::number(lists[1].Id);
    // Show prints each list as a block: a heading with id and name, the event with its name, the
    // window, reentry, the active flag and the admitted types with any attention text. A window
    // without a start prints only its end.
    EXPECT_EQ(Lines(show.Out),
              (QStringList{QStringLiteral("Lista %1: Portaria Principal").arg(first),
                           QStringLiteral("  Evento: 1 (Feira de Demonstração)"),
                           QStringLiteral("  Janela: 12/12/2026 17:00 até 12/12/2026 22:00"),
                           QStringLiteral("  Reentrada: sim"), QStringLiteral("  Ativa: sim"),
                           QStringLiteral("  Tipos admitidos:"), QStringLiteral("    1 Pista Inteira"),
                           QStringLiteral("    2 Pista Meia-entrada — atenção: CONFERIR DOCUMENTO — "
                                          "MEIA-ENTRADA"),
                           QStringLiteral("Lista %1: Portão 2").arg(other),
                           QStringLiteral("  Evento: 1 (Feira de Demonstração)"),
                           QStringLiteral("  Janela: até 13/12/2026 02:00"), QStringLiteral("  Reentrada: não"),
                           QStringLiteral("  Ativa: não"), QStringLiteral("  Tipos admitidos: todos os do evento"),
                           QStringLiteral("    4 Passaporte 3 dias Camarote — atenção: PULSEIRA "
                                          "CAMAROTE")}))
        << show.Out.toStdString();

    // Enabling the disabled list turns Ativa back to true.
    const TRun enable = RunAdmin(Args({QStringLiteral("list"), QStringLiteral("enable"), QStringLiteral("Portão 2")}));
    ASSERT_EQ(enable.ExitCode, 0) << enable.Err.toStdString();
    EXPECT_TRUE(Lists()[1].Ativa);
}

TEST_F(ListAdminToolTest, ABadCommandLineIsToldAndChangesNothing)
{
    // A list named Camarote is made first, so that a later case can clash with its name.
    const TRun made = RunAdmin(
        Args({QStringLiteral("list"), QStringLiteral("add"), QStringLiteral("Camarote"), QStringLiteral("--event"),
              QStringLiteral("1"), QStringLiteral("--types"), QStringLiteral("4")}));
    ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();
    // The show output before the bad runs, kept for the comparison at the end of the test.
    const QString before = RunAdmin(Args({QStringLiteral("list"), QStringLiteral("show")})).Out;

    // The start of an add command with a database but no event; the cases extend it with one bad
    // piece each.
    const QStringList add = {QStringLiteral("list"), QStringLiteral("add"), QStringLiteral("Nova"),
                             QStringLiteral("--database"), FDatabase};
    const QStringList event = {QStringLiteral("--event"), QStringLiteral("1")};
    // Each case holds a label for the trace, the full argument list, the expected exit code and a
    // piece of the text expected on standard error.
    struct TCase
    {
        const char* Name;
        QStringList Arguments;
        int ExitCode;
        QString Message;
    };
    // Exit code 2 marks a command line or data the tool refuses; 3 marks a database file it cannot
    // use. The length cases sit one past each limit: 201 characters against 200, and 61 against
    // 60.
    const std::vector<TCase> cases = {
        {"no action", {QStringLiteral("list")}, 2, QStringLiteral("Use kivo-admin list add")},
        {"unknown action",
         {QStringLiteral("list"), QStringLiteral("remove")},
         2,
         QStringLiteral("Use kivo-admin list add")},
        {"no name",
         {QStringLiteral("list"), QStringLiteral("add"), QStringLiteral("--event"), QStringLiteral("1")},
         2,
         QStringLiteral("Informe o nome da lista depois de list add.")},
        {"unknown option", add + event + QStringList{QStringLiteral("--color"), QStringLiteral("azul")}, 2,
         QStringLiteral("Opção inválida para list add: --color")},
        {"option of add given to show",
         {QStringLiteral("list"), QStringLiteral("show"), QStringLiteral("--database"), FDatabase,
          QStringLiteral("--event"), QStringLiteral("1")},
         2,
         QStringLiteral("Opção inválida para list show: --event")},
        {"missing value", add + QStringList{QStringLiteral("--event")}, 2, QStringLiteral("Falta o valor de --event.")},
        {"no event", add, 2, QStringLiteral("Informe o evento da lista com --event ID.")},
        {"no database",
         {QStringLiteral("list"), QStringLiteral("add"), QStringLiteral("Nova"), QStringLiteral("--event"),
          QStringLiteral("1")},
         2,
         QStringLiteral("Informe o banco com --database")},
        {"bad event id", add + QStringList{QStringLiteral("--event"), QStringLiteral("um")}, 2,
         QStringLiteral("Número de evento inválido em --event: um")},
        {"negative event id", add + QStringList{QStringLiteral("--event"), QStringLiteral("-1")}, 2,
         QStringLiteral("Número de evento inválido em --event: -1")},
        {"bad date", add + event + QStringList{QStringLiteral("--from"), QStringLiteral("2026-12-12 17:00")}, 2,
         QStringLiteral("Data inválida em --from: \"2026-12-12 17:00\"")},
        {"impossible date", add + event + QStringList{QStringLiteral("--until"), QStringLiteral("31/02/2026 17:00")}, 2,
         QStringLiteral("Data inválida em --until")},
        {"window closed before it opens",
         add + event +
             QStringList{QStringLiteral("--from"), QStringLiteral("12/12/2026 22:00"), QStringLiteral("--until"),
                         QStringLiteral("12/12/2026 17:00")},
         2, QStringLiteral("O início da janela (12/12/2026 22:00) deve ser antes do fim (12/12/2026 17:00).")},
        {"bad type id", add + event + QStringList{QStringLiteral("--types"), QStringLiteral("1,x")}, 2,
         QStringLiteral("Tipo de ingresso inválido em --types: \"x\"")},
        {"empty type id", add + event + QStringList{QStringLiteral("--types"), QStringLiteral("1,,2")}, 2,
         QStringLiteral("Tipo de ingresso inválido em --types: \"\"")},
        {"attention without =", add + event + QStringList{QStringLiteral("--attention"), QStringLiteral("2 CONFERIR")},
         2, QStringLiteral("Use --attention ID=TEXTO")},
        {"attention of a bad id", add + event + QStringList{QStringLiteral("--attention"), QStringLiteral("dois=X")}, 2,
         QStringLiteral("Tipo de ingresso inválido em --attention: \"dois\"")},
        {"attention without text", add + event + QStringList{QStringLiteral("--attention"), QStringLiteral("2=  ")}, 2,
         QStringLiteral("O texto de atenção do tipo 2 está vazio.")},
        {"attention on a type the list does not admit",
         add + event +
             QStringList{QStringLiteral("--types"), QStringLiteral("1"), QStringLiteral("--attention"),
                         QStringLiteral("2=CONFERIR")},
         2, QStringLiteral("O tipo de ingresso 2 tem texto de atenção mas não está entre os tipos admitidos")},
        {"attention too long",
         add + event +
             QStringList{QStringLiteral("--attention"), QStringLiteral("2=") + QString(201, QLatin1Char('a'))},
         2, QStringLiteral("o máximo é 200")},
        {"name too long",
         {QStringLiteral("list"), QStringLiteral("add"), QString(61, QLatin1Char('n')), QStringLiteral("--database"),
          FDatabase, QStringLiteral("--event"), QStringLiteral("1")},
         2,
         QStringLiteral("O nome da lista tem 61 caracteres; o máximo é 60.")},
        {"unknown event", add + QStringList{QStringLiteral("--event"), QStringLiteral("9")}, 2,
         QStringLiteral("O evento 9 não existe. Nada foi mudado.")},
        {"unknown ticket type", add + event + QStringList{QStringLiteral("--types"), QStringLiteral("1,99")}, 2,
         QStringLiteral("O tipo de ingresso 99 não existe. Nada foi mudado.")},
        {"name already used",
         {QStringLiteral("list"), QStringLiteral("add"), QStringLiteral("Camarote"), QStringLiteral("--database"),
          FDatabase, QStringLiteral("--event"), QStringLiteral("2")},
         2,
         QStringLiteral("Já existe uma lista com o nome \"Camarote\". Nada foi mudado.")},
        {"disable a list that does not exist",
         Args({QStringLiteral("list"), QStringLiteral("disable"), QStringLiteral("Nenhuma")}), 2,
         QStringLiteral("A lista \"Nenhuma\" não existe.")},
        {"database file that does not exist",
         {QStringLiteral("list"), QStringLiteral("show"), QStringLiteral("--database"),
          FFolder.FilePath(QStringLiteral("outro.fdb"))},
         3,
         QStringLiteral("não existe")},
    };
    // Every case must fail with its own code and message and print nothing on standard output.
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const TRun run = RunAdmin(test.Arguments);
        EXPECT_EQ(run.ExitCode, test.ExitCode);
        EXPECT_TRUE(run.Err.contains(test.Message)) << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
    }
    // Matching show output before and after shows that no case changed the lists. Comparing as
    // std::string lets gtest print both texts when they differ.
    EXPECT_EQ(RunAdmin(Args({QStringLiteral("list"), QStringLiteral("show")})).Out.toStdString(), before.toStdString());
}

// A database the schema upgrade has not reached yet is told so, not met with the database's own error.
TEST_F(ListAdminToolTest, ADatabaseWithoutTheListTablesIsToldToBeUpgraded)
{
    // A base database that skipped the schema upgrade lacks the list tables that SetUp gives the
    // other file.
    const QString old = CreateBaseDatabase(FFolder.Path(), QStringLiteral("antigo.fdb"));
    const TRun run = RunAdmin({QStringLiteral("list"), QStringLiteral("show"), QStringLiteral("--database"), old});
    // The same exit code 3 as for a database file that does not exist.
    EXPECT_EQ(run.ExitCode, 3);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("ainda não tem as tabelas das listas"))) << run.Err.toStdString();
}
