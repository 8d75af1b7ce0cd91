// Several kivo-scan desks against one Firebird server that the test starts on 127.0.0.1: all of them
// on the same tickets at once, and through a stop and start of the server.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "database/Kivo.Server.Database.Upgrade.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

using namespace kivo;
using namespace kivo::test;

namespace {

struct TTicket
{
    QString Barcode;
    int TicketType; // demo ticket types: 1 single entry, 3 two entries, 4 three entries
    int Vias;
};

// One kivo-scan desk, fed line by line through its standard input.
class TDeskProcess
{
public:
    explicit TDeskProcess(const QString& pConfigDir)
    {
        FProcess.start(QStringLiteral(KIVO_BIN_DIR "/kivo-scan"), {QStringLiteral("--config-dir"), pConfigDir});
        FStarted = FProcess.waitForStarted(10000);
    }
    ~TDeskProcess()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    TDeskProcess(const TDeskProcess&) = delete;
    TDeskProcess& operator=(const TDeskProcess&) = delete;

    bool Started() const { return FStarted; }
    // Without an event loop QProcess only writes while one waits on it: the line must be on its way now.
    void Send(const QString& pLine)
    {
        FProcess.write(pLine.toUtf8() + '\n');
        FProcess.waitForBytesWritten(10000);
    }
    void EndInput() { FProcess.closeWriteChannel(); }

    // Reads whatever has arrived, waiting at most pWaitMs for something.
    void Pump(int pWaitMs)
    {
        if (FProcess.bytesAvailable() == 0 && FProcess.state() != QProcess::NotRunning) {
            FProcess.waitForReadyRead(pWaitMs);
        }
        while (FProcess.canReadLine()) {
            const QByteArray line = FProcess.readLine().trimmed();
            if (!line.isEmpty()) {
                FAnswers.push_back(QJsonDocument::fromJson(line).object());
            }
        }
        FErrors += QString::fromUtf8(FProcess.readAllStandardError());
    }

    // The next answer not yet taken, waiting at most pTimeoutMs for it.
    std::optional<QJsonObject> NextAnswer(int pTimeoutMs = 30000)
    {
        const QDeadlineTimer deadline(pTimeoutMs);
        while (FTaken >= FAnswers.size() && !deadline.hasExpired() && FProcess.state() != QProcess::NotRunning) {
            Pump(50);
        }
        Pump(0);
        if (FTaken >= FAnswers.size()) {
            return std::nullopt;
        }
        return FAnswers.at(FTaken++);
    }

