/*
 * Keeps the one shared desk key in the CHECKIN_CHAVE table and lets a desk read it back through
 * KIVO_MESA_CHAVE. TServerPeerKey works on a connection adapter its caller owns: TableExists and
 * HasKey each run a single query, Set decides from HasKey whether to keep, create or replace the
 * key, and NewKey makes the value Set writes. Read is static, so a desk needs only an adapter of
 * its own to call it.
 */
#include "database/Kivo.Server.Database.PeerKey.h"

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QRandomGenerator>
#include <array>

namespace kivo {

namespace {

constexpr int kKeyBytes = 32;

} // namespace

QString TServerPeerKey::NewKey()
{
    // kKeyBytes / 4 gives 8 words; sizeof(words) is then 32 bytes, and toHex turns them into 64
    // characters.
    std::array<quint32, kKeyBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words.data()), qsizetype(sizeof(words))).toHex());
}

bool TServerPeerKey::TableExists()
{
    // AsFirstValue comes back empty when the query finds no row, so an empty result means false.
    return !FAdapter.Statement()
                .Build(QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'CHECKIN_CHAVE'"))
                .AsFirstValue()
                .isEmpty();
}

bool TServerPeerKey::HasKey()
{
    return !FAdapter.Statement().Build(QStringLiteral("SELECT FIRST 1 1 FROM CHECKIN_CHAVE")).AsFirstValue().isEmpty();
}

TServerPeerKey::TChange TServerPeerKey::Set(bool pRotate)
{
    const bool had = HasKey();
    // Without pRotate an existing key is never touched, so calling Set again is harmless.
    if (had && !pRotate) {
        return TChange::Kept;
    }
    const QString key = NewKey();
    try {
        // One row: a rotation leaves no old key behind for anyone to find.
        FAdapter.StartTransaction();
        // The delete and the insert share one transaction, so a failure in between leaves the old
        // key in place.
        FAdapter.Statement().Build(QStringLiteral("DELETE FROM CHECKIN_CHAVE")).ExecuteInOpenTransaction();
        FAdapter.Statement()
            .Build(QStringLiteral("INSERT INTO CHECKIN_CHAVE (CHV_ID, CHV_VALOR, CHV_DTHR, CHV_USUARIO_BD) VALUES "
                                  "(NEXT VALUE FOR SEQ_CHV_ID, ?, CURRENT_TIMESTAMP, CURRENT_USER)"),
                   {key})
            .ExecuteInOpenTransaction();
        FAdapter.Commit();
    } catch (const std::exception& error) {
        // A rollback error is swallowed so that the caller sees the database's first refusal,
        // wrapped in a Portuguese sentence.
        if (FAdapter.InTransaction()) {
            try {
                FAdapter.Rollback();
            } catch (...) {
                // The first error is the one to tell.
            }
        }
        throw EServerPeerKeyException(
            QStringLiteral("A chave das mesas não foi gravada: %1").arg(ExceptionMessage(error)));
    }
    return had ? TChange::Rotated : TChange::Set;
}

QString TServerPeerKey::Read(TSqlConnectionAdapter& pAdapter)
{
    return pAdapter.Statement().Build(QStringLiteral("SELECT CHAVE FROM KIVO_MESA_CHAVE")).AsFirstValue().trimmed();
}

} // namespace kivo
