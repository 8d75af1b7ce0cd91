#pragma once

#include "infra/Kivo.Infra.Exception.h"

#include <QString>

namespace kivo {

class TSqlConnectionAdapter;

KIVO_DECLARE_EXCEPTION(EServerPeerKeyException, Exception);

// The key every desk signs its messages to the other desks with, kept in CHECKIN_CHAVE on the event's database:
// set once by the administrator, read by the desks through KIVO_MESA_CHAVE. Never logged or shown.
class TServerPeerKey
{
public:
    enum class TChange
    {
        Kept,   // there was a key and no rotation was asked for
        Set,    // there was none
        Rotated // a new key took the old one's place
    };

    explicit TServerPeerKey(TSqlConnectionAdapter& pAdapter) : FAdapter(pAdapter) {}

    // 32 random bytes from the system's generator, as 64 hex digits.
    static QString NewKey();

    // False when the schema has no key table yet.
    bool TableExists();
    bool HasKey();
    // Makes a key when there is none, or a new one with pRotate; raises EServerPeerKeyException when the
    // database refuses.
    TChange Set(bool pRotate);
    // What a desk reads: the key through the desks' procedure, empty when none was set.
    static QString Read(TSqlConnectionAdapter& pAdapter);

private:
    TSqlConnectionAdapter& FAdapter;
};

} // namespace kivo
