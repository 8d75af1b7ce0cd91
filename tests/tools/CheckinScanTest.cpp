/*
 * Runs the kivo-scan program as a child process and checks the JSON answer it prints for each
 * barcode line fed on its standard input. Each test writes properties files into a temporary
 * folder, passes that folder with --config-dir and closes the input, so the program reaches the
 * end of its input and exits. The parsed answers are then compared, in order, with what the desk
 * should say. The tests cover an entry desk with repeat and interval refusals, a database that
 * cannot be opened, and an exit desk.
 */
#include "DemoDatabase.h"
#include "Kivo.Test.Folder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// What one run of kivo-scan left behind: its exit code (-1 until read), one JSON object per
// non-empty output line in output order, and its standard error for failure messages.
struct TScanRun
{
    int ExitCode = -1;
    QList<QJsonObject> Answers;
    QString Errors;
};

// Feeds pInput to kivo-scan in one write and closes the channel, so the program sees end of input
// after the last line. It waits up to 10 s to start and 60 s to finish; a timeout records a
// failure without aborting the test. A line that is not JSON gives an empty object, which then
// fails the field checks rather than the count.
TScanRun RunScan(const QString& pConfigDir, const QByteArray& pInput)
{
    QProcess process;
    process.start(QStringLiteral(KIVO_BIN_DIR "/kivo-scan"), {QStringLiteral("--config-dir"), pConfigDir});
    EXPECT_TRUE(process.waitForStarted(10000));
    process.write(pInput);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    TScanRun run;
    run.ExitCode = process.exitCode();
    run.Errors = QString::fromUtf8(process.readAllStandardError());
    // Output is split on '\n' alone and blank pieces, such as the one after the final newline, are
    // skipped, so Answers holds exactly one entry per printed answer.
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty()) {
            run.Answers << QJsonDocument::fromJson(line).object();
        }
    }
    return run;
}

} // namespace