    bool Running() const { return FProcess.state() != QProcess::NotRunning; }
    // Exit code once the desk has ended by itself, -1 otherwise.
    int ExitCode() const
    {
        return FProcess.state() == QProcess::NotRunning && FProcess.exitStatus() == QProcess::NormalExit
                   ? FProcess.exitCode()
                   : -1;
    }
    const std::vector<QJsonObject>& Answers() const { return FAnswers; }
    const QString& Errors() const { return FErrors; }

private:
    QProcess FProcess;
    bool FStarted = false;
    std::vector<QJsonObject> FAnswers;
    size_t FTaken = 0;
    QString FErrors;
};

QString Text(const QJsonObject& pAnswer, const char* pKey)
{
    return pAnswer.value(QLatin1String(pKey)).toString();
}

class DesksOnServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FFolders.isValid());
        FServer.Start();
        FDatabase = FServer.CreateBaseDatabase();
        // As kivo-admin sets an event's server up: the desks log in with the restricted desk user.
        FDesk = FServer.SetUpForDesks(FDatabase);
    }

    std::vector<TTicket> AddTickets(int pSingle, int pTwoEntries, int pThreeEntries)
    {
        std::vector<TTicket> tickets;
        QStringList inserts;
        auto add = [&](int pCount, int pType, int pVias) {
            for (int i = 0; i < pCount; ++i) {
                const int id = int(tickets.size()) + 1;
                tickets.push_back({QStringLiteral("789%1").arg(id, 10, 10, QLatin1Char('0')), pType, pVias});
                // Half the sales start with no read count at all, as sales from the box office do.
                inserts << QStringLiteral("INSERT INTO VENDA (VEN_ID, VEN_POV_ID, VEN_ING_ID, VEN_EVE_ID, VEN_EAN, "
                                          "VEN_VALOR, VEN_TIPO, VEN_DTHR, VEN_ONLINE, VEN_ORIGEM, VEN_CHECKIN, "
                                          "VEN_QTDE_LIDA) VALUES (%1, 1, %2, 1, '%3', 10, 'BALCAO', "
                                          "CURRENT_TIMESTAMP, 1, 'PDV', 0, %4)")
                               .arg(id)
                               .arg(pType)
                               .arg(tickets.back().Barcode)
                               .arg(id % 2 ? QStringLiteral("NULL") : QStringLiteral("0"));
            }
        };
        add(pSingle, 1, 1);
        add(pTwoEntries, 3, 2);
        add(pThreeEntries, 4, 3);
        TTestConnection connection(FDatabase);
        connection.Adapter().ExecuteInTransaction(inserts);
        return tickets;
    }

    // A configuration folder of its own per desk: its log goes there too.
    std::unique_ptr<TDeskProcess> StartDesk(int pDesk)
    {
        const QString folder = FFolders.filePath(QStringLiteral("desk%1").arg(pDesk));
        QDir().mkpath(folder);
        WriteFile(folder + QStringLiteral("/KivoServer.properties"),
                  {QStringLiteral("Server.Database=") + FDatabase, QStringLiteral("Server.User=") + FDesk.User,
                   QStringLiteral("Server.Password=") + FDesk.Password, QStringLiteral("Server.Role=") + FDesk.Role});
        // Desks that answer an outage with errors, as before offline mode: the desk deciding alone is tested on
        // its own.
        WriteFile(folder + QStringLiteral("/KivoCheckin.properties"),
                  {QStringLiteral("Checkin.Intervalo=0"), QStringLiteral("Checkin.Offline=0"), DeskSetting(pDesk)});
        auto desk = std::make_unique<TDeskProcess>(folder);
        EXPECT_TRUE(desk->Started()) << "kivo-scan did not start";
        return desk;
    }

    struct TSaleState
    {
        int Checkin = 0;
        int QtdeLida = 0;
        int Online = 0;
    };

    std::map<QString, TSaleState> ReadSales()
    {
        TTestConnection connection(FDatabase);
        TSqlResultSet cursor =
            connection.Adapter()
                .Statement()
                .Build(QStringLiteral("SELECT VEN_EAN, VEN_CHECKIN, COALESCE(VEN_QTDE_LIDA, 0), VEN_ONLINE FROM VENDA"))
                .AsIterator();
        std::map<QString, TSaleState> sales;
        for (bool more = !cursor.IsEmpty(); more; more = cursor.Next()) {
            sales[cursor.Value(0).toString()] = {cursor.Value(1).toInt(), cursor.Value(2).toInt(),
                                                 cursor.Value(3).toInt()};
        }
        return sales;
    }

    static QString DeskName(int pDesk) { return QStringLiteral("Portaria %1").arg(pDesk); }
    static QString DeskSetting(int pDesk) { return QStringLiteral("Checkin.Desk=") + DeskName(pDesk); }

    // Journal rows by barcode and result (1 accepted, 2 refused), optionally of one desk only.
    std::map<QString, int> JournalCount(int pResult, const QString& pDesk = QString())
    {
        TTestConnection connection(FDatabase);
        const QString byDesk = pDesk.isEmpty() ? QString() : QStringLiteral(" AND CKL_CAIXA = ?");
        QVariantList values{pResult};
        if (!pDesk.isEmpty()) {
            values << pDesk;
        }
        TSqlResultSet cursor = connection.Adapter()
                                   .Statement()
                                   .Build(QStringLiteral("SELECT CKL_EAN, COUNT(*) FROM CHECKIN_LEITURA WHERE "
                                                         "CKL_RESULTADO = ?%1 GROUP BY CKL_EAN")
                                              .arg(byDesk),
                                          values)
                                   .AsIterator();
        std::map<QString, int> counts;
        for (bool more = !cursor.IsEmpty(); more; more = cursor.Next()) {
            counts[cursor.Value(0).toString()] = cursor.Value(1).toInt();
        }
        return counts;
    }

    static int Total(const std::map<QString, int>& pCounts)
    {
        int total = 0;
        for (const auto& [barcode, count] : pCounts) {
            total += count;
        }
        return total;
    }

    // Until another attachment's admission is running: a desk waiting on a locked row.
    void WaitForAWaitingWrite()
    {
        TTestConnection monitor(FDatabase);
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            const int waiting =
                monitor
                    .Value(QStringLiteral("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
                                          "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING "
                                          "'KIVO_MESA_ENTRADA'"))
                    .toInt();
            if (waiting > 0) {
                return;
            }
            QThread::msleep(10);
        }
        FAIL() << "no desk reached its write";
    }

    static void WriteFile(const QString& pPath, const QStringList& pLines)
    {
        QFile file(pPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString& line : pLines) {
            file.write(line.toUtf8() + "\r\n");
        }
    }

    TFirebirdServer FServer;
    QTemporaryDir FFolders;
    QString FDatabase;
    TDeskLogin FDesk;
};

