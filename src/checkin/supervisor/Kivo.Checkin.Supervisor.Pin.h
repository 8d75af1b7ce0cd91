#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace kivo {

// The supervisor's PIN is kept only as a salted, slow hash: "pbkdf2-sha256$iterations$salt$hash"
// (salt and hash in Base64), so the settings file never shows the PIN nor lets it be tried quickly.
class TSupervisorPin
{
public:
    static constexpr int kIterations = 100000;
    static constexpr int kMinDigits = 4;
    static constexpr int kMaxDigits = 12;

    // A new hash of pPin with a fresh random salt.
    static QString Hash(const QString& pPin);
    static QString Hash(const QString& pPin, const QByteArray& pSalt, int pIterations);
    // Whether pPin is the one pStored was made from; false for a stored text of any other form.
    static bool Matches(const QString& pPin, const QString& pStored);
    // Why pPin cannot become the PIN, or nothing when it can.
    static std::optional<QString> Problem(const QString& pPin);
};

// PBKDF2 with HMAC-SHA256 (RFC 8018), one 32-byte block.
QByteArray Pbkdf2Sha256(const QByteArray& pPassword, const QByteArray& pSalt, int pIterations);

// Where the hash lives: Checkin.SupervisorPin in KivoCheckin.properties. Read on every use, so a PIN
// set a moment ago counts at once.
class TSupervisorPinStore
{
public:
    // The desk's own file in the program folder.
    TSupervisorPinStore();
    explicit TSupervisorPinStore(const QString& pFilePath) : FFilePath(pFilePath) {}

    QString Stored() const;
    bool IsSet() const { return !Stored().isEmpty(); }
    // Keeps the other settings as they are; an empty hash removes the PIN.
    void Save(const QString& pHash) const;

    static QString Key() { return QStringLiteral("Checkin.SupervisorPin"); }

private:
    QString FFilePath;
};

} // namespace kivo
