#pragma once

#include <QByteArray>
#include <QDateTime>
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

// Wrong PINs of this desk, counted across its windows: after kMaxFailures in a row the supervisor's actions
// are locked for kLockSeconds, so a 4-digit PIN cannot be tried through at the desk.
class TSupervisorPinGuard
{
public:
    static constexpr int kMaxFailures = 5;
    static constexpr int kLockSeconds = 60;

    static TSupervisorPinGuard& Instance();

    // Seconds still locked at pNow; 0 when a PIN may be tried.
    qint64 LockedFor(const QDateTime& pNow) const;
    // A wrong PIN at pNow; true when it locks the actions.
    bool Failed(const QDateTime& pNow);
    void Succeeded() { FFailures = 0; }
    int Failures() const { return FFailures; }
    // Tests start from a clean slate.
    void Reset();

    // What the supervisor reads while locked.
    static QString LockedText(qint64 pSeconds);

private:
    int FFailures = 0;
    QDateTime FLockedUntil;
};

} // namespace kivo
