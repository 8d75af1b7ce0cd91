/*
 * Keeps the supervisor PIN as a salted PBKDF2-HMAC-SHA256 hash in a four-part text
 * "scheme$iterations$salt$hash" and checks a typed PIN against it. Matches parses that text
 * strictly and bounds the iteration count before recomputing the hash and comparing it in constant
 * time. TSupervisorPinStore reads and writes the hash as one property of the desk's settings file,
 * reading the file again on every call. TSupervisorPinGuard counts refusals in a row, makes each
 * next attempt wait longer and locks after every kMaxFailures-th refusal. Two separate guards
 * exist, one for wrong PINs and one for refused logins.
 */
#include "checkin/supervisor/Kivo.Checkin.Supervisor.Pin.h"

#include "config/Kivo.Checkin.Config.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "infra/properties/Kivo.Infra.PropertiesFile.h"

#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringList>
#include <QtEndian>
#include <algorithm>

namespace kivo {

namespace {

const QString kScheme = QStringLiteral("pbkdf2-sha256");
// 16 random bytes per hash, so two equal PINs never give the same stored text.
constexpr int kSaltBytes = 16;
// Bounds on a stored iteration count, so a damaged file cannot make the check hang.
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10000000;

// Compares every byte whatever the first difference, so timing says nothing about the hash.
bool SameBytes(const QByteArray& pA, const QByteArray& pB)
{
    // Sizes are not secret: Matches has already required both sides to be 32 bytes.
    if (pA.size() != pB.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype i = 0; i < pA.size(); ++i) {
        difference |= static_cast<unsigned char>(pA.at(i) ^ pB.at(i));
    }
    return difference == 0;
}

} // namespace

// Only the first output block is computed: U1 = HMAC(password, salt followed by big-endian 1),
// each later U is HMAC(password, previous U), and the result is the XOR of all U's. That gives 32
// bytes, the SHA-256 size, and pIterations of 1 or less returns U1 alone.
QByteArray Pbkdf2Sha256(const QByteArray& pPassword, const QByteArray& pSalt, int pIterations)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, pPassword);
    QByteArray block(4, '\0');
    qToBigEndian<quint32>(1, block.data());
    mac.addData(pSalt);
    mac.addData(block);
    QByteArray u = mac.result();
    QByteArray result = u;
    for (int i = 1; i < pIterations; ++i) {
        // reset keeps the key (the password) and drops only the data already fed in.
        mac.reset();
        mac.addData(u);
        u = mac.result();
        for (qsizetype k = 0; k < result.size(); ++k) {
            result[k] = char(result.at(k) ^ u.at(k));
        }
    }
    return result;
}

QString TSupervisorPin::Hash(const QString& pPin)
{
    QByteArray salt(kSaltBytes, '\0');
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    return Hash(pPin, salt, kIterations);
}

QString TSupervisorPin::Hash(const QString& pPin, const QByteArray& pSalt, int pIterations)
{
    const QByteArray key = Pbkdf2Sha256(pPin.toUtf8(), pSalt, pIterations);
    // Example: 100000 iterations gives "pbkdf2-sha256$100000$<salt base64>$<hash base64>".
    return kScheme + QLatin1Char('$') + QString::number(pIterations) + QLatin1Char('$') +
           QString::fromLatin1(pSalt.toBase64()) + QLatin1Char('$') + QString::fromLatin1(key.toBase64());
}

