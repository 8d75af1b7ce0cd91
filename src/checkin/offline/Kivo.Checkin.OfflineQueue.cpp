/*
 * Keeps a desk's offline decisions in an append-only text file of checksummed JSON lines, mirrored
 * in memory by FDecisions and FIndex. Load replays decision and state records in file order, sets
 * aside a file with damage before a good line, and calls Compact when the file holds more than the
 * live decisions. Append and MarkState write through AppendLine before they change memory, so a
 * failed write leaves the in-memory queue as it was. Compact rewrites the whole file from memory
 * and moves sent tokens into FSent. FNeedsRewrite marks a failed rewrite or append, and the next
 * AppendLine calls Compact first.
 */
#include "checkin/offline/Kivo.Checkin.OfflineQueue.h"

#include "checkin/Kivo.Checkin.Scope.h"
#include "logging/Kivo.Logging.h"
#include "platform/Kivo.Platform.FileWrite.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <optional>

namespace kivo {

namespace {

// Every record carries this as "v"; Unframe rejects a line whose "v" differs, so such a line is
// counted like a damaged one.
constexpr int FormatVersion = 1;

// CRC-32 (the zip/PNG one): enough to tell a torn or damaged line, which is all it is for.
quint32 Crc32(const QByteArray& pBytes)
{
    // Built once, on the first call: entry n is the reflected CRC of the single byte n after eight
    // shift-and-xor steps.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> values{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            values[n] = c;
        }
        return values;
    }();
    // Starts from all ones and is inverted at the end; each byte picks a table entry by the low
    // byte of crc xor that byte.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : pBytes) {
        crc = table[(crc ^ quint8(byte)) & 0xFFu] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

QByteArray Checksum(const QByteArray& pJson)
{
    // Lowercase hex padded to exactly 8 digits, e.g. 0x1a2b becomes "00001a2b", so the JSON always
    // starts at offset 9 of a line.
    return QByteArray::number(Crc32(pJson), 16).rightJustified(8, '0');
}

QByteArray Frame(const QJsonObject& pObject)
{
    // Compact JSON has no line break inside, so the trailing LF alone ends the record.
    const QByteArray json = QJsonDocument(pObject).toJson(QJsonDocument::Compact);
    return Checksum(json) + ' ' + json + '\n';
}

// The object of a whole line ("crc json"); empty when the line is damaged.
std::optional<QJsonObject> Unframe(const QByteArray& pLine)
{
    // A line needs the 8 digits, the space and at least one JSON byte: 10 bytes.
    if (pLine.size() < 10 || pLine.at(8) != ' ') {
        return std::nullopt;
    }
    const QByteArray json = pLine.mid(9);
    // The stored digits are compared as text, so they must match the padded lowercase form that
    // Checksum produces.
    if (pLine.left(8) != Checksum(json)) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // A parse error, a non-object and a missing or different "v" all count as damage; toInt gives
    // 0 when "v" is absent.
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        document.object().value(QLatin1String("v")).toInt() != FormatVersion) {
        return std::nullopt;
    }
    return document.object();
}

std::optional<TCheckinMovement> MovementFromCode(const QString& pCode)
{
    // The reverse of CheckinMovementCode over the three movements; any other code gives empty, and
    // DecisionFrom then rejects the record.
    for (TCheckinMovement movement : {TCheckinMovement::Entry, TCheckinMovement::Reentry, TCheckinMovement::Exit}) {
        if (CheckinMovementCode(movement) == pCode) {
            return movement;
        }
    }
    return std::nullopt;
}

QString StateCode(TOfflineState pState)
{
    // Pending falls through to the return after the switch, so any value outside the listed cases
    // is also written as "pending".
    switch (pState) {
    case TOfflineState::Sent:
        return QStringLiteral("sent");
    case TOfflineState::Conflict:
        return QStringLiteral("conflict");
    case TOfflineState::Pending:
        break;
    }
    return QStringLiteral("pending");
}

std::optional<TOfflineState> StateFromCode(const QString& pCode)
{
    for (TOfflineState state : {TOfflineState::Pending, TOfflineState::Sent, TOfflineState::Conflict}) {
        if (StateCode(state) == pCode) {
            return state;
        }
    }
    return std::nullopt;
}

