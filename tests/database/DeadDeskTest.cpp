// A desk whose network path dies after its UPDATE and before its commit, against real Firebird servers: the
// server keeps that desk's row lock until its socket to the desk fails. The servers run in a private network
// namespace and the desk (isql) in another; taking the desk's address away leaves what the server sends
// unanswered, as a dead path does.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.DeadPath.h"
#include "Kivo.Test.FirebirdServer.h"

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.FirebirdClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using namespace kivo;
using namespace kivo::test;

namespace {

// With it the kernel gives up retransmitting after about 13 s instead of 15 min: the test waits for the
// server's own detection, not for the system's default patience.
constexpr int kRetries2 = 5;
constexpr int kSaleId = 1;

// isql on the desk side, holding the sale's row in an open transaction.
class TDeadDesk
{
public:
    TDeadDesk(const TTestDeadPath& pPath, const TFirebirdServer& pServer)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ISC_USER"), TFirebirdServer::User());
        environment.insert(QStringLiteral("ISC_PASSWORD"), TFirebirdServer::Password());
        FProcess.setProcessEnvironment(environment);
        FProcess.setProcessChannelMode(QProcess::MergedChannels);
        const QString database = QStringLiteral("%1/%2:%3")
                                     .arg(TTestDeadPath::ServerAddress())
                                     .arg(pServer.Port())
                                     .arg(QDir(pServer.DataFolder()).filePath(QStringLiteral("kivo.fdb")));
        FProcess.start(TTestDeadPath::DeskProgram(),
                       pPath.DeskArguments(QStringLiteral("isql-fb"), {QStringLiteral("-q"), database}));
        // The marker comes back only when the update went through: a probe started before it could take the
        // row first and make this NO WAIT update fail.
        FProcess.write(QStringLiteral("SET TRANSACTION NO WAIT;\n"
                                      "UPDATE VENDA SET VEN_ID = VEN_ID WHERE VEN_ID = %1 RETURNING '%2';\n")
                           .arg(kSaleId)
                           .arg(QLatin1String(kHoldingMarker))
                           .toUtf8());
        // Nothing runs an event loop here: the statements go out now.
        FProcess.waitForBytesWritten(10000);
    }
    ~TDeadDesk()
    {
        FProcess.kill();
        FProcess.waitForFinished(10000);
    }
    TDeadDesk(const TDeadDesk&) = delete;
    TDeadDesk& operator=(const TDeadDesk&) = delete;

    // Whether the desk reported holding the row before pDeadline.
    bool WaitUntilHolding(std::chrono::seconds pDeadline)
    {
        QDeadlineTimer deadline(pDeadline);
        while (!FOutput.contains(QLatin1String(kHoldingMarker))) {
            if (deadline.hasExpired() || FProcess.state() == QProcess::NotRunning) {
                return false;
            }
            FProcess.waitForReadyRead(500);
            FOutput += QString::fromLocal8Bit(FProcess.readAll());
        }
        return true;
    }

    QString Output()
    {
        FProcess.waitForReadyRead(1000);
        FOutput += QString::fromLocal8Bit(FProcess.readAll());
        return FOutput;
    }

private:
    static constexpr const char* kHoldingMarker = "ROW-HELD";
    QProcess FProcess;
    QString FOutput;
};

// Whether another desk's write of the sale fails at once on a lock.
bool SaleLocked(const TFirebirdServer& pServer)
{
    TFirebirdConnection connection(pServer.DatabaseText(QStringLiteral("kivo.fdb")), TFirebirdServer::User(),
                                   TFirebirdServer::Password(), 10);
    connection.Attach();
    TTransactionOptions options;
    options.LockWaitSeconds = 0;
    connection.StartTransaction(options);
    bool locked = false;
    try {
        connection.Execute(QStringLiteral("UPDATE VENDA SET VEN_ID = VEN_ID WHERE VEN_ID = ?"), {kSaleId});
    } catch (const EDatabaseError&) {
        locked = true;
    }
    connection.Rollback();
    connection.Detach();
    return locked;
}

// Asks every second until pDone or pDeadline.
template <typename TDone> bool WaitFor(TDone pDone, std::chrono::seconds pDeadline)
{
    QDeadlineTimer deadline(pDeadline);
    while (!pDone()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::sleep(1);
    }
    return true;
}

std::unique_ptr<TFirebirdServer> StartServer(const QString& pConfigLine)
{
    auto server = std::make_unique<TFirebirdServer>();
    server->SetBindAddress(QString());
    if (!pConfigLine.isEmpty()) {
        server->AddConfigLine(pConfigLine);
    }
    server->Start();
    server->CreateBaseDatabase();
    TTestConnection connection(server->DatabaseText(QStringLiteral("kivo.fdb")));
    InsertSale(connection, kSaleId, QStringLiteral("7890000000011"), 1);
    connection.Close();
    return server;
}

} // namespace

TEST(DeadDeskTest, TheServerWithDummyPacketIntervalReleasesADeadDesksLockAndTheOneWithoutKeepsIt)
{
    TTestDeadPath path;
    if (!path.IsReady()) {
        GTEST_SKIP() << path.SkipReason().toStdString();
    }
    path.SetServerKernelValue(QStringLiteral("net/ipv4/tcp_retries2"), kRetries2);
    const auto withSetting = StartServer(QStringLiteral("DummyPacketInterval = 10"));
    const auto without = StartServer(QString());

    TDeadDesk deskOfWith(path, *withSetting);
    TDeadDesk deskOfWithout(path, *without);
    ASSERT_TRUE(deskOfWith.WaitUntilHolding(std::chrono::seconds(60)) &&
                deskOfWithout.WaitUntilHolding(std::chrono::seconds(60)))
        << deskOfWith.Output().toStdString() << deskOfWithout.Output().toStdString();
    ASSERT_TRUE(SaleLocked(*withSetting) && SaleLocked(*without));

    path.Cut();
    // The server sends its packet after 10 silent seconds (its wake-ups come at most a minute apart), then
    // retransmits it for about 13 s.
    EXPECT_TRUE(WaitFor([&] { return !SaleLocked(*withSetting); }, std::chrono::seconds(240)))
        << "the dead desk's lock is still held";
    // Without the setting only the system's keep-alive, two hours away, would end it.
    EXPECT_TRUE(SaleLocked(*without));
}
