// kivo-admin: sets up and checks the event's Firebird server for the desks, keeps its check-in lists and the desks'
// shared key. It
// connects as SYSDBA with a password given by option, by ISC_PASSWORD or typed at its prompt, and never stores or
// shows it.
#include "checkin/lists/Kivo.Checkin.ListStore.h"
#include "database/Kivo.Server.Database.Admin.h"
#include "database/Kivo.Server.Database.Check.h"
#include "database/Kivo.Server.Database.DeadDesk.h"
#include "database/Kivo.Server.Database.PeerKey.h"
#include "database/Kivo.Server.Database.SupervisorUsers.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.FirebirdFile.h"
#include "platform/Kivo.Platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace kivo;

namespace {

// Process exit codes. ecUsage covers bad arguments, a missing or empty password, and list errors
// the store rejects; ecFailed covers failing to connect and any other error during the work.
enum TExitCode
{
    ecOk = 0,
    ecProblems = 1, // check found something wrong
    ecUsage = 2,
    ecFailed = 3
};

// Wait for the probe in Reachable; its message divides it by 1000, so it reports 10 s.
constexpr int kReachTimeoutMs = 10000;
// Used when no --timeout is given; the watchdog ends the program after this many seconds.
constexpr int kDefaultTimeoutSeconds = 300;

// Printed alone on stderr after an error from Parse, or on stdout together with the other three
// usage texts when --help or -h is given.
const char* const kUsage =
    "Uso:\n"
    "  kivo-admin setup-server --database HOST[/PORTA]:CAMINHO [--user SYSDBA] [--password SENHA]\n"
    "             [--linger SEGUNDOS] [--desks N|NOME,NOME...] [--desk-user NOME] [--desk-password SENHA]\n"
    "             [--new-desk-password] [--desk-database TEXTO] [--server-conf ARQUIVO] [--timeout SEGUNDOS]\n"
    "  kivo-admin check --database HOST[/PORTA]:CAMINHO [--user SYSDBA] [--password SENHA]\n"
    "             [--desks N|NOME,NOME...] [--desk-user NOME] [--server-conf ARQUIVO] [--timeout SEGUNDOS]\n"
    "\n"
    "setup-server  atualiza o esquema do banco, liga o LINGER (padrão 60 s), confere as gravações\n"
    "              forçadas, cria o papel KIVO_CHECKIN, que só pode executar os procedimentos das mesas\n"
    "              e ler as visões do painel, e os usuários das mesas com esse papel, e escreve na saída\n"
    "              as linhas do KivoServer.properties de cada mesa. Rodar de novo não muda o que já está certo.\n"
    "              Diz também em quanto tempo o servidor libera um ingresso bloqueado por uma mesa\n"
    "              que caiu (DummyPacketInterval do firebird.conf) e o que ajustar.\n"
    "check         diz o que falta no servidor para as mesas; sai com 0 se está tudo certo, 1 se não.\n"
    "\n"
    "--user, --password    administrador do servidor (padrão: ISC_USER ou SYSDBA; ISC_PASSWORD ou a\n"
    "                      senha pedida sem eco). Prefira ISC_PASSWORD ou a pergunta: a linha de comando\n"
    "                      é vista por outros usuários desta máquina. A senha não é guardada nem mostrada.\n"
    "--desks N             um usuário por mesa: KIVO_CAIXA_01 a KIVO_CAIXA_N (N de 1 a 99)\n"
    "--desks NOME,NOME     um usuário por mesa nomeada: KIVO_CAIXA_NOME (letras, dígitos e _)\n"
    "                      Cada um recebe uma senha gerada; trocar a de uma mesa não para as outras.\n"
    "--desk-user NOME      um só usuário para todas as mesas (padrão KIVO_CAIXA, quando não há --desks)\n"
    "--desk-password SENHA senha do usuário de --desk-user; sem ela, um usuário novo recebe uma senha\n"
    "                      gerada e um existente mantém a sua\n"
    "--new-desk-password   gera uma senha nova para os usuários das mesas que já existem\n"
    "--desk-database TEXTO Server.Database como as mesas alcançam o servidor (padrão: o --database)\n"
    "--linger SEGUNDOS     tempo que o servidor mantém o banco aberto sem conexões (0 desliga)\n"
    "--server-conf ARQUIVO firebird.conf do servidor (padrão: o do próprio servidor, se ele roda nesta\n"
    "                      máquina; de outra máquina ele não pode ser lido)\n"
    "--timeout SEGUNDOS    desiste se o servidor não terminar nesse tempo (padrão 300)\n"
    "\n"
    "Saída: 0 certo, 1 problemas encontrados (check), 2 uso inválido, 3 falha.\n";

// Printed after the usage above.
const char* const kSupervisorUsage =
    "\n"
    "Supervisores:\n"
    "  kivo-admin supervisor add NOME --database HOST[/PORTA]:CAMINHO [--user SYSDBA] [--password SENHA]\n"
    "             [--supervisor-password SENHA | --ask-supervisor-password] [--timeout SEGUNDOS]\n"
    "  kivo-admin supervisor remove NOME --database HOST[/PORTA]:CAMINHO [--user SYSDBA] [--password SENHA]\n"
    "             [--timeout SEGUNDOS]\n"
    "\n"
    "supervisor add     cria no servidor o usuário NOME com o papel KIVO_SUPERVISOR neste banco: com ele a\n"
    "                   janela Supervisor busca vendas, admite à mão e desfaz entradas, e o painel exporta\n"
    "                   as leituras. Sem senha informada, gera uma e a escreve uma única vez na saída;\n"
    "                   --ask-supervisor-password a pede duas vezes, sem eco. O papel KIVO_SUPERVISOR é\n"
    "                   criado por setup-server, e check confere os direitos dele.\n"
    "supervisor remove  tira de NOME o papel KIVO_SUPERVISOR, encerra as conexões dele a este banco e o\n"
    "                   apaga do servidor.\n";

// Printed after the supervisors' usage.
const char* const kListUsage =
    "\n"
    "Listas de check-in:\n"
    "  kivo-admin list add NOME --database BANCO --event ID [--from \"dd/MM/aaaa HH:mm\"]\n"
    "             [--until \"dd/MM/aaaa HH:mm\"] [--types ID,ID...] [--attention ID=TEXTO]... [--reentry]\n"
    "  kivo-admin list show --database BANCO\n"
    "  kivo-admin list disable NOME --database BANCO\n"
    "  kivo-admin list enable NOME --database BANCO\n"
    "             (todas aceitam [--user SYSDBA] [--password SENHA] [--timeout SEGUNDOS])\n"
    "\n"
    "BANCO é HOST[/PORTA]:CAMINHO (servidor) ou o caminho de um arquivo local.\n"
    "list add      cria a lista NOME do evento ID: a janela vai de --from (inclusive) a --until (exclusive),\n"
    "              cada uma pode faltar; --types diz os tipos de ingresso admitidos (sem ele, todos os do\n"
    "              evento); --attention dá a um tipo o texto que o atendente confere antes de deixar\n"
    "              entrar; --reentry deixa voltar quem saiu.\n"
    "list show     mostra cada lista: número, nome, evento, janela, reentrada, se está ativa e os tipos.\n"
    "list disable  desativa a lista NOME (as mesas dela recusam tudo até ela voltar); enable a reativa.\n";

// Printed after the lists' usage.
const char* const kPeerKeyUsage =
    "\n"
    "Chave das mesas:\n"
    "  kivo-admin peer-key --database BANCO [--rotate] [--user SYSDBA] [--password SENHA] [--timeout SEGUNDOS]\n"
    "\n"
    "peer-key      cria no banco a chave com que as mesas assinam os avisos que trocam entre si (32 bytes\n"
    "              aleatórios), quando ainda não há uma; --rotate troca a chave existente por uma nova.\n"
    "              Cada mesa a recebe do servidor e a guarda, legível só pelo seu usuário, em\n"
    "              KivoCheckin.peerkey, ao lado da sua configuração. A chave não é mostrada.\n";

// Options of setup-server and check. The supervisor, list and peer-key commands reuse it as their
// Admin part, where TakeAdminOption fills only database, user, password and timeout.
struct TArguments
{
    QString Command;
    QString Database;
    QString DeskDatabase;
    QString ServerConf;
    QString User;
    QString Password;
    // Tells an explicit --password, even an empty one, from no option at all; ReadAdminPassword
    // looks at ISC_PASSWORD and the prompt only while this is false.
    bool PasswordGiven = false;
    int TimeoutSeconds = kDefaultTimeoutSeconds;
    TServerSetupOptions Setup;
    // Set by --desk-user; Parse uses it to refuse --desks together with --desk-user, and Check
    // uses it to add that one user to the names it checks.
    bool DeskUserGiven = false;
    // Stays a null string when --desks is absent, and Parse tests isNull rather than isEmpty, so
    // an empty --desks value still goes through DeskUsersFor and is judged there.
    QString Desks; // --desks as typed
};

// All messages go to stderr in the local encoding, which leaves stdout for the lines meant to be
// copied or read by a script.
void Say(const QString& pText)
{
    std::fprintf(stderr, "%s\n", pText.toLocal8Bit().constData());
}

// Reads the arguments; an empty text means they are usable.
QString Parse(const QStringList& pArguments, TArguments& pResult)
{
    if (pArguments.isEmpty()) {
        return QStringLiteral("Informe o comando: setup-server, check, supervisor, list ou peer-key.");
    }
    pResult.Command = pArguments.first();
    const bool setup = pResult.Command == QLatin1String("setup-server");
    // Only setup-server and check get this far, because main sends supervisor, list and peer-key
    // elsewhere first; the empty-arguments message above still names all five commands.
    if (!setup && pResult.Command != QLatin1String("check")) {
        return QStringLiteral("Comando desconhecido: %1").arg(pResult.Command);
    }
    // Options are read as name and value pairs; --new-desk-password is the one flag without a
    // value, and only setup-server accepts it.
    for (qsizetype i = 1; i < pArguments.size(); ++i) {
        const QString& name = pArguments.at(i);
        if (setup && name == QLatin1String("--new-desk-password")) {
            pResult.Setup.NewDeskPassword = true;
            continue;
        }
        // An option in last place with no value after it stops parsing with an error instead of
        // being ignored.
        if (i + 1 >= pArguments.size()) {
            return QStringLiteral("Falta o valor de %1.").arg(name);
        }
        const QString value = pArguments.at(++i);
        // numeric stays true for options that are not numbers, so the shared check below can only
        // fail for --timeout and --linger.
        bool numeric = true;
        if (name == QLatin1String("--database")) {
            pResult.Database = value.trimmed();
        } else if (name == QLatin1String("--user")) {
            pResult.User = value.trimmed();
        } else if (name == QLatin1String("--password")) {
            pResult.Password = value;
            pResult.PasswordGiven = true;
        } else if (name == QLatin1String("--desk-user")) {
            pResult.Setup.DeskUser = value.trimmed();
            pResult.DeskUserGiven = true;
        } else if (name == QLatin1String("--desks")) {
            pResult.Desks = value;
        } else if (name == QLatin1String("--server-conf")) {
            pResult.ServerConf = value.trimmed();
        } else if (name == QLatin1String("--timeout")) {
            pResult.TimeoutSeconds = value.toInt(&numeric);
            // A timeout of zero or less counts as invalid, while --linger takes 0, which the usage
            // says turns lingering off.
            numeric = numeric && pResult.TimeoutSeconds > 0;
        } else if (setup && name == QLatin1String("--linger")) {
            pResult.Setup.LingerSeconds = value.toInt(&numeric);
        } else if (setup && name == QLatin1String("--desk-password")) {
            pResult.Setup.DeskPassword = value;
        } else if (setup && name == QLatin1String("--desk-database")) {
            pResult.DeskDatabase = value.trimmed();
        } else {
            return QStringLiteral("Opção inválida para %1: %2").arg(pResult.Command, name);
        }
        if (!numeric) {
            return QStringLiteral("Valor inválido para %1: %2").arg(name, value);
        }
    }
    if (pResult.Database.isEmpty()) {
        return QStringLiteral("Informe o banco do servidor com --database HOST[/PORTA]:CAMINHO.");
    }
    // Only server text is accepted here, unlike list and peer-key, which also take a local file
    // path.
    if (!IsServerDatabaseText(pResult.Database)) {
        return QStringLiteral("\"%1\" não é um banco num servidor: informe HOST[/PORTA]:CAMINHO, por exemplo "
                              "192.168.0.10:/var/lib/firebird/3.0/data/evento.fdb.")
            .arg(pResult.Database);
    }
    if (!pResult.DeskDatabase.isEmpty() && !IsServerDatabaseText(pResult.DeskDatabase)) {
        return QStringLiteral("\"%1\" não é um banco num servidor (--desk-database).").arg(pResult.DeskDatabase);
    }
    // The user falls back to ISC_USER and then to SYSDBA only when --user was absent or only
    // blanks.
    if (pResult.User.isEmpty()) {
        pResult.User = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA")).trimmed();
    }
    if (setup && !pResult.Setup.DeskPassword.isEmpty() && pResult.Setup.NewDeskPassword) {
        return QStringLiteral("Use --desk-password ou --new-desk-password, não os dois.");
    }
    // The desk user list is built now, so a bad --desks text is a usage error reported before any
    // password is asked; the message of whatever DeskUsersFor throws is returned as is.
    if (!pResult.Desks.isNull()) {
        if (pResult.DeskUserGiven) {
            return QStringLiteral("Use --desks ou --desk-user, não os dois.");
        }
        if (!pResult.Setup.DeskPassword.isEmpty()) {
            return QStringLiteral("--desk-password vale só com --desk-user; com --desks cada mesa recebe uma senha "
                                  "gerada.");
        }
        try {
            pResult.Setup.DeskUsers = TServerSetup::DeskUsersFor(pResult.Desks);
        } catch (const std::exception& error) {
            return ExceptionMessage(error);
        }
    }
    return {};
}

// Ends the program once the server has taken too long; the server undoes the transaction left open.
class TWatchdog
{
public:
    // The thread starts in the constructor and waits on FDone for up to pSeconds. The predicate
    // makes it ignore spurious wakeups, and it ends the wait at once if the destructor had already
    // set FStopped.
    explicit TWatchdog(int pSeconds)
        : FThread([this, pSeconds] {
              std::unique_lock<std::mutex> lock(FMutex);
              if (!FDone.wait_for(lock, std::chrono::seconds(pSeconds), [this] { return FStopped; })) {
                  Say(QStringLiteral("O servidor não terminou em %1 s; o que estava em curso foi desfeito. "
                                     "Rode de novo.")
                          .arg(pSeconds));
                  // _Exit ends the process immediately with ecFailed, without running destructors
                  // or atexit handlers, so nothing more is sent to the server.
                  std::_Exit(ecFailed);
              }
          })
    {
    }
    // FStopped is set under the lock before the notify, so the waiting thread cannot miss it
    // between its check and its wait; join then blocks until the thread has returned.
    ~TWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FStopped = true;
        }
        FDone.notify_all();
        FThread.join();
    }
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