// Eight desks scan one shuffled list at the same time: every desk meets every ticket, mostly
// within moments of the others.
TEST_F(DesksOnServerTest, EightDesksOnOneListAdmitEveryTicketExactlyAsOftenAsItAllows)
{
    const std::vector<TTicket> tickets = AddTickets(150, 60, 60);
    QStringList list;
    for (const TTicket& ticket : tickets) {
        list << ticket.Barcode;
    }
    const unsigned seed = std::random_device{}();
    std::shuffle(list.begin(), list.end(), std::mt19937(seed));
    SCOPED_TRACE(::testing::Message() << "shuffle seed " << seed);

    constexpr int kDesks = 8;
    std::vector<std::unique_ptr<TDeskProcess>> desks;
    for (int i = 0; i < kDesks; ++i) {
        desks.push_back(StartDesk(i));
    }
    for (auto& desk : desks) {
        for (const QString& barcode : list) {
            desk->Send(barcode);
        }
        desk->EndInput();
    }
    const QDeadlineTimer deadline(150000);
    while (std::any_of(desks.begin(), desks.end(), [](const auto& desk) { return desk->Running(); }) &&
           !deadline.hasExpired()) {
        for (auto& desk : desks) {
            desk->Pump(5);
        }
    }

    std::map<QString, int> accepted;
    for (int i = 0; i < kDesks; ++i) {
        SCOPED_TRACE(::testing::Message() << "desk " << i);
        TDeskProcess& desk = *desks[size_t(i)];
        desk.Pump(0);
        int acceptedHere = 0;
        int refusedHere = 0;
        EXPECT_EQ(desk.ExitCode(), 0) << desk.Errors().toStdString();
        ASSERT_EQ(desk.Answers().size(), size_t(list.size())) << desk.Errors().toStdString();
        for (size_t line = 0; line < desk.Answers().size(); ++line) {
            const QJsonObject& answer = desk.Answers()[line];
            ASSERT_EQ(Text(answer, "barcode"), list.at(qsizetype(line)));
            const QString verdict = Text(answer, "verdict");
            if (verdict == QLatin1String("accepted")) {
                ++accepted[Text(answer, "barcode")];
                ++acceptedHere;
            } else {
                ++refusedHere;
                // A desk that loses a race reads the ticket again and refuses it as used.
                EXPECT_EQ(verdict, QStringLiteral("refused")) << Text(answer, "message").toStdString();
                EXPECT_TRUE(Text(answer, "message").endsWith(QStringLiteral("Código de barra já fez check-in")))
                    << Text(answer, "message").toStdString();
            }
        }
        // Every answer the desk gave is in the journal under its name.
        EXPECT_EQ(Total(JournalCount(1, DeskName(i))), acceptedHere);
        EXPECT_EQ(Total(JournalCount(2, DeskName(i))), refusedHere);
    }

    const std::map<QString, TSaleState> sales = ReadSales();
    std::map<QString, int> journalled = JournalCount(1);
    for (const TTicket& ticket : tickets) {
        SCOPED_TRACE(ticket.Barcode.toStdString());
        EXPECT_EQ(accepted[ticket.Barcode], ticket.Vias) << "ticket type " << ticket.TicketType;
        const TSaleState& sale = sales.at(ticket.Barcode);
        EXPECT_EQ(sale.QtdeLida, accepted[ticket.Barcode]);
        // Every entry was made through the journal: one accepted row per entry, no more, no less.
        EXPECT_EQ(journalled[ticket.Barcode], sale.QtdeLida);
        EXPECT_EQ(sale.Checkin, 1);
        EXPECT_EQ(sale.Online, 0);
    }
}