QJsonObject DecisionObject(const TOfflineDecision& pDecision)
{
    // The time and the list id go in as doubles because JSON numbers are doubles; DecisionFrom
    // casts them back to qint64.
    QJsonObject object{
        {QStringLiteral("v"), FormatVersion},
        {QStringLiteral("type"), QStringLiteral("decision")},
        {QStringLiteral("token"), pDecision.Token},
        {QStringLiteral("barcode"), pDecision.BarCode},
        {QStringLiteral("desk"), pDecision.Desk},
        {QStringLiteral("user"), pDecision.User},
        {QStringLiteral("at"), double(pDecision.At.toMSecsSinceEpoch())},
        {QStringLiteral("movement"), CheckinMovementCode(pDecision.Movement)},
        {QStringLiteral("list"), double(pDecision.ListId)},
        {QStringLiteral("verdict"), pDecision.Admitted ? QStringLiteral("admitted") : QStringLiteral("refused")},
        {QStringLiteral("state"), StateCode(pDecision.State)},
    };
    // Only one of entry and reason is written; DecisionFrom reads both, and the absent one comes
    // back as 0 or as whatever CheckinReasonFromCode gives for an empty code.
    if (pDecision.Admitted) {
        object.insert(QStringLiteral("entry"), pDecision.Entry);
    } else {
        object.insert(QStringLiteral("reason"), CheckinReasonCode(TCheckinVerdict::Refused, pDecision.Reason));
    }
    return object;
}

// A decision record as written; empty when a member is missing or unknown.
std::optional<TOfflineDecision> DecisionFrom(const QJsonObject& pObject)
{
    TOfflineDecision decision;
    decision.Token = pObject.value(QLatin1String("token")).toString();
    const auto movement = MovementFromCode(pObject.value(QLatin1String("movement")).toString());
    const auto state = StateFromCode(pObject.value(QLatin1String("state")).toString());
    const QString verdict = pObject.value(QLatin1String("verdict")).toString();
    // Token, movement, state, a numeric "at" and a known verdict are required; barcode, desk,
    // user, list, entry and reason fall back to empty text or 0 when missing.
    if (decision.Token.isEmpty() || !movement || !state || !pObject.value(QLatin1String("at")).isDouble() ||
        (verdict != QLatin1String("admitted") && verdict != QLatin1String("refused"))) {
        return std::nullopt;
    }
    decision.BarCode = pObject.value(QLatin1String("barcode")).toString();
    decision.Desk = pObject.value(QLatin1String("desk")).toString();
    decision.User = pObject.value(QLatin1String("user")).toString();
    decision.At = QDateTime::fromMSecsSinceEpoch(qint64(pObject.value(QLatin1String("at")).toDouble()));
    decision.Movement = *movement;
    decision.ListId = qint64(pObject.value(QLatin1String("list")).toDouble());
    decision.Admitted = verdict == QLatin1String("admitted");
    decision.Entry = pObject.value(QLatin1String("entry")).toInt();
    decision.Reason = CheckinReasonFromCode(pObject.value(QLatin1String("reason")).toString());
    decision.State = *state;
    return decision;
}

QString TimestampedAside(const QString& pPath)
{
    // Local time to the second; when two files are set aside in the same second, the loop appends
    // -2, -3 and so on until the name is free.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = pPath + QStringLiteral(".danificado-") + stamp;
    for (int n = 2; QFile::exists(aside); ++n) {
        aside = pPath + QStringLiteral(".danificado-") + stamp + QLatin1Char('-') + QString::number(n);
    }
    return aside;
}

} // namespace

TCheckinOfflineQueue::TCheckinOfflineQueue(QString pPath) : FPath(std::move(pPath))
{
    // Load may throw, so no queue object exists when its file cannot be read or set aside.
    Load();
}

