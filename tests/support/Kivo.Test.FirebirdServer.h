#pragma once

#include "infra/Kivo.Infra.Exception.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <sys/types.h>

namespace kivo::test {

KIVO_DECLARE_EXCEPTION(EFirebirdServerException, Exception);

// What a desk puts in its KivoServer.properties to log in with the restricted desk user.
struct TDeskLogin
{
    QString User;
    QString Password;
    QString Role;
};

// A Firebird server of the test's own on 127.0.0.1, never the system's service: its own root folder
// (configuration, security database with a known SYSDBA password, lock and data folders) and its
// own port. The destructor stops it; should the test process die first, the kernel kills it.
class TFirebirdServer
{
public:
    // pPort 0 picks a free port; the port is kept across Stop and Start.
    explicit TFirebirdServer(quint16 pPort = 0);
    ~TFirebirdServer();
    TFirebirdServer(const TFirebirdServer&) = delete;
    TFirebirdServer& operator=(const TFirebirdServer&) = delete;

    // A line of the server's firebird.conf of the test's own ("WireCrypt = Disabled" lets a relay read
    // the protocol); before the first Start.
    void AddConfigLine(const QString& pLine) { FConfigLines << pLine; }
    // The address the server listens on (127.0.0.1 unless told): empty for every address, which only a server
    // inside a private network namespace may use; before the first Start.
    void SetBindAddress(const QString& pAddress) { FBindAddress = pAddress; }
    // Starts the server and returns once its port answers; the first start prepares the root folder.
    void Start();
    // Asks the server to end, as a service stop does, and kills it when it is still there after pGrace
    // (now and then Firebird 3's server does not get to its end on SIGTERM).
    void Stop(std::chrono::milliseconds pGrace = std::chrono::milliseconds(2000));
    // Kills the server at once, as a crash or a power cut would.
    void Kill() { Stop(std::chrono::milliseconds(0)); }
    bool Running();
    pid_t Pid() const { return FPid; }

    static QString Host() { return QStringLiteral("127.0.0.1"); }
    quint16 Port() const { return FPort; }
    static QString User() { return QStringLiteral("SYSDBA"); }
    static QString Password() { return QStringLiteral("masterkey"); }
    QString RootFolder() const { return FRoot.path(); }
    QString DataFolder() const;

    // How a desk names a database file of the data folder on this server: "127.0.0.1/port:/folder/name".
    QString DatabaseText(const QString& pName) const;
    // Creates pName in the data folder through the server, with the base schema (and, with
    // pReferenceRows, the demo event and ticket types); returns its DatabaseText.
    QString CreateBaseDatabase(const QString& pName = QStringLiteral("kivo.fdb"), bool pReferenceRows = true) const;
    // Sets pDatabase up for desks as kivo-admin setup-server does (schema, LINGER, the desk role and the desk
    // user with the password below) and returns the desk's login.
    TDeskLogin SetUpForDesks(const QString& pDatabase, int pLingerSeconds = 60) const;
    static QString DeskPassword() { return QStringLiteral("Caixa-de-teste-1"); }

    // Whether the server program is installed (Debian package firebird3.0-server).
    static QString ServerProgram();
    // Whether 127.0.0.1:pPort can be bound now.
    static bool PortFree(quint16 pPort);

private:
    void Prepare();
    void InitSecurityDatabase(const QString& pInstallRoot);
    void WaitUntilAnswering();
    QString ServerOutput() const;

    QTemporaryDir FRoot;
    quint16 FPort = 0;
    pid_t FPid = 0;
    bool FPrepared = false;
    QStringList FConfigLines;
    QString FBindAddress = Host();
};

} // namespace kivo::test