TEST(CheckinScanTest, TheHeadlessDeskAnswersEveryLineAsTheWindowWould)
{
    TTestFolder folder;
    TDemoDatabase::TOptions options;
    options.Database = folder.FilePath(QStringLiteral("demo.fdb"));
    options.ScriptFolder = QStringLiteral(KIVO_SOURCE_DIR "/db");
    options.Sales = 40;
    TDemoDatabase demo(options);
    demo.Create();
    // One barcode per kind: a single-entry ticket, a ticket of three entries, and one the demo
    // data already checked in.
    const auto samples = demo.SampleBarcodes(1);
    const QString single = samples.at(QStringLiteral("single")).front();
    const QString multi = samples.at(QStringLiteral("multi-3")).front();
    const QString checkedIn = samples.at(QStringLiteral("checked-in")).front();
    // The server file points the program at the demo database; the check-in file sets a two-hour
    // interval, which reappears in the interval refusal's text, and the desk name every answer
    // must carry.
    folder.WriteLines(QStringLiteral("KivoServer.properties"), {QStringLiteral("Server.Database=") + options.Database});
    folder.WriteLines(QStringLiteral("KivoCheckin.properties"),
                      {QStringLiteral("Checkin.Intervalo=2"), QStringLiteral("Checkin.Desk=Portaria 2")});

    // Seven lines: single twice (the second ending in CR LF), multi padded with spaces, multi
    // again, an unknown 999, an empty line and the checked-in barcode. The CR of line two is
    // dropped everywhere. The barcode field of line three comes back trimmed, while its echoed
    // message keeps the spaces. The empty line still gets an answer of its own.
    const QString input = single + QStringLiteral("\n") + single + QStringLiteral("\r\n  ") + multi +
                          QStringLiteral(" \n") + multi + QStringLiteral("\n999\n\n") + checkedIn +
                          QStringLiteral("\n");
    const TScanRun run = RunScan(folder.Path(), input.toUtf8());
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();

    const QString crLf = QStringLiteral("\r\n");
    // One row per input line. Rows that leave Entry, Entries and CheckinAt out get 0, 0 and false,
    // meaning no entry fields and no valid check-in time.
    struct TExpected
    {
        QString Barcode;
        const char* Verdict;
        const char* Reason;
        QString Message;
        QString Descricao;
        QString Tipo;
        int Entry = 0; // with entries, for multi-entry tickets only
        int Entries = 0;
        bool CheckinAt = false; // the recorded or the previous check-in time
    };
    const std::vector<TExpected> expected = {
        {single, "accepted", "accepted",
         single + crLf + QStringLiteral("Pista | Inteira | ") + crLf + QStringLiteral("Check-in OK!"),
         QStringLiteral("Pista"), QStringLiteral("Inteira"), 0, 0, true},
        {single,
         "refused",
         "already_used",
         single + crLf + QStringLiteral("Código de barra já fez check-in"),
         {},
         {},
         0,
         0,
         true},
        {multi, "accepted", "accepted",
         QStringLiteral("  ") + multi + QStringLiteral(" ") + crLf + QStringLiteral("Passaporte 3 dias | Camarote | ") +
             crLf + QStringLiteral("Check-in OK!"),
         QStringLiteral("Passaporte 3 dias"), QStringLiteral("Camarote"), 1, 3, true},
        {multi,
         "refused",
         "interval",
         multi + crLf + QStringLiteral("Já aconteceu um check-in de uma VIA nas últimas 2 horas."),
         {},
         {},
         1,
         3,
         true},
        {QStringLiteral("999"),
         "not_found",
         "not_found",
         QStringLiteral("999") + crLf + QStringLiteral("Ingresso não encontrado."),
         {},
         {}},
        {QString(), "refused", "empty", QStringLiteral("Código de barra não informado"), {}, {}},
        {checkedIn,
         "refused",
         "already_used",
         checkedIn + crLf + QStringLiteral("Código de barra já fez check-in"),
         {},
         {},
         0,
         0,
         true},
    };
    // The count must match first, since the loop below indexes both lists by position.
    ASSERT_EQ(run.Answers.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject& answer = run.Answers.at(qsizetype(i));
        EXPECT_EQ(answer.value(QStringLiteral("barcode")).toString(), expected[i].Barcode);
        EXPECT_EQ(answer.value(QStringLiteral("verdict")).toString(), QString::fromLatin1(expected[i].Verdict));
        EXPECT_EQ(answer.value(QStringLiteral("reason")).toString(), QString::fromLatin1(expected[i].Reason));
        EXPECT_FALSE(answer.contains(QStringLiteral("attention")));
        EXPECT_EQ(answer.value(QStringLiteral("message")).toString(), expected[i].Message);
        EXPECT_EQ(answer.value(QStringLiteral("descricao")).toString(), expected[i].Descricao);
        EXPECT_EQ(answer.value(QStringLiteral("tipo")).toString(), expected[i].Tipo);
        // A missing "entry" reads as 0 through toInt, so its presence is checked apart from its
        // value. The interval refusal still reports entry 1 of 3.
        EXPECT_EQ(answer.contains(QStringLiteral("entry")), expected[i].Entries > 0);
        EXPECT_EQ(answer.value(QStringLiteral("entry")).toInt(), expected[i].Entry);
        EXPECT_EQ(answer.value(QStringLiteral("entries")).toInt(), expected[i].Entries);
        // A missing or unparsable checkin_at gives an invalid QDateTime, so this checks that a
        // time is present only on the rows marked CheckinAt: the acceptances and the refusals of a
        // ticket already admitted.
        const QString checkinAt = answer.value(QStringLiteral("checkin_at")).toString();
        EXPECT_EQ(QDateTime::fromString(checkinAt, Qt::ISODate).isValid(), expected[i].CheckinAt)
            << checkinAt.toStdString();
    }
    // The entry this desk recorded carries the time it wrote.
    EXPECT_EQ(run.Answers.at(0).value(QStringLiteral("checkin_at")),
              run.Answers.at(1).value(QStringLiteral("checkin_at")));
    // Every answer names the configured desk, including the not-found and the empty-line answers.
    for (const QJsonObject& answer : run.Answers) {
        EXPECT_EQ(answer.value(QStringLiteral("desk")).toString(), QStringLiteral("Portaria 2"));
    }
    // "Already used" names the desk of the admission, from the journal; a ticket admitted before the
    // journal existed names none.
    EXPECT_EQ(run.Answers.at(1).value(QStringLiteral("checkin_desk")).toString(), QStringLiteral("Portaria 2"));
    EXPECT_TRUE(run.Answers.at(1).value(QStringLiteral("detail")).toString().endsWith(QStringLiteral(" na Portaria 2")))
        << run.Answers.at(1).value(QStringLiteral("detail")).toString().toStdString();
    EXPECT_FALSE(run.Answers.at(6).contains(QStringLiteral("checkin_desk")));
    // The accepted multi-entry answer also spells its position out in the detail text.
    EXPECT_EQ(run.Answers.at(2).value(QStringLiteral("detail")).toString(), QStringLiteral("Entrada 1 de 3"));
}