void TCheckinOfflineQueue::Load()
{
    QFile file(FPath);
    // A missing file is an empty queue; the first AppendLine creates the file.
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw ECheckinOfflineQueueError(
            QStringLiteral("Não foi possível ler a fila offline %1: %2").arg(FPath, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    file.close();

    int damaged = 0;       // bad lines so far that a good line followed
    int suspect = 0;       // bad lines since the last good one
    bool tornTail = false; // the last line has no line end
    bool extra = false;    // the file holds more than the decisions it would be rewritten with
    qsizetype start = 0;
    // Example: good, bad, good, bad, with nothing after the last: the first bad line moves into
    // damaged when the third line is read, and the last stays in suspect and is dropped as a
    // cut-off tail.
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        // Bytes after the last LF are a write that never finished, so they are ignored and not
        // parsed.
        if (end < 0) {
            tornTail = true;
            break;
        }
        const std::optional<QJsonObject> object = Unframe(bytes.mid(start, end - start));
        start = end + 1;
        if (!object) {
            ++suspect;
            continue;
        }
        // A good line shows that the bad lines before it were not a cut-off tail, so they count as
        // damage.
        damaged += suspect;
        suspect = 0;
        const QString type = object->value(QLatin1String("type")).toString();
        const QString token = object->value(QLatin1String("token")).toString();
        if (type == QLatin1String("decision")) {
            std::optional<TOfflineDecision> decision = DecisionFrom(*object);
            if (!decision) {
                ++damaged;
            } else if (FIndex.count(decision->Token) != 0) {
                extra = true;
            } else {
                FIndex.emplace(decision->Token, FDecisions.size());
                FDecisions.push_back(std::move(*decision));
            }
            continue;
        }
        // Any other line is either a state record or damage; in both cases the file holds more
        // than its rewritten form would, hence extra.
        const auto state = StateFromCode(object->value(QLatin1String("state")).toString());
        const auto found = FIndex.find(token);
        if (type != QLatin1String("state") || !state) {
            ++damaged;
        } else if (found != FIndex.end()) {
            // State records apply in file order, so the last one for a token wins; one for an
            // unknown token is ignored.
            FDecisions[found->second].State = *state;
        }
        extra = true;
    }
    // Bad lines with no good line after them, and bytes with no LF, are dropped with a warning and
    // are not set aside.
    if (suspect > 0 || tornTail) {
        Logger().Warn(
            QStringLiteral("Fila offline %1: o fim do arquivo era uma gravação interrompida e foi descartado.")
                .arg(FPath));
        extra = true;
    }
    if (damaged > 0) {
        // Never silently: the whole file stays for a person, the readable records go on.
        const QString aside = TimestampedAside(FPath);
        // If the rename fails, the constructor throws and the file stays where it is.
        if (!QFile::rename(FPath, aside)) {
            throw ECheckinOfflineQueueError(
                QStringLiteral("A fila offline %1 tem %2 registro(s) danificado(s) e não pôde ser guardada à parte.")
                    .arg(FPath)
                    .arg(damaged));
        }
        // The note stays in FNotes so that Notes() can report it after construction.
        FNotes << QStringLiteral("A fila offline %1 tinha %2 registro(s) danificado(s); o arquivo foi guardado como "
                                 "%3 e os %4 registro(s) legíveis seguem na fila.")
                      .arg(FPath)
                      .arg(damaged)
                      .arg(aside)
                      .arg(FDecisions.size());
        Logger().Error(FNotes.last());
        extra = true;
    }
    // Sent decisions stay in the file only until a rewrite, so any sent one also forces Compact
    // here.
    for (const TOfflineDecision& decision : FDecisions) {
        extra = extra || decision.State == TOfflineState::Sent;
    }
    if (extra) {
        try {
            Compact();
        } catch (const ECheckinOfflineQueueError& error) {
            // Read as it is; the next write tries again first.
            FNeedsRewrite = true;
            // Here the error is kept among the notes as well as logged, unlike the same failure in
            // MarkState.
            FNotes << error.Message();
            Logger().Error(error.Message());
        }
    }
}

// Copies in file order; Compact keeps that order, so this is the order of appending.
std::vector<TOfflineDecision> TCheckinOfflineQueue::Pending() const
{
    std::vector<TOfflineDecision> pending;
    for (const TOfflineDecision& decision : FDecisions) {
        if (decision.State == TOfflineState::Pending) {
            pending.push_back(decision);
        }
    }
    return pending;
}

std::vector<TOfflineDecision> TCheckinOfflineQueue::Conflicts() const
{
    std::vector<TOfflineDecision> conflicts;
    for (const TOfflineDecision& decision : FDecisions) {
        if (decision.State == TOfflineState::Conflict) {
            conflicts.push_back(decision);
        }
    }
    return conflicts;
}

bool TCheckinOfflineQueue::Append(const TOfflineDecision& pDecision)
{
    // DecisionFrom would reject an empty token on the next Load, so it is refused here with an
    // exception rather than false.
    if (pDecision.Token.isEmpty()) {
        throw ECheckinOfflineQueueError(QStringLiteral("Decisão offline sem identificador de leitura; não gravada."));
    }
    // Contains also checks FSent, so a token that was sent and compacted away is not queued again
    // while the desk runs.
    if (Contains(pDecision.Token)) {
        return false;
    }
    TOfflineDecision decision = pDecision;
    // Always stored as pending, whatever state the caller set.
    decision.State = TOfflineState::Pending;
    // Written to the disk first; if AppendLine throws, FIndex and FDecisions are untouched.
    AppendLine(Frame(DecisionObject(decision)));
    FIndex.emplace(decision.Token, FDecisions.size());
    FDecisions.push_back(std::move(decision));
    return true;
}

void TCheckinOfflineQueue::MarkSent(const QStringList& pTokens)
{
    MarkState(pTokens, TOfflineState::Sent);
}

void TCheckinOfflineQueue::MarkConflict(const QStringList& pTokens)
{
    MarkState(pTokens, TOfflineState::Conflict);
}

void TCheckinOfflineQueue::MarkState(const QStringList& pTokens, TOfflineState pState)
{
    QByteArray lines;
    std::vector<size_t> changed;
    for (const QString& token : pTokens) {
        const auto found = FIndex.find(token);
        // Unknown tokens and those already in the requested state write nothing.
        if (found == FIndex.end() || FDecisions[found->second].State == pState) {
            continue;
        }
        lines += Frame(QJsonObject{{QStringLiteral("v"), FormatVersion},
                                   {QStringLiteral("type"), QStringLiteral("state")},
                                   {QStringLiteral("token"), token},
                                   {QStringLiteral("state"), StateCode(pState)}});
        changed.push_back(found->second);
    }
    if (changed.empty()) {
        return;
    }
    // One write for the batch: a cut leaves whole lines before it, and a failure leaves none.
    AppendLine(lines);
    // Memory changes only after the whole batch is on the disk.
    for (size_t position : changed) {
        FDecisions[position].State = pState;
    }
    // Once nothing is pending, the file holds only history; Compact drops the sent decisions and
    // keeps the conflicts.
    const bool nothingPending = std::none_of(FDecisions.begin(), FDecisions.end(), [](const TOfflineDecision& d) {
        return d.State == TOfflineState::Pending;
    });
    if (nothingPending) {
        try {
            Compact();
        } catch (const ECheckinOfflineQueueError& error) {
            // The states are on the disk already; the file is only longer than it needs to be.
            FNeedsRewrite = true;
            Logger().Warn(error.Message());
        }
    }
}

void TCheckinOfflineQueue::Compact()
{
    // Sent decisions leave memory as well, but their tokens go to FSent so that Contains still
    // finds them.
    std::vector<TOfflineDecision> kept;
    QByteArray bytes;
    for (TOfflineDecision& decision : FDecisions) {
        if (decision.State == TOfflineState::Sent) {
            FSent.insert(decision.Token);
            continue;
        }
        bytes += Frame(DecisionObject(decision));
        kept.push_back(std::move(decision));
    }
    FDecisions = std::move(kept);
    // Positions shift when sent decisions are removed, so the index is rebuilt from scratch.
    FIndex.clear();
    for (size_t i = 0; i < FDecisions.size(); ++i) {
        FIndex.emplace(FDecisions[i].Token, i);
    }
    // The rename puts another file at the path: appends go to the new one.
    FFile.Close();
    QString error;
    // Memory is compacted before this write, so a failure leaves memory ahead of the file; the
    // callers then set FNeedsRewrite so the next write tries again.
    if (!ReplaceFileContents(FPath, bytes, TNewFileAccess::OwnerOnly, error)) {
        throw ECheckinOfflineQueueError(
            QStringLiteral("Não foi possível regravar a fila offline %1: %2").arg(FPath, error));
    }
    FNeedsRewrite = false;
}

void TCheckinOfflineQueue::AppendLine(const QByteArray& pLine)
{
    if (FNeedsRewrite) {
        // A cut-off tail must be gone before a record follows it.
        Compact();
    }
    QString error;
    if (!FFile.IsOpen() && !FDecisions.empty() && !QFile::exists(FPath)) {
        // A new file with only this record would hide the others: the next write puts them all back first.
        FNeedsRewrite = true;
        throw ECheckinOfflineQueueError(
            QStringLiteral("Não foi possível gravar na fila offline %1: o arquivo foi removido").arg(FPath));
    }
    if (!FFile.IsOpen()) {
        bool created = false;
        // The handle stays open across calls until Compact or a failed append closes it.
        if (!FFile.Open(FPath, created, error)) {
            throw ECheckinOfflineQueueError(
                QStringLiteral("Não foi possível gravar na fila offline %1: %2").arg(FPath, error));
        }
    }
    if (!FFile.Append(pLine, error)) {
        // Whatever happened to the file, the next write first puts the whole queue back from memory.
        FFile.Close();
        FNeedsRewrite = true;
        throw ECheckinOfflineQueueError(
            QStringLiteral("Não foi possível gravar na fila offline %1: %2").arg(FPath, error));
    }
}

} // namespace kivo
