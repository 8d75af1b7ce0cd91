/*
 * Checks the supervisor PIN code: the PBKDF2-HMAC-SHA256 function against known vectors, the
 * salted text that Hash produces and Matches reads back, the rule for a valid PIN, the settings
 * store that keeps the hash, and the guard that slows and locks repeated wrong PINs. Hash builds a
 * '$'-separated text of scheme, rounds, salt and digest, and Matches must refuse any text that
 * strays from that shape. The store writes that text into KivoCheckin.properties next to the other
 * settings, and an empty save removes it. The guard's tests drive a fake clock through a run of
 * refusals and a final success.
 */
#include "Kivo.Test.Folder.h"

#include "checkin/supervisor/Kivo.Checkin.Supervisor.Pin.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

// The published PBKDF2-HMAC-SHA256 vectors (RFC 7914 section 11 and the common RFC 6070 counterparts).
TEST(SupervisorPinTest, Pbkdf2MatchesThePublishedVectors)
{
    // Each case pairs the inputs with the expected derived key as lowercase hex, so it compares
    // directly with QByteArray::toHex.
    const struct
    {
        QByteArray Password;
        QByteArray Salt;
        int Iterations;
        QByteArray Hex;
    } vectors[] = {
        {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
    };
    for (const auto& vector : vectors) {
        // Tags any failure with the round count, the only field that differs between the cases.
        SCOPED_TRACE(vector.Iterations);
        EXPECT_EQ(Pbkdf2Sha256(vector.Password, vector.Salt, vector.Iterations).toHex(), vector.Hex);
    }
}

TEST(SupervisorPinTest, OnlyThePinItWasMadeFromMatchesTheStoredHash)
{
    const QString stored = TSupervisorPin::Hash(QStringLiteral("482916"));
    EXPECT_TRUE(TSupervisorPin::Matches(QStringLiteral("482916"), stored));
    // Near misses of the stored PIN: one digit changed, one digit short, one digit extra, empty,
    // and a leading space, so a match must be exact and not by prefix or after trimming.
    for (const char* wrong : {"482917", "48291", "4829160", "", " 482916"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(TSupervisorPin::Matches(QString::fromLatin1(wrong), stored));
    }

    // Neither the PIN nor its digits in any obvious form are in what is kept; each hash has its own salt.
    EXPECT_FALSE(stored.contains(QStringLiteral("482916")));
    // Checks the two common reversible encodings as well as the plain text, so the digest is not
    // just the PIN re-encoded.
    EXPECT_FALSE(stored.contains(QString::fromLatin1(QByteArray("482916").toBase64())));
    EXPECT_FALSE(stored.contains(QString::fromLatin1(QByteArray("482916").toHex())));
    const QString again = TSupervisorPin::Hash(QStringLiteral("482916"));
    // A second hash of the same PIN differs from the first because each call draws a new salt, yet
    // Matches still accepts both.
    EXPECT_NE(again, stored);
    EXPECT_TRUE(TSupervisorPin::Matches(QStringLiteral("482916"), again));
    // The stored form starts with the scheme name and the default round count, each followed by
    // '$'.
    EXPECT_TRUE(stored.startsWith(QStringLiteral("pbkdf2-sha256$%1$").arg(TSupervisorPin::kIterations)));
}

TEST(SupervisorPinTest, AStoredTextOfAnyOtherFormMatchesNothing)
{
    // A fixed salt and 1000 rounds give a known good text; splitting it on '$' yields the parts
    // that the broken variants below are built from.
    const QString good = TSupervisorPin::Hash(QStringLiteral("1234"), QByteArray("0123456789abcdef"), 1000);
    ASSERT_TRUE(TSupervisorPin::Matches(QStringLiteral("1234"), good));
    // parts[0] is the scheme, parts[1] the rounds, parts[2] the salt and parts[3] the digest.
    const QStringList parts = good.split(QLatin1Char('$'));
    const QStringList damaged = {
        QStringLiteral("1234"), // the PIN itself, as an old file might have it
        QString(),
        QStringLiteral("md5$1000$") + parts[2] + QLatin1Char('$') + parts[3],
        parts[0] + QStringLiteral("$1$") + parts[2] + QLatin1Char('$') + parts[3],           // too few rounds
        parts[0] + QStringLiteral("$99999999999$") + parts[2] + QLatin1Char('$') + parts[3], // far too many
        parts[0] + QStringLiteral("$1000$") + parts[2] + QStringLiteral("$!!!"),
        parts[0] + QStringLiteral("$1000$$") + parts[3],
        parts[0] + QStringLiteral("$1000$") + parts[2] + QLatin1Char('$') + parts[3].left(20),
        good + QStringLiteral("$extra"),
    };
    // Each variant keeps the right PIN, so any refusal comes from the stored text alone: a wrong
    // scheme, rounds out of range, a digest that won't decode, an empty salt, a short digest or an
    // extra field.
    for (const QString& stored : damaged) {
        SCOPED_TRACE(stored.toStdString());
        EXPECT_FALSE(TSupervisorPin::Matches(QStringLiteral("1234"), stored));
    }
}

TEST(SupervisorPinTest, APinIsFourToTwelveDigits)
{
    const QString problem = QStringLiteral("O PIN deve ter de 4 a 12 dígitos.");
    // Refused: too short, a letter, a trailing space, thirteen digits, and four digits from a
    // non-Latin script, so only ASCII 0 to 9 count.
    for (const char* pin : {"123", "12a4", "1234 ", "1234567890123", "١٢٣٤"}) {
        SCOPED_TRACE(pin);
        // value_or turns a missing problem into an empty string, so a PIN that is wrongly accepted
        // fails the comparison instead of throwing.
        EXPECT_EQ(TSupervisorPin::Problem(QString::fromUtf8(pin)).value_or(QString()), problem);
    }
    // Accepted: the lower bound of 4, leading zeros, and the upper bound of 12.
    for (const char* pin : {"1234", "000000", "123456789012"}) {
        SCOPED_TRACE(pin);
        EXPECT_FALSE(TSupervisorPin::Problem(QString::fromLatin1(pin)));
    }
}

TEST(SupervisorPinTest, TheStoreKeepsTheOtherSettingsAndCanRemoveThePin)
{
    TTestFolder folder;
    // The store is made before the settings file exists, so IsSet starts out false.
    const TSupervisorPinStore store;
    EXPECT_FALSE(store.IsSet());
    folder.WriteLines(QStringLiteral("KivoCheckin.properties"),
                      {QStringLiteral("Checkin.AppName=Feira"), QStringLiteral("Checkin.Desk=Portaria 3")});

    const QString hash = TSupervisorPin::Hash(QStringLiteral("2468"));
    store.Save(hash);
    EXPECT_EQ(store.Stored(), hash);
    const QString text = folder.ReadText(QStringLiteral("KivoCheckin.properties"));
    EXPECT_TRUE(text.contains(QStringLiteral("Checkin.AppName=Feira")));
    EXPECT_TRUE(text.contains(QStringLiteral("Checkin.Desk=Portaria 3")));
    EXPECT_TRUE(text.contains(QStringLiteral("Checkin.SupervisorPin=") + hash));
    // The hash of "2468" must not contain the PIN itself anywhere in the file.
    EXPECT_FALSE(text.contains(QStringLiteral("2468")));

    // Saving an empty string removes the key entirely rather than writing it with an empty value.
    store.Save(QString());
    EXPECT_FALSE(store.IsSet());
    EXPECT_FALSE(folder.ReadText(QStringLiteral("KivoCheckin.properties")).contains(QStringLiteral("SupervisorPin")));
}

// Each refusal in a row makes the next attempt wait longer, up to a cap; every fifth locks for a minute; a success
// starts again from nothing.
TEST(SupervisorGuardTest, EachRefusalWaitsLongerAndEveryFifthInARowLocks)
{
    struct TStep
    {
        // Failure counts from 1, matching what Failures() reports after that call to Failed.
        int Failure; // the n-th refusal in a row
        qint64 Wait; // seconds before the next attempt, right after it
        bool Locks;
    };
    // Waits double from 1 s up to 8 s; the fifth refusal returns true and locks for 60 s; later
    // refusals wait a capped 30 s, and the tenth locks again.
    const TStep steps[] = {
        {1, 1, false},  {2, 2, false},  {3, 4, false},  {4, 8, false},  {5, 60, true},
        {6, 30, false}, {7, 30, false}, {8, 30, false}, {9, 30, false}, {10, 60, true},
    };
    TSupervisorPinGuard guard;
    QDateTime now(QDate(2026, 12, 12), QTime(20, 0, 0));
    EXPECT_EQ(guard.WaitFor(now), 0);
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Failure);
        EXPECT_EQ(guard.Failed(now), step.Locks);
        EXPECT_EQ(guard.Failures(), step.Failure);
        EXPECT_EQ(guard.WaitFor(now), step.Wait);
        EXPECT_EQ(guard.LockedFor(now) > 0, step.Locks);
        // Half a second before the wait ends, one second is still owed; at its end, none.
        EXPECT_EQ(guard.WaitFor(now.addMSecs(step.Wait * 1000 - 500)), 1);
        // Moving the clock exactly to the end of the wait should leave nothing owed before the
        // next refusal.
        now = now.addSecs(step.Wait);
        EXPECT_EQ(guard.WaitFor(now), 0);
    }
    guard.Succeeded();
    // After a success, the next refusal is counted as the first in a row again: it does not lock
    // and waits 1 s. Failed runs before WaitFor here, which the && order guarantees.
    EXPECT_TRUE(guard.Failed(now) == false && guard.WaitFor(now) == 1);
}