private:
    std::mutex FMutex;
    std::condition_variable FDone;
    bool FStopped = false;
    // Declared after the mutex, the condition and the flag, so all three are built before the
    // thread that uses them starts; moving it up would let the thread run on members not yet
    // constructed.
    std::thread FThread;
};

// Probes the server's port before the database client tries, so an unreachable host fails after
// kReachTimeoutMs with advice. Text that ServerAddress cannot split, or whose port comes back 0,
// is treated as reachable and left to the client.
bool Reachable(const QString& pDatabase)
{
    QString host;
    int port = 0;
    if (!ServerAddress(pDatabase, host, port) || port == 0) {
        return true; // the client will say what is wrong
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    if (ProbeHttpConnection(url.toString(), kReachTimeoutMs)) {
        return true;
    }
    Say(QStringLiteral("O servidor %1 não respondeu na porta %2 em %3 s: confira o endereço, se o Firebird está "
                       "rodando e se o firewall deixa a porta passar.")
            .arg(host)
            .arg(port)
            .arg(kReachTimeoutMs / 1000));
    return false;
}

// The administrator's password from the option, ISC_PASSWORD or the prompt; false (said why) when there is none.
bool ReadAdminPassword(TArguments& pArguments)
{
    // An explicit --password wins, then ISC_PASSWORD, then a prompt with no echo; once a source
    // sets PasswordGiven the later ones are skipped.
    if (!pArguments.PasswordGiven && qEnvironmentVariableIsSet("ISC_PASSWORD")) {
        pArguments.Password = qEnvironmentVariable("ISC_PASSWORD");
        pArguments.PasswordGiven = true;
    }
    if (!pArguments.PasswordGiven &&
        !ReadHiddenLine(QStringLiteral("Senha de %1 no servidor: ").arg(pArguments.User), pArguments.Password)) {
        Say(QStringLiteral("Nenhuma senha foi informada."));
        return false;
    }
    // An empty password from any source is refused here, including --password "" and an empty
    // ISC_PASSWORD.
    if (pArguments.Password.isEmpty()) {
        Say(QStringLiteral("A senha de %1 está vazia.").arg(pArguments.User));
        return false;
    }
    return true;
}

// Reaches the server and connects as the administrator; false (said why) when either fails.
bool ConnectAsAdmin(const TArguments& pArguments, TSqlConnection& pConnection, TSqlConnectionAdapter& pAdapter)
{
    if (!Reachable(pArguments.Database)) {
        return false;
    }
    // The parameters are set before Build, so the adapter wraps a fully configured connection; the
    // failure message names only the database, the user and the client's error.
    pConnection.SetParam(QStringLiteral("Database"), pArguments.Database);
    pConnection.SetParam(QStringLiteral("User_Name"), pArguments.User);
    pConnection.SetParam(QStringLiteral("Password"), pArguments.Password);
    pAdapter.Build(std::make_unique<TSqlComponentAdapter>(pConnection));
    try {
        pAdapter.Connect();
    } catch (const std::exception& error) {
        Say(QStringLiteral("Não foi possível conectar a %1 como %2: %3")
                .arg(pArguments.Database, pArguments.User, ExceptionMessage(error)));
        return false;
    }
    return true;
}

// Passes the admin login and the optional --server-conf so FindDeadDeskSetting can locate the
// server's settings; Known and IsProblem on the result decide how SetupServer and Check report it.
TDeadDeskSetting DeadDeskSetting(TSqlConnectionAdapter& pAdapter, const TArguments& pArguments)
{
    return FindDeadDeskSetting(pAdapter, pArguments.Database, pArguments.User, pArguments.Password,
                               pArguments.ServerConf);
}

int SetupServer(TSqlConnectionAdapter& pAdapter, const TArguments& pArguments)
{
    // Run returns report lines in three groups, what was changed, what was already right and
    // warnings, plus one account per desk.
    TServerSetupReport report = TServerSetup(pAdapter).Run(pArguments.Setup);
    // A server setting: said, never changed from here (it takes a restart of the server).
    const TDeadDeskSetting deadDesk = DeadDeskSetting(pAdapter, pArguments);
    (deadDesk.Known && !deadDesk.IsProblem() ? report.Unchanged : report.Warnings) << deadDesk.Text();
    // Printed in order: changed, ok, then warnings. A dead-desk setting that is known and fine was
    // filed with the ok lines above; an unknown or bad one goes with the warnings.
    for (const QString& line : report.Changes) {
        Say(QStringLiteral("feito: ") + line);
    }
    for (const QString& line : report.Unchanged) {
        Say(QStringLiteral("ok: ") + line);
    }
    for (const QString& line : report.Warnings) {
        Say(QStringLiteral("ATENÇÃO: ") + line);
    }
    // A desk account with an empty password kept its existing one, so there is nothing to print
    // for it and the admin is told to reuse the password that desk already has.
    QStringList kept;
    for (const TDeskAccount& desk : report.Desks) {
        if (desk.Password.isEmpty()) {
            kept << desk.User;
        }
    }
    // The text for a single name depends on --desks: without it one shared user serves every desk,
    // with it each user serves only its own desk.
    if (kept.size() == 1) {
        Say((pArguments.Setup.DeskUsers.isEmpty() ? QStringLiteral("A senha de %1 não mudou: use nas mesas a que elas "
                                                                   "já têm, ou rode de novo com --new-desk-password "
                                                                   "para gerar outra.")
                                                  : QStringLiteral("A senha de %1 não mudou: use na mesa a que ela já "
                                                                   "tem, ou rode de novo com --new-desk-password para "
                                                                   "gerar outra."))
                .arg(kept.front()));
    } else if (kept.size() > 1) {
        Say(QStringLiteral("As senhas de %1 não mudaram: use em cada mesa a que ela já tem, ou rode de novo com "
                           "--new-desk-password para gerar outras.")
                .arg(kept.join(QStringLiteral(", "))));
    }
    // Desks are told --desk-database when given, otherwise the same text used to connect from
    // here.
    const QString database = pArguments.DeskDatabase.isEmpty() ? pArguments.Database : pArguments.DeskDatabase;
    const bool perDesk = !pArguments.Setup.DeskUsers.isEmpty();
    Say(perDesk ? QStringLiteral("Linhas do KivoServer.properties de cada mesa (cada uma com o seu usuário):")
                : QStringLiteral("Linhas do KivoServer.properties de cada mesa:"));
    // stderr is flushed before the properties lines go to stdout, so the heading comes before them
    // when both streams share a terminal.
    std::fflush(stderr);
    QStringList lines;
    for (const TDeskAccount& desk : report.Desks) {
        // Per-desk output separates blocks with an empty line and heads each with the user name
        // after the first DeskUserPrefix().size() characters; if that prefix were KIVO_CAIXA_, the
        // user KIVO_CAIXA_03 would head its block as Mesa 03.
        if (perDesk) {
            if (!lines.isEmpty()) {
                lines << QString();
            }
            lines << QStringLiteral("// Mesa ") + desk.User.mid(TDeskRights::DeskUserPrefix().size());
        }
        lines << QStringLiteral("Server.Database=") + database;
        lines << QStringLiteral("Server.User=") + desk.User;
        // Server.Password is left out for a kept password, so that desk's existing line must stay
        // in its file.
        if (!desk.Password.isEmpty()) {
            lines << QStringLiteral("Server.Password=") + desk.Password;
        }
        lines << QStringLiteral("Server.Role=") + TDeskRights::RoleName();
    }
    for (const QString& line : lines) {
        // Only these lines reach stdout, in UTF-8, so they can be redirected into a file while
        // every message stays on stderr.
        std::printf("%s\n", line.toUtf8().constData());
    }
    std::fflush(stdout);
    return ecOk;
}

int Check(TSqlConnectionAdapter& pAdapter, const TArguments& pArguments)
{
    // Without a desk named, every desk user the server has is looked at.
    QStringList named = pArguments.Setup.DeskUsers;
    if (pArguments.DeskUserGiven) {
        named << pArguments.Setup.DeskUser;
    }
    QStringList problems = TServerCheck(pAdapter).Problems(named);
    const TDeadDeskSetting deadDesk = DeadDeskSetting(pAdapter, pArguments);
    // A bad dead-desk setting counts as a problem and turns the exit code to ecProblems; one that
    // cannot be read only gets a warning on stderr and does not change the code.
    if (deadDesk.IsProblem()) {
        problems << deadDesk.Text();
    } else if (!deadDesk.Known) {
        Say(QStringLiteral("ATENÇÃO: ") + deadDesk.Text());
    }
    // Both the all-clear and the problem list go to stdout; the exit code 0 or 1 tells a script
    // which one it got.
    if (problems.isEmpty()) {
        std::printf("%s\n", QStringLiteral("Tudo certo: o servidor está pronto para as mesas.").toUtf8().constData());
        return ecOk;
    }
    for (const QString& problem : problems) {
        std::printf("- %s\n", problem.toUtf8().constData());
    }
    return ecProblems;
}

// ---- supervisor add / remove

struct TSupervisorArguments
{
    QString Action;
    QString Name;
    QString Password;
    bool AskPassword = false;
    // Database, user, password and timeout, filled through TakeAdminOption.
    TArguments Admin;
};

// The database and administrator options that the commands with a database share: true when pName is one of them, with
// pError set when its value is not usable.
bool TakeAdminOption(const QString& pName, const QString& pValue, TArguments& pAdmin, QString& pError)
{
    if (pName == QLatin1String("--database")) {
        pAdmin.Database = pValue.trimmed();
    } else if (pName == QLatin1String("--user")) {
        pAdmin.User = pValue.trimmed();
    } else if (pName == QLatin1String("--password")) {
        pAdmin.Password = pValue;
        pAdmin.PasswordGiven = true;
    } else if (pName == QLatin1String("--timeout")) {
        // Zero, negatives and non-numbers set pError, but the option still counts as taken, so the
        // caller returns that error instead of calling the option unknown.
        bool numeric = false;
        pAdmin.TimeoutSeconds = pValue.toInt(&numeric);
        if (!numeric || pAdmin.TimeoutSeconds <= 0) {
            pError = QStringLiteral("Valor inválido para %1: %2").arg(pName, pValue);
        }
    } else {
        // False means the name is not one of these options, leaving the caller to try its own.
        return false;
    }
    return true;
}

// Reads supervisor's arguments and checks the name and password before anything is asked of the server; an empty
// text means they are usable.
QString ParseSupervisor(const QStringList& pArguments, TSupervisorArguments& pResult)
{
    const QString use =
        QStringLiteral("Use kivo-admin supervisor add NOME ... ou kivo-admin supervisor remove NOME ....");
    if (pArguments.isEmpty() ||
        (pArguments.first() != QLatin1String("add") && pArguments.first() != QLatin1String("remove"))) {
        return use;
    }
    pResult.Action = pArguments.first();
    const bool add = pResult.Action == QLatin1String("add");
    // The name must come right after the action and may not start with --, so supervisor add
    // --database ... is refused instead of taking --database as the name.
    if (pArguments.size() < 2 || pArguments.at(1).startsWith(QLatin1String("--"))) {
        return QStringLiteral("Informe o nome do supervisor depois de supervisor %1.").arg(pResult.Action);
    }
    pResult.Name = pArguments.at(1);
    bool passwordGiven = false;
    for (qsizetype i = 2; i < pArguments.size(); ++i) {
        const QString& name = pArguments.at(i);
        // --ask-supervisor-password and --supervisor-password exist only for add; given to remove,
        // they fall through to the invalid-option error.
        if (add && name == QLatin1String("--ask-supervisor-password")) {
            pResult.AskPassword = true;
            continue;
        }
        if (i + 1 >= pArguments.size()) {
            return QStringLiteral("Falta o valor de %1.").arg(name);
        }
        const QString value = pArguments.at(++i);
        QString loginError;
        if (TakeAdminOption(name, value, pResult.Admin, loginError)) {
            if (!loginError.isEmpty()) {
                return loginError;
            }
        } else if (add && name == QLatin1String("--supervisor-password")) {
            pResult.Password = value;
            passwordGiven = true;
        } else {
            return QStringLiteral("Opção inválida para supervisor %1: %2").arg(pResult.Action, name);
        }
    }
    if (pResult.Admin.Database.isEmpty()) {
        return QStringLiteral("Informe o banco do servidor com --database HOST[/PORTA]:CAMINHO.");
    }
    // A supervisor is a server user, so a local file is refused here even though list and peer-key
    // accept one.
    if (!IsServerDatabaseText(pResult.Admin.Database)) {
        return QStringLiteral("\"%1\" não é um banco num servidor: um supervisor é um usuário do servidor Firebird; "
                              "num arquivo local o PIN do supervisor protege a janela Supervisor.")
            .arg(pResult.Admin.Database);
    }
    if (pResult.Admin.User.isEmpty()) {
        pResult.Admin.User = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA")).trimmed();
    }
    if (passwordGiven && pResult.AskPassword) {
        return QStringLiteral("Use --supervisor-password ou --ask-supervisor-password, não os dois.");
    }
    try {
        // The name CheckedName returns replaces the typed one. A password given on the command
        // line is checked here, before any connection; a typed one is checked later in
        // AskSupervisorPassword.
        pResult.Name = TSupervisorUsers::CheckedName(pResult.Name);
        if (passwordGiven) {
            TSupervisorUsers::CheckPassword(pResult.Password);
        }
    } catch (const std::exception& error) {
        return ExceptionMessage(error);
    }
    return {};
}

// The supervisor's password typed twice without echo; false (said why) when it is missing, unusable or differs.
bool AskSupervisorPassword(TSupervisorArguments& pArguments)
{
    QString again;
    // Either prompt failing counts as no password. The two entries must match exactly before
    // CheckPassword judges the password, and a mismatch stops with nothing changed.
    if (!ReadHiddenLine(QStringLiteral("Senha do supervisor %1: ").arg(pArguments.Name), pArguments.Password) ||
        !ReadHiddenLine(QStringLiteral("Repita a senha: "), again)) {
        Say(QStringLiteral("Nenhuma senha do supervisor foi informada."));
        return false;
    }
    if (again != pArguments.Password) {
        Say(QStringLiteral("As duas senhas digitadas não conferem. Nada foi mudado."));
        return false;
    }
    try {
        TSupervisorUsers::CheckPassword(pArguments.Password);
    } catch (const std::exception& error) {
        Say(ExceptionMessage(error));
        return false;
    }
    return true;
}

int Supervisor(const QStringList& pArguments)
{
    TSupervisorArguments parsed;
    const QString usageError = ParseSupervisor(pArguments, parsed);
    if (!usageError.isEmpty()) {
        Say(usageError);
        std::fputs(kSupervisorUsage, stderr);
        return ecUsage;
    }
    // Both passwords are read before the watchdog starts, so the time spent typing is not counted
    // against the timeout.
    if (!ReadAdminPassword(parsed.Admin) || (parsed.AskPassword && !AskSupervisorPassword(parsed))) {
        return ecUsage;
    }
    // Replaces the client's own handling of termination signals, so Ctrl+C ends the tool at once
    // with 130, the shell's usual code for an interrupt.
    OnTerminationSignal([] { std::_Exit(130); });
    const TWatchdog watchdog(parsed.Admin.TimeoutSeconds);
    TSqlConnection connection;
    TSqlConnectionAdapter adapter;
    if (!ConnectAsAdmin(parsed.Admin, connection, adapter)) {
        return ecFailed;
    }
    // code stays ecFailed unless the action completes, and the adapter is disconnected on every
    // path after a successful connection.
    int code = ecFailed;
    try {
        TSupervisorUsers users(adapter);
        const TSupervisorUserReport report =
            parsed.Action == QLatin1String("add") ? users.Add(parsed.Name, parsed.Password) : users.Remove(parsed.Name);
        for (const QString& line : report.Changes) {
            Say(QStringLiteral("feito: ") + line);
        }
        for (const QString& line : report.Unchanged) {
            Say(QStringLiteral("ok: ") + line);
        }
        if (parsed.Action == QLatin1String("add")) {
            // The notice goes to stderr; the user name and, when the report has one, the password
            // go to stdout after stderr is flushed, so they are the only lines a redirect
            // captures.
            if (!report.Password.isEmpty()) {
                Say(QStringLiteral("Entregue a senha abaixo ao supervisor: ela não é mostrada de novo."));
            }
            std::fflush(stderr);
            std::printf("%s\n", (QStringLiteral("Supervisor: ") + report.User).toUtf8().constData());
            if (!report.Password.isEmpty()) {
                std::printf("%s\n", (QStringLiteral("Senha: ") + report.Password).toUtf8().constData());
            }
            std::fflush(stdout);
        }
        code = ecOk;
    } catch (const std::exception& error) {
        Say(ExceptionMessage(error));
    }
    adapter.Disconect();
    return code;
}

// ---- list add / show / enable / disable

const QString kListTimeFormat = QStringLiteral("dd/MM/yyyy HH:mm");

// EventGiven is set only when --event parses, and add refuses to go on without it.
struct TListArguments
{
    QString Action;
    TCheckinList List;
    bool EventGiven = false;
    TArguments Admin;
};

bool ParseId(const QString& pText, qint64& pId)
{
    bool ok = false;
    const QString text = pText.trimmed();
    pId = text.toLongLong(&ok);
    // Accepts 1 to 2147483647 after trimming and refuses a leading + that toLongLong would accept.
    // For example, " 42 " gives 42, while "+42", "0", "-3" and "2147483648" are refused.
    return ok && pId > 0 && pId <= std::numeric_limits<qint32>::max() && !text.startsWith(QLatin1Char('+'));
}

// Reads the arguments of list; an empty text means they are usable. Nothing here reaches the database.
QString ParseList(const QStringList& pArguments, TListArguments& pResult)
{
    const QStringList actions = {QStringLiteral("add"), QStringLiteral("show"), QStringLiteral("disable"),
                                 QStringLiteral("enable")};
    if (pArguments.isEmpty() || !actions.contains(pArguments.first())) {
        return QStringLiteral("Use kivo-admin list add, list show, list disable ou list enable.");
    }
    pResult.Action = pArguments.first();
    const bool add = pResult.Action == QLatin1String("add");
    // Every action but show needs the list name right after it; show starts reading options at the
    // first argument.
    qsizetype first = 1;
    if (pResult.Action != QLatin1String("show")) {
        if (pArguments.size() < 2 || pArguments.at(1).startsWith(QLatin1String("--"))) {
            return QStringLiteral("Informe o nome da lista depois de list %1.").arg(pResult.Action);
        }
        pResult.List.Nome = pArguments.at(1);
        first = 2;
    }
    std::map<qint64, QString> attention;
    std::vector<qint64> types;
    for (qsizetype i = first; i < pArguments.size(); ++i) {
        const QString& name = pArguments.at(i);
        if (add && name == QLatin1String("--reentry")) {
            pResult.List.Reentrada = true;
            continue;
        }
        // A stray word, such as a second name, is reported instead of being skipped.
        if (!name.startsWith(QLatin1String("--"))) {
            return QStringLiteral("Argumento inesperado: %1").arg(name);
        }
        if (i + 1 >= pArguments.size()) {
            return QStringLiteral("Falta o valor de %1.").arg(name);
        }
        const QString value = pArguments.at(++i);
        QString loginError;
        if (TakeAdminOption(name, value, pResult.Admin, loginError)) {
            if (!loginError.isEmpty()) {
                return loginError;
            }
        } else if (add && name == QLatin1String("--event")) {
            if (!ParseId(value, pResult.List.EventId)) {
                return QStringLiteral("Número de evento inválido em --event: %1").arg(value);
            }
            pResult.EventGiven = true;
        } else if (add && (name == QLatin1String("--from") || name == QLatin1String("--until"))) {
            // fromString with this exact format gives an invalid time for any text that does not
            // fit it, which becomes the error below.
            const QDateTime time = QDateTime::fromString(value.trimmed(), kListTimeFormat);
            if (!time.isValid()) {
                return QStringLiteral(
                           "Data inválida em %1: \"%2\"; use dd/MM/aaaa HH:mm, por exemplo 12/12/2026 17:00.")
                    .arg(name, value);
            }
            (name == QLatin1String("--from") ? pResult.List.De : pResult.List.Ate) = time;
        } else if (add && name == QLatin1String("--types")) {
            // Each comma-separated part must be an id, so an empty part, as in 1,,2 or a trailing
            // comma, is refused; a repeated --types adds to the same collected list.
            for (const QString& part : value.split(QLatin1Char(','))) {
                qint64 id = 0;
                if (!ParseId(part, id)) {
                    return QStringLiteral("Tipo de ingresso inválido em --types: \"%1\"").arg(part);
                }
                types.push_back(id);
            }
        } else if (add && name == QLatin1String("--attention")) {
            // Only the first = separates the id from the text, so the text itself may contain =.
            const qsizetype equals = value.indexOf(QLatin1Char('='));
            if (equals < 0) {
                return QStringLiteral("Use --attention ID=TEXTO (falta o = em \"%1\").").arg(value);
            }
            qint64 id = 0;
            if (!ParseId(value.left(equals), id)) {
                return QStringLiteral("Tipo de ingresso inválido em --attention: \"%1\"").arg(value.left(equals));
            }
            const QString text = value.mid(equals + 1).trimmed();
            if (text.isEmpty()) {
                return QStringLiteral("O texto de atenção do tipo %1 está vazio.").arg(id);
            }
            // The same type twice in --attention is refused; the map also keeps the texts ordered
            // by id.
            if (attention.count(id) != 0) {
                return QStringLiteral("--attention do tipo %1 foi informado mais de uma vez.").arg(id);
            }
            attention[id] = text;
        } else {
            return QStringLiteral("Opção inválida para list %1: %2").arg(pResult.Action, name);
        }
    }
    if (pResult.Admin.Database.isEmpty()) {
        return QStringLiteral("Informe o banco com --database HOST[/PORTA]:CAMINHO ou o caminho do arquivo.");
    }
    if (pResult.Admin.User.isEmpty()) {
        pResult.Admin.User = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA")).trimmed();
    }
    if (add) {
        if (!pResult.EventGiven) {
            return QStringLiteral("Informe o evento da lista com --event ID.");
        }
        // Types follow the order of --types with the flag true and no text; --attention ids not
        // among them are appended afterwards in ascending id order with the flag false.
        for (const qint64 id : types) {
            pResult.List.Types.push_back({id, true, QString()});
        }
        // A text for a type --types does not name: the store says whether the list may carry it.
        for (const auto& [id, text] : attention) {
            auto type = std::find_if(pResult.List.Types.begin(), pResult.List.Types.end(),
                                     [id = id](const TCheckinListType& row) { return row.IngId == id; });
            if (type != pResult.List.Types.end()) {
                type->Atencao = text;
            } else {
                pResult.List.Types.push_back({id, false, text});
            }
        }
        try {
            // The list Checked returns replaces the parsed one; a rejection becomes a usage error
            // before any connection is made.
            pResult.List = TCheckinListStore::Checked(pResult.List);
        } catch (const std::exception& error) {
            return ExceptionMessage(error);
        }
    }
    return {};
}

// Connects to a server as its administrator or opens a local file; false (said why) when it cannot.
bool OpenAdminDatabase(TArguments& pArguments, TSqlConnection& pConnection, TSqlConnectionAdapter& pAdapter)
{
    // Server text goes through the password rules and the reachability probe; a local path skips
    // both.
    if (IsServerDatabaseText(pArguments.Database)) {
        return ReadAdminPassword(pArguments) && ConnectAsAdmin(pArguments, pConnection, pAdapter);
    }
    // A local file opens in this process: the file's own permissions guard it, so no password is asked.
    if (!QFileInfo(pArguments.Database).isFile()) {
        Say(QStringLiteral("O arquivo %1 não existe.").arg(pArguments.Database));
        return false;
    }
    // ISC_PASSWORD still fills the password when --password was absent, and an empty password is
    // passed on here without being refused.
    if (!pArguments.PasswordGiven && qEnvironmentVariableIsSet("ISC_PASSWORD")) {
        pArguments.Password = qEnvironmentVariable("ISC_PASSWORD");
    }
    pConnection.SetParam(QStringLiteral("Database"), pArguments.Database);
    pConnection.SetParam(QStringLiteral("User_Name"), pArguments.User);
    pConnection.SetParam(QStringLiteral("Password"), pArguments.Password);
    pAdapter.Build(std::make_unique<TSqlComponentAdapter>(pConnection));
    try {
        pAdapter.Connect();
    } catch (const std::exception& error) {
        Say(QStringLiteral("Não foi possível abrir %1: %2").arg(pArguments.Database, ExceptionMessage(error)));
        return false;
    }
    return true;
}

// Output meant for stdout, in UTF-8, unlike Say, which writes to stderr.
void Print(const QString& pLine)
{
    std::printf("%s\n", pLine.toUtf8().constData());
}

void ShowLists(const TCheckinListStore& pStore)
{
    const std::vector<TCheckinList> lists = pStore.All();
    if (lists.empty()) {
        Print(QStringLiteral("Nenhuma lista de check-in."));
        return;
    }
    // Names come from maps whose operator[] gives an empty text for an id missing from them, so
    // such rows print with a blank name.
    std::map<qint64, QString> events;
    for (const TCheckinEvent& event : pStore.Events()) {
        events[event.Id] = event.Nome;
    }
    std::map<qint64, QString> types;
    for (const TCheckinTicketType& type : pStore.TicketTypes()) {
        types[type.Id] = TCheckinListStore::TypeText(type);
    }
    for (const TCheckinList& list : lists) {
        Print(QStringLiteral("Lista %1: %2").arg(list.Id).arg(list.Nome));
        Print(QStringLiteral("  Evento: %1 (%2)").arg(list.EventId).arg(events[list.EventId]));
        Print(QStringLiteral("  Janela: ") + TCheckinListStore::WindowText(list));
        Print(QStringLiteral("  Reentrada: ") + (list.Reentrada ? QStringLiteral("sim") : QStringLiteral("não")));
        Print(QStringLiteral("  Ativa: ") + (list.Ativa ? QStringLiteral("sim") : QStringLiteral("não")));
        // The type rows follow either heading, so attention texts show even when every type of the
        // event is admitted.
        Print(list.NamesAdmitted() ? QStringLiteral("  Tipos admitidos:")
                                   : QStringLiteral("  Tipos admitidos: todos os do evento"));
        for (const TCheckinListType& type : list.Types) {
            QString line = QStringLiteral("    %1 %2").arg(type.IngId).arg(types[type.IngId]);
            if (!type.Atencao.isEmpty()) {
                line += QStringLiteral(" — atenção: ") + type.Atencao;
            }
            Print(line);
        }
    }
}

int Lists(const QStringList& pArguments)
{
    TListArguments parsed;
    const QString usageError = ParseList(pArguments, parsed);
    if (!usageError.isEmpty()) {
        Say(usageError);
        std::fputs(kListUsage, stderr);
        return ecUsage;
    }
    // Here the watchdog starts before OpenAdminDatabase, so for a server database the password
    // prompt counts against the timeout.
    OnTerminationSignal([] { std::_Exit(130); });
    const TWatchdog watchdog(parsed.Admin.TimeoutSeconds);
    TSqlConnection connection;
    TSqlConnectionAdapter adapter;
    if (!OpenAdminDatabase(parsed.Admin, connection, adapter)) {
        return ecFailed;
    }
    int code = ecFailed;
    try {
        const TCheckinListStore store(adapter);
        // Missing tables leave code at ecFailed after saying how to create them.
        if (!store.TablesExist()) {
            Say(QStringLiteral("Este banco ainda não tem as tabelas das listas: atualize o esquema (kivo-admin "
                               "setup-server num servidor, ou abra o Kivo Check-in com ele)."));
        } else if (parsed.Action == QLatin1String("show")) {
            ShowLists(store);
            code = ecOk;
        } else if (parsed.Action == QLatin1String("add")) {
            const qint64 id = store.Create(parsed.List);
            Say(QStringLiteral("feito: lista %1 criada com o número %2.").arg(parsed.List.Nome).arg(id));
            code = ecOk;
        } else {
            const bool enable = parsed.Action == QLatin1String("enable");
            // SetActive returning false means no list has that name, which counts as a usage
            // error; the messages show the name trimmed.
            if (store.SetActive(parsed.List.Nome, enable)) {
                Say(QStringLiteral("feito: lista %1 %2.")
                        .arg(parsed.List.Nome.trimmed(),
                             enable ? QStringLiteral("ativada") : QStringLiteral("desativada")));
                code = ecOk;
            } else {
                Say(QStringLiteral("A lista \"%1\" não existe.").arg(parsed.List.Nome.trimmed()));
                code = ecUsage;
            }
        }
    } catch (const ECheckinListException& error) {
        Say(error.Message() + QStringLiteral(" Nada foi mudado."));
        code = ecUsage;
    } catch (const std::exception& error) {
        Say(ExceptionMessage(error));
    }
    std::fflush(stdout);
    adapter.Disconect();
    return code;
}

// ---- peer-key

struct TPeerKeyArguments
{
    bool Rotate = false;
    TArguments Admin;
};

// Reads the arguments of peer-key; an empty text means they are usable.
QString ParsePeerKey(const QStringList& pArguments, TPeerKeyArguments& pResult)
{
    // peer-key takes no name, so options start at the first argument; --rotate is the only flag.
    for (qsizetype i = 0; i < pArguments.size(); ++i) {
        const QString& name = pArguments.at(i);
        if (name == QLatin1String("--rotate")) {
            pResult.Rotate = true;
            continue;
        }
        if (!name.startsWith(QLatin1String("--"))) {
            return QStringLiteral("Argumento inesperado: %1").arg(name);
        }
        if (i + 1 >= pArguments.size()) {
            return QStringLiteral("Falta o valor de %1.").arg(name);
        }
        const QString value = pArguments.at(++i);
        QString loginError;
        if (TakeAdminOption(name, value, pResult.Admin, loginError)) {
            if (!loginError.isEmpty()) {
                return loginError;
            }
        } else {
            return QStringLiteral("Opção inválida para peer-key: %1").arg(name);
        }
    }
    if (pResult.Admin.Database.isEmpty()) {
        return QStringLiteral("Informe o banco com --database HOST[/PORTA]:CAMINHO ou o caminho do arquivo.");
    }
    if (pResult.Admin.User.isEmpty()) {
        pResult.Admin.User = qEnvironmentVariable("ISC_USER", QStringLiteral("SYSDBA")).trimmed();
    }
    return {};
}

int PeerKey(const QStringList& pArguments)
{
    TPeerKeyArguments parsed;
    const QString usageError = ParsePeerKey(pArguments, parsed);
    if (!usageError.isEmpty()) {
        Say(usageError);
        std::fputs(kPeerKeyUsage, stderr);
        return ecUsage;
    }
    OnTerminationSignal([] { std::_Exit(130); });
    const TWatchdog watchdog(parsed.Admin.TimeoutSeconds);
    TSqlConnection connection;
    TSqlConnectionAdapter adapter;
    if (!OpenAdminDatabase(parsed.Admin, connection, adapter)) {
        return ecFailed;
    }
    int code = ecFailed;
    try {
        TServerPeerKey key(adapter);
        if (!key.TableExists()) {
            Say(QStringLiteral("Este banco ainda não tem a tabela da chave das mesas: atualize o esquema (kivo-admin "
                               "setup-server num servidor, ou abra o Kivo Check-in com ele)."));
        } else {
            // Each of the three outcomes of Set has its own message, and all of them count as
            // success.
            switch (key.Set(parsed.Rotate)) {
            case TServerPeerKey::TChange::Kept:
                Say(QStringLiteral("ok: as mesas já têm uma chave; use --rotate para trocá-la."));
                break;
            case TServerPeerKey::TChange::Set:
                Say(QStringLiteral("feito: chave das mesas criada; cada mesa a recebe na próxima conexão ao "
                                   "servidor."));
                break;
            case TServerPeerKey::TChange::Rotated:
                Say(QStringLiteral("feito: chave das mesas trocada; cada mesa recebe a nova na próxima conexão ao "
                                   "servidor, e até lá não reconhece os avisos das que já a têm."));
                break;
            }
            code = ecOk;
        }
    } catch (const std::exception& error) {
        Say(ExceptionMessage(error));
    }
    adapter.Disconect();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ProgramVersionStampAnchor();
    const QStringList arguments = app.arguments().mid(1);
    // --help or -h anywhere among the arguments wins over everything else and prints all four
    // usage texts to stdout with exit code 0.
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        std::fputs(kSupervisorUsage, stdout);
        std::fputs(kListUsage, stdout);
        std::fputs(kPeerKeyUsage, stdout);
        return ecOk;
    }
    // peer-key, list and supervisor are sent to their own handlers by the first word, before
    // Parse, which knows only setup-server and check.
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("peer-key")) {
        return PeerKey(arguments.mid(1));
    }
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("list")) {
        return Lists(arguments.mid(1));
    }
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("supervisor")) {
        return Supervisor(arguments.mid(1));
    }
    TArguments parsed;
    const QString usageError = Parse(arguments, parsed);
    if (!usageError.isEmpty()) {
        Say(usageError);
        std::fputs(kUsage, stderr);
        return ecUsage;
    }
    try {
        if (parsed.Command == QLatin1String("setup-server")) {
            // Validate runs before the password is read, so a setup option it rejects is a usage
            // error and the server is never contacted.
            TServerSetup::Validate(parsed.Setup);
        }
    } catch (const std::exception& error) {
        Say(ExceptionMessage(error));
        return ecUsage;
    }
    if (!ReadAdminPassword(parsed)) {
        return ecUsage;
    }
    // The client takes Ctrl+C for itself; hand it back so the tool ends (the server undoes what was open).
    OnTerminationSignal([] { std::_Exit(130); });
    // Declared before the connection and the adapter, so it is destroyed after them and the
    // timeout also covers their teardown after Disconect.
    const TWatchdog watchdog(parsed.TimeoutSeconds);
    TSqlConnection connection;
    TSqlConnectionAdapter adapter;
    if (!ConnectAsAdmin(parsed, connection, adapter)) {
        return ecFailed;
    }
    int code = ecFailed;
    try {
        // Any exception from the command leaves ecFailed after its message is said.
        code = parsed.Command == QLatin1String("check") ? Check(adapter, parsed) : SetupServer(adapter, parsed);
    } catch (const std::exception& error) {
        Say(ExceptionMessage(error));
    }
    adapter.Disconect();
    return code;
}