// The desks keep running while the server stops and starts again. The test paces them: one line to
// each desk, then every answer, round after round.
TEST_F(DesksOnServerTest, DesksReportTheOutageAndAdmitAgainWhenTheServerIsBack)
{
    constexpr int kDesks = 4;
    constexpr int kRounds = 8;
    const std::vector<TTicket> tickets = AddTickets(kDesks * (3 * kRounds + 1), 0, 0);
    std::vector<std::unique_ptr<TDeskProcess>> desks;
    for (int i = 0; i < kDesks; ++i) {
        desks.push_back(StartDesk(i));
    }
    size_t next = 0;
    std::map<QString, int> accepted;
    QStringList failed; // scans answered with an error, for the attendants to repeat
    auto answerOf = [&](size_t pDesk, const QString& pBarcode) {
        const std::optional<QJsonObject> answer = desks[pDesk]->NextAnswer();
        EXPECT_TRUE(answer.has_value()) << "desk " << pDesk << " did not answer; "
                                        << desks[pDesk]->Errors().toStdString();
        const QJsonObject result = answer.value_or(QJsonObject());
        EXPECT_EQ(Text(result, "barcode"), pBarcode);
        if (Text(result, "verdict") == QLatin1String("accepted")) {
            ++accepted[pBarcode];
        } else if (Text(result, "verdict") == QLatin1String("error")) {
            failed << pBarcode;
        }
        return result;
    };
    auto rounds = [&](const char* pPhase, const QString& pVerdict) {
        SCOPED_TRACE(pPhase);
        for (int r = 0; r < kRounds; ++r) {
            std::vector<QString> sent;
            for (auto& desk : desks) {
                sent.push_back(tickets.at(next++).Barcode);
                desk->Send(sent.back());
            }
            for (size_t i = 0; i < desks.size(); ++i) {
                const QJsonObject answer = answerOf(i, sent[i]);
                EXPECT_EQ(Text(answer, "verdict"), pVerdict) << Text(answer, "message").toStdString();
                if (pVerdict == QLatin1String("error")) {
                    // A held connection that the server dropped says so; a new one names the server it cannot reach.
                    EXPECT_FALSE(Text(answer, "message").isEmpty());
                }
            }
        }
    };

    rounds("before the outage", QStringLiteral("accepted"));

    // The server goes while the desks are on their scans. Desk 0 is held inside its write: another
    // connection keeps the ticket's row locked, so its UPDATE waits, a second at a time, as the server goes.
    {
        const QString held = tickets.at(next++).Barcode;
        TSqlConnection blocker;
        blocker.SetParam(QStringLiteral("Database"), FDatabase);
        blocker.SetParam(QStringLiteral("User_Name"), FServer.User());
        blocker.SetParam(QStringLiteral("Password"), FServer.Password());
        blocker.Open();
        ASSERT_TRUE(blocker.Database().transaction());
        {
            QSqlQuery lock(blocker.Database());
            ASSERT_TRUE(lock.prepare(QStringLiteral("UPDATE VENDA SET VEN_ONLINE = VEN_ONLINE WHERE VEN_EAN = ?")));
            lock.addBindValue(held);
            ASSERT_TRUE(lock.exec());
        }
        desks[0]->Send(held);
        WaitForAWaitingWrite();
        std::vector<QString> sent{held};
        for (size_t i = 1; i < desks.size(); ++i) {
            sent.push_back(tickets.at(next++).Barcode);
            desks[i]->Send(sent.back());
        }
        EXPECT_EQ(Text(answerOf(1, sent[1]), "verdict"), QStringLiteral("accepted"));
        // Desk 0 is writing and the others are somewhere in their scans.
        FServer.Stop();
        const QJsonObject heldAnswer = answerOf(0, held);
        // Caught by the outage it fails; past its lock waits it is refused as busy. Scanned again either way.
        if (Text(heldAnswer, "verdict") == QLatin1String("refused")) {
            EXPECT_TRUE(Text(heldAnswer, "message").endsWith(CheckinLockedReason()))
                << Text(heldAnswer, "message").toStdString();
            failed << held;
        } else {
            EXPECT_EQ(Text(heldAnswer, "verdict"), QStringLiteral("error"))
                << Text(heldAnswer, "message").toStdString();
        }
        EXPECT_FALSE(Text(heldAnswer, "message").isEmpty());
        for (size_t i = 2; i < desks.size(); ++i) {
            const QString verdict = Text(answerOf(i, sent[i]), "verdict");
            EXPECT_TRUE(verdict == QLatin1String("accepted") || verdict == QLatin1String("error"))
                << verdict.toStdString();
        }
        blocker.Close();
    }

    rounds("during the outage", QStringLiteral("error"));
    FServer.Start();
    // The same desks, not restarted.
    rounds("after the outage", QStringLiteral("accepted"));

    // The attendants scan again what failed: a failed scan recorded nothing, so the ticket enters now.
    const QStringList repeat = failed;
    for (int i = 0; i < repeat.size(); ++i) {
        const size_t desk = size_t(i) % desks.size();
        desks[desk]->Send(repeat.at(i));
        const QJsonObject answer = answerOf(desk, repeat.at(i));
        EXPECT_EQ(Text(answer, "verdict"), QStringLiteral("accepted")) << Text(answer, "message").toStdString();
    }
    for (size_t i = 0; i < desks.size(); ++i) {
        desks[i]->EndInput();
        while (desks[i]->Running()) {
            desks[i]->Pump(50);
        }
        EXPECT_EQ(desks[i]->ExitCode(), 0) << desks[i]->Errors().toStdString();
    }

    // Every admission a desk reported is in the database, and nothing else is; a write the outage cut
    // short left neither the entry nor its journal row.
    const std::map<QString, TSaleState> sales = ReadSales();
    std::map<QString, int> journalled = JournalCount(1);
    for (size_t i = 0; i < next; ++i) {
        const QString& barcode = tickets[i].Barcode;
        SCOPED_TRACE(barcode.toStdString());
        EXPECT_EQ(accepted[barcode], 1);
        EXPECT_EQ(sales.at(barcode).QtdeLida, accepted[barcode]);
        EXPECT_EQ(sales.at(barcode).Checkin, accepted[barcode]);
        EXPECT_EQ(journalled[barcode], sales.at(barcode).QtdeLida);
    }
}

} // namespace
