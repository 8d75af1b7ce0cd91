#pragma once

#include "database/Kivo.Server.Database.Admin.h"

#include <QString>

namespace kivo {

class TSqlConnectionAdapter;

// How long the server keeps the attachment, the open transaction and the row locks of a desk whose network
// path died in the middle of a write. The server only lets go once its socket to the desk fails. Firebird 3
// always asks for TCP keep-alive, with the system's timings (2 h 11 min by default); DummyPacketInterval makes
// it send a packet of its own after that many silent seconds, and a packet nobody acknowledges fails the
// socket once the system gives up retransmitting it (tcp_retries2: about 15 min by default). Keep-alive is
// then no longer what ends it.
struct TDeadDeskSetting
{
    static constexpr int kRecommendedInterval = 10;
    // Longer than this and a blocked ticket is a real trouble at an entrance.
    static constexpr int kMaxReleaseSeconds = 20 * 60;

    // Whether the server's firebird.conf could be read.
    bool Known = false;
    QString ConfigFile;
    // Why the setting is unknown.
    QString Reason;
    // DummyPacketInterval in seconds; 0 when off or not set.
    int Interval = 0;
    bool IntervalSet = false;
    // The server machine's TCP timings: the system defaults unless read on this machine.
    int KeepaliveTime = 7200;
    int KeepaliveInterval = 75;
    int KeepaliveProbes = 9;
    int Retries2 = 15;

    // Reads pConfigFile and, with pThisMachine, the kernel's timings under pKernelFolder.
    static TDeadDeskSetting Read(const QString& pConfigFile, bool pThisMachine,
                                 const QString& pKernelFolder = QStringLiteral("/proc/sys/net/ipv4"));
    static TDeadDeskSetting Unreadable(const QString& pReason);

    // About how long a dead desk's ticket stays blocked.
    int ReleaseSeconds() const;
    // Only a read setting can be a problem.
    bool IsProblem() const { return Known && ReleaseSeconds() > kMaxReleaseSeconds; }
    // One sentence for kivo-admin: what the server does now and, when it should change, what to set.
    QString Text() const;
};

// DummyPacketInterval of a firebird.conf text; false when it is not set there. As Firebird reads it, the first
// line of a name counts, in any letter case.
bool ReadDummyPacketInterval(const QString& pConfigText, int& pSeconds);

// Seconds Linux goes on retransmitting unacknowledged data before failing the socket (RTO from 200 ms, doubling
// up to 120 s).
int RetransmitSeconds(int pRetries2);

// "cerca de 2 h 11 min".
QString AboutDuration(int pSeconds);

// The server's own folder, as its service manager tells it; its firebird.conf is there (on Debian a link to
// /etc/firebird/3.0/firebird.conf). Raises EServerAdminException.
QString ServerRootFolder(const QString& pDatabase, const QString& pUser, const QString& pPassword);

// Whether the server of pAdapter's attachment runs on this machine: it sees this attachment come from a
// loopback address or from the very address it was reached at, or pDatabase names this machine.
bool ServerOnThisMachine(TSqlConnectionAdapter& pAdapter, const QString& pDatabase);

// The dead-desk setting of the server of pAdapter: from pConfigFile when given, else from the server's own
// firebird.conf when the server runs on this machine.
TDeadDeskSetting FindDeadDeskSetting(TSqlConnectionAdapter& pAdapter, const QString& pDatabase, const QString& pUser,
                                     const QString& pPassword, const QString& pConfigFile = QString());

} // namespace kivo
