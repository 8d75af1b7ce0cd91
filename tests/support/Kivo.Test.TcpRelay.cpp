/*
 * A loopback TCP relay. It listens on a free port and, for each client it accepts, connects to the
 * target port; one background thread then copies bytes both ways. A test can arm a one-shot
 * trigger that inspects each client message. When it matches, its action runs and the pair may go
 * silent: nothing more is forwarded, and one side closing no longer closes the other. TState is
 * shared with the thread, and its mutex guards the pairs, the trigger and the tripped flag.
 */
#include "Kivo.Test.TcpRelay.h"

#include "infra/Kivo.Infra.Exception.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kivo::test {

namespace {

sockaddr_in Loopback(quint16 pPort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(pPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool SendAll(int pSocket, const char* pData, ssize_t pSize)
{
    while (pSize > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. EINTR
        // retries, and short sends loop until every byte has gone or send fails.
        const ssize_t sent = ::send(pSocket, pData, size_t(pSize), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        pData += sent;
        pSize -= sent;
    }
    return true;
}

// One relayed connection. A descriptor becomes -1 once closed, and ClientMessages holds the
// earlier client messages passed to the trigger's predicate.
struct TPair
{
    int Client = -1;
    int Server = -1;
    bool Silent = false;
    bool ClientGone = false;
    QList<QByteArray> ClientMessages;
};

struct TTrigger
{
    // Only pairs whose index is at least this are tested; Arm always sets 0.
    size_t FirstConnection = 0;
    TTcpRelay::TPredicate When;
    std::function<void()> Action;
    bool Silence = false;
};

} // namespace

struct TTcpRelay::TState
{
    quint16 Target = 0;
    quint16 Port = 0;
    int Listener = -1;
    int Wake[2] = {-1, -1};
    std::thread Thread;

    mutable std::mutex Mutex;
    std::vector<TPair> Pairs;
    TTrigger Trigger;
    bool Tripped = false;

    void Run();
    void Accept();
    // False when the pair is done with.
    bool Pass(size_t pPair, bool pFromClient);
};

TTcpRelay::TTcpRelay(quint16 pTargetPort) : FState(std::make_shared<TState>())
{
    FState->Target = pTargetPort;
    FState->Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    // Binding port 0 lets the kernel pick a free port, which getsockname reads back. Any failed
    // step throws.
    if (FState->Listener < 0 || ::bind(FState->Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FState->Listener, 16) != 0 ||
        ::getsockname(FState->Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(FState->Wake, O_CLOEXEC) != 0) {
        throw Exception(QStringLiteral("Cannot open the relay's port"));
    }
    FState->Port = ntohs(address.sin_port);
    // The thread holds its own copy of the shared state.
    FState->Thread = std::thread([state = FState] { state->Run(); });
}

TTcpRelay::~TTcpRelay()
{
    const char stop = 's';
    (void)::write(FState->Wake[1], &stop, 1);
    FState->Thread.join();
    for (const TPair& pair : FState->Pairs) {
        for (const int socket : {pair.Client, pair.Server}) {
            if (socket >= 0) {
                ::close(socket);
            }
        }
    }
    ::close(FState->Listener);
    ::close(FState->Wake[0]);
    ::close(FState->Wake[1]);
}

quint16 TTcpRelay::Port() const
{
    return FState->Port;
}

QString TTcpRelay::DatabaseText(const QString& pPath) const
{
    return QStringLiteral("127.0.0.1/%1:%2").arg(FState->Port).arg(pPath);
}

int TTcpRelay::Connections() const
{
    std::lock_guard lock(FState->Mutex);
    return int(FState->Pairs.size());
}

bool TTcpRelay::ClientGone(int pConnection) const
{
    std::lock_guard lock(FState->Mutex);
    // An index outside the accepted pairs gives false.
    return pConnection >= 0 && size_t(pConnection) < FState->Pairs.size() &&
           FState->Pairs[size_t(pConnection)].ClientGone;
}

void TTcpRelay::Arm(TPredicate pWhen, std::function<void()> pAction, bool pSilence)
{
    std::lock_guard lock(FState->Mutex);
    // Every connection, open or to come: a desk holds its connection between scans.
    FState->Trigger = TTrigger{0, std::move(pWhen), std::move(pAction), pSilence};
    // Disarm does not reset Tripped, so a test can still read it after disarming.
    FState->Tripped = false;
}

bool TTcpRelay::Tripped() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->Tripped;
}

void TTcpRelay::Disarm()
{
    std::lock_guard lock(FState->Mutex);
    FState->Trigger = TTrigger();
}

void TTcpRelay::TState::Run()
{
    for (;;) {
        // The poll set is rebuilt each round from the open descriptors. Slot 0 is the wake pipe,
        // slot 1 the listener, then one slot per open socket; owners maps each slot back to its
        // pair index and direction.
        std::vector<pollfd> polled{{Wake[0], POLLIN, 0}, {Listener, POLLIN, 0}};
        std::vector<std::pair<size_t, bool>> owners{{0, false}, {0, false}};
        {
            std::lock_guard lock(Mutex);
            for (size_t i = 0; i < Pairs.size(); ++i) {
                if (Pairs[i].Client >= 0) {
                    polled.push_back({Pairs[i].Client, POLLIN, 0});
                    owners.emplace_back(i, true);
                }
                if (Pairs[i].Server >= 0) {
                    polled.push_back({Pairs[i].Server, POLLIN, 0});
                    owners.emplace_back(i, false);
                }
            }
        }
        // With no timeout, poll waits until something happens. An interrupt retries, and any other
        // error ends the thread.
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Any event on the wake pipe stops the loop before more is accepted or passed.
        if (polled[0].revents) {
            return;
        }
        if (polled[1].revents & POLLIN) {
            Accept();
        }
        for (size_t i = 2; i < polled.size(); ++i) {
            if (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                Pass(owners[i].first, owners[i].second);
            }
        }
    }
}

void TTcpRelay::TState::Accept()
{
    const int client = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return;
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(Target);
    // The connect to the target blocks. When it fails, the client is closed at once, so it sees
    // its connection end.
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        if (server >= 0) {
            ::close(server);
        }
        return;
    }
    std::lock_guard lock(Mutex);
    // A pair's index is its accept order, which Connections and ClientGone use.
    Pairs.push_back(TPair{client, server, false, false, {}});
}

bool TTcpRelay::TState::Pass(size_t pPair, bool pFromClient)
{
    std::function<void()> action;
    int from = -1;
    int to = -1;
    bool silent = false;
    bool tripped = false;
    char buffer[65536];
    ssize_t size = 0;
    {
        std::lock_guard lock(Mutex);
        TPair& pair = Pairs[pPair];
        from = pFromClient ? pair.Client : pair.Server;
        to = pFromClient ? pair.Server : pair.Client;
        if (from < 0) {
            return false;
        }
        // poll reported the socket readable or hung up, so recv returns at once. It runs under the
        // lock, and 0 or an error means that side is done.
        size = ::recv(from, buffer, sizeof buffer, 0);
        if (size <= 0) {
            // A silent path never tells the other side that this one has gone.
            pair.ClientGone = pair.ClientGone || pFromClient;
            ::close(from);
            (pFromClient ? pair.Client : pair.Server) = -1;
            if (!pair.Silent && to >= 0) {
                ::close(to);
                (pFromClient ? pair.Server : pair.Client) = -1;
            }
            return false;
        }
        if (pFromClient && !pair.Silent) {
            const QByteArray message(buffer, size);
            // Only client-to-server data on a non-silent pair reaches the trigger. The trigger is
            // cleared once it fires, so it fires at most once per Arm.
            if (Trigger.When && pPair >= Trigger.FirstConnection && Trigger.When(message, pair.ClientMessages)) {
                action = Trigger.Action;
                tripped = true;
                Tripped = true;
                pair.Silent = Trigger.Silence;
                silent = Trigger.Silence;
                Trigger = TTrigger();
            }
            pair.ClientMessages.push_back(message);
        } else {
            silent = pair.Silent;
        }
    }
    // The action runs outside the lock. Since the mutex is not recursive, it can therefore call
    // the relay's own locking methods.
    if (action) {
        action();
    }
    // The message that trips the trigger still goes through; after it the path is dead.
    if ((!silent || tripped) && to >= 0) {
        SendAll(to, buffer, size);
    }
    return true;
}

} // namespace kivo::test
