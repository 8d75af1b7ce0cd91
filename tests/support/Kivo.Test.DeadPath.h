#pragma once

#include <QString>
#include <QStringList>

namespace kivo::test {

// Two private network namespaces joined by a veth pair, for a desk whose network path dies without a word. The
// thread that builds the object enters the server side until the object goes: a server it starts runs there,
// and its own connections reach that server on 127.0.0.1. A desk program runs on the desk side through
// DeskArguments. Cut() takes the desk side's address away: what the server sends to the desk is then dropped
// unanswered, as on a dead path, while the server's own link stays up. The kernel settings of the server side
// are its own, so a test may shorten them. Needs root and iproute2; without them SkipReason() says why.
class TTestDeadPath
{
public:
    TTestDeadPath();
    ~TTestDeadPath();
    TTestDeadPath(const TTestDeadPath&) = delete;
    TTestDeadPath& operator=(const TTestDeadPath&) = delete;

    bool IsReady() const { return FSkipReason.isEmpty(); }
    QString SkipReason() const { return FSkipReason; }

    // Where the desk side reaches the server side.
    static QString ServerAddress() { return QStringLiteral("10.213.0.1"); }
    // The program and arguments that run pProgram on the desk side.
    static QString DeskProgram() { return QStringLiteral("ip"); }
    QStringList DeskArguments(const QString& pProgram, const QStringList& pArguments) const;

    // A kernel setting of the server side, as /proc/sys names it ("net/ipv4/tcp_retries2").
    void SetServerKernelValue(const QString& pName, int pValue);
    void Cut();

private:
    bool Run(const QStringList& pArguments);

    QString FServerSide;
    QString FDeskSide;
    QString FDeskLink;
    int FOwnNamespace = -1;
    QString FSkipReason;
};

} // namespace kivo::test