// A database that cannot be opened is told line by line, so a turnstile keeps its protocol and recovers once the
// database is there, without a restart.
TEST(CheckinScanTest, AnUnreachableDatabaseIsAnsweredAsAnErrorNamingIt)
{
    // The configured database lies under a folder that does not exist, so opening it fails.
    TTestFolder folder;
    folder.WriteLines(QStringLiteral("KivoServer.properties"),
                      {QStringLiteral("Server.Database=") + folder.FilePath(QStringLiteral("missing/none.fdb"))});
    const TScanRun run = RunScan(folder.Path(), "7890000000000\n");
    // Exit code 0 together with an error answer shows that a failed open is reported on the line
    // that needed the database, rather than ending the program.
    EXPECT_EQ(run.ExitCode, 0);
    ASSERT_EQ(run.Answers.size(), 1);
    EXPECT_EQ(run.Answers.at(0).value(QStringLiteral("verdict")).toString(), QStringLiteral("error"));
    EXPECT_EQ(run.Answers.at(0).value(QStringLiteral("reason")).toString(), QStringLiteral("error"));
    EXPECT_TRUE(run.Answers.at(0).value(QStringLiteral("detail")).toString().contains(QStringLiteral("none.fdb")))
        << run.Errors.toStdString();
}

// An exit desk: a ticket inside goes out once; one never admitted, or already out, is refused as not inside.
TEST(CheckinScanTest, AnExitDeskAnswersItsDirectionAndWhatItRecorded)
{
    TTestFolder folder;
    TDemoDatabase::TOptions options;
    options.Database = folder.FilePath(QStringLiteral("demo.fdb"));
    options.ScriptFolder = QStringLiteral(KIVO_SOURCE_DIR "/db");
    options.Sales = 40;
    TDemoDatabase demo(options);
    demo.Create();
    const auto samples = demo.SampleBarcodes(1);
    const QString single = samples.at(QStringLiteral("single")).front();
    const QString checkedIn = samples.at(QStringLiteral("checked-in")).front();
    folder.WriteLines(QStringLiteral("KivoServer.properties"), {QStringLiteral("Server.Database=") + options.Database});
    // Direction=exit makes this an exit desk, and each answer echoes it as its direction.
    folder.WriteLines(QStringLiteral("KivoCheckin.properties"),
                      {QStringLiteral("Checkin.Desk=Saída 1"), QStringLiteral("Checkin.Direction=exit")});

    // The checked-in ticket twice, then the never-admitted single: the first goes out, the second
    // finds it already out, and the third finds it never came in.
    const TScanRun run = RunScan(
        folder.Path(),
        (checkedIn + QStringLiteral("\n") + checkedIn + QStringLiteral("\n") + single + QStringLiteral("\n")).toUtf8());
    EXPECT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    ASSERT_EQ(run.Answers.size(), 3);
    // Only the accepted exit carries a movement; the refusals have none, which reads as an empty
    // string.
    const std::tuple<const char*, const char*, const char*> expected[] = {
        {"accepted", "accepted", "exit"}, {"refused", "not_inside", ""}, {"refused", "not_inside", ""}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject& answer = run.Answers.at(i);
        const auto& [verdict, reason, movement] = expected[i];
        EXPECT_EQ(answer.value(QStringLiteral("verdict")).toString(), QString::fromLatin1(verdict));
        EXPECT_EQ(answer.value(QStringLiteral("reason")).toString(), QString::fromLatin1(reason));
        EXPECT_EQ(answer.value(QStringLiteral("movement")).toString(), QString::fromLatin1(movement));
        EXPECT_EQ(answer.value(QStringLiteral("direction")).toString(), QStringLiteral("exit"));
        EXPECT_FALSE(answer.contains(QStringLiteral("list")));
    }
    // The accepted message ends in the exit confirmation, and a refusal ends in the upper-case
    // not-inside notice.
    EXPECT_TRUE(
        run.Answers.at(0).value(QStringLiteral("message")).toString().endsWith(QStringLiteral("Saída registrada!")));
    EXPECT_TRUE(run.Answers.at(1)
                    .value(QStringLiteral("message"))
                    .toString()
                    .endsWith(QStringLiteral("INGRESSO NÃO ESTÁ DENTRO")));
}
