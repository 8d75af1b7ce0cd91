#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"
#include "infra/Kivo.Infra.Exception.h"
#include "platform/Kivo.Platform.AppendFile.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <map>
#include <set>
#include <vector>

namespace kivo {

KIVO_DECLARE_EXCEPTION(ECheckinOfflineQueueError, Exception);

enum class TOfflineState
{
    Pending, // decided offline, not yet taken by the server
    Sent,    // the server took it
    Conflict // the server disagreed; kept for a person to look at
};

// One decision the desk made without the server.
struct TOfflineDecision
{
    QString Token;   // the scan's unique id: the key of the queue and of the upload
    QString BarCode; // as scanned
    QString Desk;
    QString User; // the operating-system user
    QDateTime At;
    TCheckinMovement Movement = TCheckinMovement::Entry;
    qint64 ListId = 0; // 0: no list
    bool Admitted = false;
    int Entry = 0;                                // admitted: the entry number
    TCheckinReason Reason = TCheckinReason::None; // refused: why
    TOfflineState State = TOfflineState::Pending;
};

// The desk's offline decisions on disk, in its configuration folder, so that none is lost before the server has it.
//
// The file is text, one record per line: the CRC-32 of the JSON object as 8 lowercase hex digits, one space, the
// object (UTF-8, no line break inside), LF. Two kinds of record:
//   {"v":1,"type":"decision","token":..,"barcode":..,"desk":..,"user":..,"at":<ms since epoch>,
//    "movement":"entry|reentry|exit","list":<id>,"verdict":"admitted|refused","state":"pending|conflict",
//    then "entry":<n> when admitted or "reason":"<code>" (as kivo-scan gives it) when refused}
//   {"v":1,"type":"state","token":..,"state":"sent|conflict"}
// A state record changes the decision of its token. Reading stops trusting a line whose checksum or JSON is wrong:
// at the end of the file it is the tail of a write that was cut off and is dropped; before a good line it is
// damage, and the file is kept aside (".danificado-<time>") while the readable records go on in a fresh file.
// Whenever the file holds more than the pending and conflicting decisions it is rewritten whole (temporary file,
// flushed, renamed): on opening, and once nothing is pending.
//
// One owner, one thread: the desk's window.
class TCheckinOfflineQueue
{
public:
    // Reads the file (a missing one is an empty queue). Raises ECheckinOfflineQueueError when it cannot be read.
    explicit TCheckinOfflineQueue(QString pPath);

    const QString& Path() const { return FPath; }
    // What reading found wrong with the file, for the log and the supervisor.
    const QStringList& Notes() const { return FNotes; }

    // The decisions the server has not taken yet, in the order they were appended.
    std::vector<TOfflineDecision> Pending() const;
    std::vector<TOfflineDecision> Conflicts() const;
    // Whether the token was ever appended (sent decisions are remembered until the desk restarts).
    bool Contains(const QString& pToken) const { return FIndex.count(pToken) != 0 || FSent.count(pToken) != 0; }

    // Stores the decision on the disk before returning; false (nothing written) when its token is there already.
    // Raises ECheckinOfflineQueueError when it cannot be stored; the file is then as it was, and the desk must not
    // act on the decision.
    bool Append(const TOfflineDecision& pDecision);
    // The server took these decisions (or disagreed with them); stored on the disk before returning. Unknown
    // tokens are skipped. Raises ECheckinOfflineQueueError when the change cannot be stored.
    void MarkSent(const QStringList& pTokens);
    void MarkConflict(const QStringList& pTokens);

private:
    void Load();
    void MarkState(const QStringList& pTokens, TOfflineState pState);
    // Writes the pending and conflicting decisions as the whole file.
    void Compact();
    void OpenForAppend();
    void AppendLine(const QByteArray& pLine);

    QString FPath;
    QStringList FNotes;
    std::vector<TOfflineDecision> FDecisions; // in order; sent ones leave at the next rewrite
    std::map<QString, size_t> FIndex;         // token -> position in FDecisions
    std::set<QString> FSent;                  // tokens rewritten away once sent
    TAppendFile FFile;
    bool FNeedsRewrite = false;
};

} // namespace kivo
