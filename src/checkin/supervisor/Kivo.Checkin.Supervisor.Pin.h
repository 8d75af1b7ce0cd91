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

// Wrong PINs, or refused supervisor logins, of this desk, counted across its windows: every kMaxFailures-th in a
// row locks for kLockSeconds, so a 4-digit PIN cannot be tried through at the desk. Each refusal also makes the
// next attempt wait longer (1, 2, 4 ... kMaxDelaySeconds s): the login panel waits for it, so a password cannot
// be tried at the speed of a script either.
class TSupervisorPinGuard
{
public:
    static constexpr int kMaxFailures = 5;
    static constexpr int kLockSeconds = 60;
    static constexpr int kMaxDelaySeconds = 30;

    // Wrong PINs.
    static TSupervisorPinGuard& Instance();
    // Refused supervisor logins.
    static TSupervisorPinGuard& Logins();

    // Seconds still locked at pNow; 0 when a PIN may be tried.
    qint64 LockedFor(const QDateTime& pNow) const;
    // Seconds before the next attempt may be made at pNow: the lock, or the wait after the last refusal.
    qint64 WaitFor(const QDateTime& pNow) const;
    // A refusal at pNow; true when it locks.
    bool Failed(const QDateTime& pNow);
    void Succeeded()
    {
        FFailures = 0;
        FRetryAt = QDateTime();
    }
    // Refusals in a row since the last success.
    int Failures() const { return FFailures; }
    // The wait after the pFailures-th refusal in a row, in seconds.
    static int DelayAfter(int pFailures);
    // Tests start from a clean slate.
    void Reset();

    // What the supervisor reads while locked.
    static QString LockedText(qint64 pSeconds);
    static QString LoginLockedText(qint64 pSeconds);
    static QString WaitText(qint64 pSeconds);

private:
    static qint64 SecondsUntil(const QDateTime& pNow, const QDateTime& pUntil);

    int FFailures = 0;
    QDateTime FLockedUntil;
    QDateTime FRetryAt;
};

} // namespace kivo