bool TSupervisorPin::Matches(const QString& pPin, const QString& pStored)
{
    // Any text without exactly four parts, or with another scheme, is simply not a match; a
    // damaged setting then rejects every PIN.
    const QStringList parts = pStored.trimmed().split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != kScheme) {
        return false;
    }
    bool ok = false;
    const int iterations = parts.at(1).toInt(&ok);
    if (!ok || iterations < kMinIterations || iterations > kMaxIterations) {
        return false;
    }
    const auto salt = QByteArray::fromBase64Encoding(parts.at(2).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto key = QByteArray::fromBase64Encoding(parts.at(3).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The stored hash must be exactly 32 bytes, which is what Pbkdf2Sha256 returns; an empty salt
    // is rejected as well.
    if (!salt || !key || salt.decoded.isEmpty() || key.decoded.size() != 32) {
        return false;
    }
    return SameBytes(Pbkdf2Sha256(pPin.toUtf8(), salt.decoded, iterations), key.decoded);
}

std::optional<QString> TSupervisorPin::Problem(const QString& pPin)
{
    // An empty PIN passes the digit test but fails the length test, so it is reported rather than
    // accepted; non-ASCII digits fail the test.
    const bool digits = std::all_of(pPin.begin(), pPin.end(),
                                    [](QChar ch) { return ch >= QLatin1Char('0') && ch <= QLatin1Char('9'); });
    if (!digits || pPin.size() < kMinDigits || pPin.size() > kMaxDigits) {
        return QStringLiteral("O PIN deve ter de %1 a %2 dígitos.").arg(kMinDigits).arg(kMaxDigits);
    }
    return std::nullopt;
}

TSupervisorPinStore::TSupervisorPinStore() : FFilePath(ProgramFolder() + TCheckinConfig::FileName()) {}

QString TSupervisorPinStore::Stored() const
{
    // A missing file means no PIN is set; a file that exists but cannot be read is left to
    // TPropertiesFile.
    if (!QFileInfo::exists(FFilePath)) {
        return {};
    }
    TPropertiesFile file;
    file.LoadFromFile(FFilePath);
    return file.GetPropertyItem(Key()).trimmed();
}

void TSupervisorPinStore::Save(const QString& pHash) const
{
    TPropertiesFile file;
    // A desk without the file yet gets one with this setting alone.
    if (QFileInfo::exists(FFilePath)) {
        file.LoadFromFile(FFilePath);
    }
    file.SetPropertyItem(Key(), pHash);
    file.SaveToFile(FFilePath);
}

TSupervisorPinGuard& TSupervisorPinGuard::Instance()
{
    // Function-local static: one guard for wrong PINs per process, shared by every supervisor
    // window of the desk.
    static TSupervisorPinGuard guard;
    return guard;
}

TSupervisorPinGuard& TSupervisorPinGuard::Logins()
{
    // A second static guard, separate from Instance, so wrong PINs and refused logins lock
    // independently.
    static TSupervisorPinGuard guard;
    return guard;
}

qint64 TSupervisorPinGuard::SecondsUntil(const QDateTime& pNow, const QDateTime& pUntil)
{
    if (!pUntil.isValid() || pNow >= pUntil) {
        return 0;
    }
    // Rounded up so a wait never reads 0 while time remains: 1500 ms gives 2 s and 1 ms gives 1 s.
    return (pNow.msecsTo(pUntil) + 999) / 1000;
}

qint64 TSupervisorPinGuard::LockedFor(const QDateTime& pNow) const
{
    return SecondsUntil(pNow, FLockedUntil);
}

qint64 TSupervisorPinGuard::WaitFor(const QDateTime& pNow) const
{
    return std::max(LockedFor(pNow), SecondsUntil(pNow, FRetryAt));
}

int TSupervisorPinGuard::DelayAfter(int pFailures)
{
    if (pFailures <= 0) {
        return 0;
    }
    // 2^5 is past the cap already: no shift beyond it.
    return pFailures > 5 ? kMaxDelaySeconds : std::min(1 << (pFailures - 1), kMaxDelaySeconds);
}

bool TSupervisorPinGuard::Failed(const QDateTime& pNow)
{
    ++FFailures;
    FRetryAt = pNow.addSecs(DelayAfter(FFailures));
    // The counter is not reset by the lock, only by Succeeded or Reset: the 5th and 10th refusals
    // lock, and the 6th after a lock still waits 30 s.
    if (FFailures % kMaxFailures != 0) {
        return false;
    }
    FLockedUntil = pNow.addSecs(kLockSeconds);
    return true;
}

void TSupervisorPinGuard::Reset()
{
    FFailures = 0;
    FLockedUntil = QDateTime();
    FRetryAt = QDateTime();
}

QString TSupervisorPinGuard::LockedText(qint64 pSeconds)
{
    return QStringLiteral("Ações do supervisor bloqueadas por %1 PINs incorretos: tente de novo em %2 s.")
        .arg(kMaxFailures)
        .arg(pSeconds);
}

QString TSupervisorPinGuard::LoginLockedText(qint64 pSeconds)
{
    return QStringLiteral("Login de supervisor bloqueado por %1 tentativas recusadas: tente de novo em %2 s.")
        .arg(kMaxFailures)
        .arg(pSeconds);
}

QString TSupervisorPinGuard::WaitText(qint64 pSeconds)
{
    return QStringLiteral("Aguarde %1 s para tentar de novo.").arg(pSeconds);
}

} // namespace kivo
