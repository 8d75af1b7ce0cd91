#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace kivo::test {

// A TCP relay on 127.0.0.1 in front of a server port, for network paths that go silent in the middle
// of a conversation. It sees what the client sends one read at a time (a "message": the Firebird client
// waits for most replies, so one request, or a few sent together). A trigger on the first message that
// matches a predicate runs an action (e.g. stop the server) before that message is forwarded, and may
// then silence its connection: nothing more crosses it either way, and both sockets stay open, as a
// dead path leaves them.
class TTcpRelay
{
public:
    // pMessage, and what the client sent before it on the same connection.
    using TPredicate = std::function<bool(const QByteArray& pMessage, const QList<QByteArray>& pEarlier)>;

    explicit TTcpRelay(quint16 pTargetPort);
    ~TTcpRelay();
    TTcpRelay(const TTcpRelay&) = delete;
    TTcpRelay& operator=(const TTcpRelay&) = delete;

    quint16 Port() const;
    // How a desk names pPath through this relay: "127.0.0.1/port:path".
    QString DatabaseText(const QString& pPath) const;

    // Connections accepted so far.
    int Connections() const;
    // Whether the client has closed connection pConnection (counting from 0).
    bool ClientGone(int pConnection) const;

    // On any connection, open or accepted from now on, at the first client message that matches pWhen: run
    // pAction, forward the message, and with pSilence forward nothing more on that connection.
    void Arm(TPredicate pWhen, std::function<void()> pAction, bool pSilence);
    void Disarm();
    bool Tripped() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

} // namespace kivo::test
