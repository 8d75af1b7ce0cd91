/*
 * Tests the journal's CSV export. First it checks how single fields are quoted and guarded against
 * spreadsheet formulas. Then it checks how TJournalExport writes a period read through a Firebird
 * client connection. The fixture adds a ticket type, a sale and two scans whose texts need quoting
 * on top of the board sample. The tests cover the half-open period, a header-only file, failures
 * and stop requests that leave no new file, and a period long enough to take several reads while
 * keeping time-then-key order.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Journal.h"

#include "checkin/board/Kivo.Checkin.Board.Csv.h"
#include "checkin/board/Kivo.Checkin.Board.Figures.h"
#include "infra/sql/Kivo.Infra.FirebirdClient.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

QDateTime At(int pHour, int pMinute, int pSecond = 0)
{
    return QDateTime(QDate(2024, 3, 9), QTime(pHour, pMinute, pSecond));
}

// Gives an empty array when the file cannot be opened, so a missing file compares as empty.
QByteArray ReadFile(const QString& pPath)
{
    QFile file(pPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(JournalCsvTest, FieldsAreQuotedOnlyWhenTheyMustBe)
{
    struct TCase
    {
        const char* Text;
        const char* Field;
    };
    // A field is quoted when it holds a semicolon, a double quote, CR or LF, and inner quotes are
    // doubled; a comma alone leaves it bare. An apostrophe goes before a first character of =, +,
    // -, @, tab, CR, LF, space or a full-width sign. When the field also needs quotes, the
    // apostrophe goes inside them.
    const TCase cases[] = {
        {"Portaria 1", "Portaria 1"},
        {"", ""},
        {"Camarote; open bar", "\"Camarote; open bar\""},
        {"Camarote \"Ouro\"", "\"Camarote \"\"Ouro\"\"\""},
        {"linha 1\r\nlinha 2", "\"linha 1\r\nlinha 2\""},
        {"linha 1\nlinha 2", "\"linha 1\nlinha 2\""},
        {"Área VIP, lado B", "Área VIP, lado B"},
        // A typed reason never runs as a spreadsheet formula.
        {"=1+1", "'=1+1"},
        {"+55 11", "'+55 11"},
        {"-", "'-"},
        {"@SOMA(A1)", "'@SOMA(A1)"},
        {"=\"a\";b", "\"'=\"\"a\"\";b\""},
        // Nor does one behind what a spreadsheet skips, or in full-width signs.
        {"\t=1+1", "'\t=1+1"},
        {"\r=1+1", "\"'\r=1+1\""},
        {"\n=1+1", "\"'\n=1+1\""},
        {" =1+1", "' =1+1"},
        {" ", "' "},
        {"＝1+1", "'＝1+1"},           // U+FF1D
        {"＋55 11", "'＋55 11"},       // U+FF0B
        {"－1", "'－1"},               // U+FF0D
        {"＠SOMA(A1)", "'＠SOMA(A1)"}, // U+FF20
        // Only the first character counts.
        {"Portaria =1", "Portaria =1"},
        {"a\t=1", "a\t=1"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TJournalCsv::Field(QString::fromUtf8(c.Text)), QString::fromUtf8(c.Field)) << c.Text;
    }
    // Fields join with semicolons and the line ends in CRLF, so an empty last field leaves a
    // trailing semicolon.
    EXPECT_EQ(TJournalCsv::Line({"a", "b;c", ""}), "a;\"b;c\";\r\n");
    EXPECT_EQ(TJournalCsv::TimeText(QDateTime(QDate(2026, 12, 31), QTime(14, 5, 0))), "31/12/2026 14:05:00");
    // A null time gives an empty field.
    EXPECT_EQ(TJournalCsv::TimeText(QDateTime()), "");
}

// The export reads through the Firebird client, as a board's session does.
class JournalExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString database = CreateUpgradedDatabase(FFolder.path());
        FConnection = std::make_unique<TTestConnection>(database);
        FBoard.Build(std::make_shared<TFirebirdConnection>(database, "SYSDBA", "masterkey", 0));
        InsertBoardSample(*FConnection);
        // The description holds a double quote and a semicolon, so the export must quote it.
        FConnection->Exec("INSERT INTO INGRESSO (ING_ID, ING_EVE_ID, ING_PASSAPORTE, ING_VIAS, ING_DESCRICAO, "
                          "ING_TIPO) VALUES (5, 1, 0, 1, 'Camarote \"Ouro\"; open bar', 'VIP')");
        InsertSale(*FConnection, 10, "7891000000103", 5, 1, At(19, 0), 2);
        InsertScan(*FConnection, 20, At(19, 0), "Portaria 1; lateral", 1, 10, QString(), QVariant(), "7891000000103");
        // Gives row 20 an entry number and a previous check-in, which fill the Entrada and
        // Check-in Anterior columns.
        FConnection->Exec("UPDATE CHECKIN_LEITURA SET CKL_ENTRADA = 2, CKL_DTHR_ANTERIOR = ? WHERE CKL_ID = 20",
                          {QDateTime(QDate(2024, 3, 8), QTime(21, 15, 0))});
        // Row 21 undoes row 20, and its reason starts with '=', so the export must prefix it.
        InsertScan(*FConnection, 21, At(19, 10), "Supervisão", 5, 10, "=HYPERLINK(\"x\")", 20, "7891000000103");
    }

    QString FilePath(const QString& pName) const { return QDir(FFolder.path()).filePath(pName); }

    QTemporaryDir FFolder;
    std::unique_ptr<TTestConnection> FConnection;
    TSqlConnectionAdapter FBoard;
};

TEST_F(JournalExportTest, WritesThePeriodFromItsStartUpToButNotIncludingItsEnd)
{
    const QString path = FilePath("leituras.csv");
    // Write returns the number of rows written.
    const int rows = TJournalExport(FBoard).Write(At(18, 32, 10), At(19, 22), path);

    // 18:32:09 is before the period and 19:22:00 starts the next one.
    EXPECT_EQ(rows, 5);
    // Rows come in time order, not key order: 4, 20, 21, 6, 7. The same three bytes open every
    // file before the header. Empty columns stay empty, and row 7's two-line reason is quoted with
    // its CRLF inside.
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "Leitura;Data/Hora;Caixa;Usuário;Código de Barras;Resultado;Motivo;Venda;Ingresso;Tipo;Entrada;"
        "Check-in Anterior;Desfaz a Leitura\r\n"
        "4;09/03/2024 18:32:10;Portaria 2;operador;7890000000000;Entrada manual;Código danificado;6;"
        "Passaporte 3 dias;Camarote;;;\r\n"
        "20;09/03/2024 19:00:00;\"Portaria 1; lateral\";operador;7891000000103;Aceito;;10;"
        "\"Camarote \"\"Ouro\"\"; open bar\";VIP;2;08/03/2024 21:15:00;\r\n"
        "21;09/03/2024 19:10:00;Supervisão;operador;7891000000103;Entrada desfeita;\"'=HYPERLINK(\"\"x\"\")\";10;"
        "\"Camarote \"\"Ouro\"\"; open bar\";VIP;;;20\r\n"
        "6;09/03/2024 19:20:00;Portaria 2;operador;7890000000000;Recusado;Código de barra já fez check-in;5;"
        "Passaporte 3 dias;Camarote;;;\r\n"
        "7;09/03/2024 19:21:00;Portaria 2;operador;7890000000000;Recusado;"
        "\"7891000000011\r\nCódigo de barra já fez check-in\";1;Pista;Inteira;;;\r\n";
    EXPECT_EQ(ReadFile(path), expected);
    // Only the finished file is in the folder; no temporary file is left.
    EXPECT_EQ(QDir(FFolder.path()).entryList({"*.csv*"}, QDir::Files), QStringList{"leituras.csv"});
}

TEST_F(JournalExportTest, APeriodWithoutReadingsWritesTheHeaderOnly)
{
    const QString path = FilePath("vazio.csv");
    // An empty period returns 0 and still writes the header.
    EXPECT_EQ(TJournalExport(FBoard).Write(At(8, 0), At(9, 0), path), 0);
    EXPECT_EQ(ReadFile(path), QByteArray("\xEF\xBB\xBF") + TJournalCsv::Header().toUtf8());
}

TEST_F(JournalExportTest, AFailureLeavesNoFileAndAnOlderFileAsItWas)
{
    // A folder that does not exist: nothing can be created.
    const QString missing = FilePath("nao-existe/leituras.csv");
    try {
        TJournalExport(FBoard).Write(At(0, 0), At(23, 59), missing);
        FAIL() << "no error";
    } catch (const ECheckinBoardException& error) {
        // The message names the path with native separators.
        EXPECT_TRUE(error.Message().startsWith("Não foi possível criar o arquivo " + QDir::toNativeSeparators(missing)))
            << error.Message().toStdString();
    }
    EXPECT_FALSE(QFile::exists(missing));

    // The journal cannot be read: the file that was there stays, and no temporary file is left.
    const QString path = FilePath("leituras.csv");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("antigo");
    }
    RenameColumn(*FConnection, "CHECKIN_LEITURA", "CKL_MOTIVO", "CKL_RAZAO");
    try {
        TJournalExport(FBoard).Write(At(0, 0), At(23, 59), path);
        FAIL() << "no error";
    } catch (const EDatabaseError& error) {
        EXPECT_TRUE(error.Message().startsWith("Não foi possível ler as leituras: ")) << error.Message().toStdString();
    }
    EXPECT_EQ(ReadFile(path), "antigo");
    // Hidden is included so that a hidden temporary file would show up too.
    EXPECT_EQ(QDir(FFolder.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"kivo.fdb", "leituras.csv"}));
}

TEST_F(JournalExportTest, AnExportToldToStopWritesNothing)
{
    const QString path = FilePath("leituras.csv");
    // A stop check that always answers true makes Write throw and write nothing.
    EXPECT_THROW(TJournalExport(FBoard).Write(At(0, 0), At(23, 59), path, [] { return true; }), ECheckinBoardException);
    EXPECT_FALSE(QFile::exists(path));
    // Read through to the end, but no longer awaited when the file would take its name.
    EXPECT_THROW(TJournalExport(FBoard).Write(At(0, 0), At(23, 59), path, {}, [] { return false; }),
                 ECheckinBoardException);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(QDir(FFolder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kivo.fdb"});
}

// A period of more rows than one read brings: a read that ends part way through an instant, and an instant
// of more rows than a read holds, whose keys run against the order they were written in.
TEST_F(JournalExportTest, ALongPeriodIsWrittenWholeInTimeAndKeyOrder)
{
    // Inserts 12000 rows whose keys fall from 100000 as J rises. J below 4998 gives one row per
    // second from 08:00:00. J from 4998 to 10999 puts 6002 rows at the same instant, 5000 s after
    // 08:00. From J = 11000 on, each row sits at 6000 + J seconds, the last at 17999 s, still
    // inside the day.
    FConnection->Exec(
        "EXECUTE BLOCK AS DECLARE J INTEGER = 0; BEGIN WHILE (J < 12000) DO BEGIN "
        "INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_RESULTADO, CKL_CAIXA) VALUES (100000 - :J, "
        "DATEADD(SECOND, IIF(:J < 4998, :J, IIF(:J < 11000, 5000, 6000 + :J)), TIMESTAMP '2024-03-10 08:00:00'), "
        "'7890000000000', 1, 'Portaria 1'); J = J + 1; END END");
    const QString path = FilePath("dia.csv");
    const QDateTime from(QDate(2024, 3, 10), QTime(8, 0));
    EXPECT_EQ(TJournalExport(FBoard).Write(from, from.addDays(1), path), 12000);

    const QList<QByteArray> lines = ReadFile(path).split('\n');
    ASSERT_EQ(lines.size(), 12002) << "the header, the rows and what follows the last line break";
    QSet<qint64> keys;
    // One second before the period, so the first row passes the check below.
    QDateTime lastTime = from.addSecs(-1);
    qint64 lastKey = 0;
    for (int i = 1; i <= 12000; ++i) {
        const QList<QByteArray> fields = lines[i].split(';');
        const qint64 key = fields[0].toLongLong();
        const QDateTime time = QDateTime::fromString(QString::fromUtf8(fields[1]), "dd/MM/yyyy HH:mm:ss");
        // Each row must be later than the one before, or at the same instant with a larger key.
        // This puts the 6002 tied rows in ascending key order.
        ASSERT_TRUE(time > lastTime || (time == lastTime && key > lastKey)) << "line " << i;
        keys.insert(key);
        lastTime = time;
        lastKey = key;
    }
    // 12000 distinct keys over 12000 lines: no row is repeated or lost between reads.
    EXPECT_EQ(keys.size(), 12000);
}

} // namespace
