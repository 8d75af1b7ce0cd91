#include "platform/Kivo.Platform.SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kivo;

namespace {

const QString LockName = QStringLiteral("KivoCheckin");
// An account that exists only as a number, for the tests that need a second user.
constexpr uid_t OtherUid = 54321;

mode_t ModeOf(const QString& pPath)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(pPath).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Sets an environment variable for the object's lifetime.
class TScopedEnvironment
{
public:
    TScopedEnvironment(const char* pName, const QByteArray& pValue)
        : FName(pName), FHad(qEnvironmentVariableIsSet(pName)), FOld(qgetenv(pName))
    {
        pValue.isNull() ? qunsetenv(pName) : qputenv(pName, pValue);
    }
    ~TScopedEnvironment() { FHad ? qputenv(FName, FOld) : qunsetenv(FName); }
    TScopedEnvironment(const TScopedEnvironment&) = delete;
    TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;

private:
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

// A shared temporary folder like /tmp (everyone may write, sticky) and a home folder per user; locks are taken
// by the probe program, run as this user or, as root, as another account.
class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FRoot.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(FRoot.path()).constData(), 0755), 0);
        ASSERT_TRUE(QDir().mkpath(SharedTemp()));
        ASSERT_EQ(::chmod(QFile::encodeName(SharedTemp()).constData(), 01777), 0);
    }

    void TearDown() override
    {
        for (auto& process : FProcesses) {
            process->closeWriteChannel();
            if (!process->waitForFinished(30000)) {
                process->kill();
                process->waitForFinished(30000);
            }
        }
    }

    QString SharedTemp() const { return FRoot.filePath(QStringLiteral("tmp")); }

    QString Home(uid_t pUid) const
    {
        const QString home = FRoot.filePath(QStringLiteral("home-%1").arg(pUid));
        if (!QFileInfo::exists(home)) {
            QDir().mkpath(home);
            [[maybe_unused]] const int owned = ::chown(QFile::encodeName(home).constData(), pUid, pUid);
            ::chmod(QFile::encodeName(home).constData(), 0700);
        }
        return home;
    }

    static bool RunsAsRoot() { return ::geteuid() == 0; }
    static QString Setpriv() { return QStandardPaths::findExecutable(QStringLiteral("setpriv")); }

    // Starts the probe as pUid; with pHold it keeps an acquired lock until the test ends or Release().
    QProcess& Probe(uid_t pUid, bool pHold)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("TMPDIR"), SharedTemp());
        environment.insert(QStringLiteral("HOME"), Home(pUid));
        process->setProcessEnvironment(environment);
        QStringList arguments{LockName};
        if (pHold) {
            arguments << QStringLiteral("hold");
        }
        if (pUid == ::geteuid()) {
            process->start(QStringLiteral(KIVO_LOCK_PROBE), arguments);
        } else {
            process->start(Setpriv(),
                           QStringList{QStringLiteral("--reuid=%1").arg(pUid), QStringLiteral("--regid=%1").arg(pUid),
                                       QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                       QStringLiteral(KIVO_LOCK_PROBE)} +
                               arguments);
        }
        EXPECT_TRUE(process->waitForStarted(30000));
        FProcesses.push_back(std::move(process));
        return *FProcesses.back();
    }

    // "acquired PATH" or "refused PATH", once the probe has decided.
    static QString Answer(QProcess& pProbe)
    {
        while (!pProbe.canReadLine() && pProbe.state() != QProcess::NotRunning) {
            pProbe.waitForReadyRead(30000);
        }
        return QString::fromLocal8Bit(pProbe.readLine()).trimmed();
    }

    static void Release(QProcess& pProbe)
    {
        pProbe.closeWriteChannel();
        EXPECT_TRUE(pProbe.waitForFinished(30000));
    }

    QTemporaryDir FRoot;
    std::vector<std::unique_ptr<QProcess>> FProcesses;
};

TEST_F(SingleInstanceTest, OnlyALiveDeskOfTheSameUserRefusesTheStart)
{
    const uid_t me = ::geteuid();
    const QString lock = SharedTemp() + QStringLiteral("/kivo-%1/KivoCheckin.lock").arg(me);

    QProcess& first = Probe(me, true);
    EXPECT_EQ(Answer(first), "acquired " + lock);
    QProcess& second = Probe(me, false);
    EXPECT_EQ(Answer(second), "refused " + lock);

    // The folder and the file are this user's alone.
    EXPECT_EQ(ModeOf(QFileInfo(lock).absolutePath()), mode_t(0700));
    EXPECT_EQ(ModeOf(lock), mode_t(0600));

    // Once the first has ended, its file left behind does not count.
    Release(first);
    ASSERT_TRUE(QFileInfo::exists(lock));
    EXPECT_EQ(Answer(Probe(me, false)), "acquired " + lock);
}

TEST_F(SingleInstanceTest, LockLivesInAFolderThatOnlyItsUserCanWrite)
{
    const TScopedEnvironment temp("TMPDIR", QFile::encodeName(SharedTemp()));
    const TScopedEnvironment home("HOME", QFile::encodeName(Home(::geteuid())));
    const QString inTemp = SharedTemp() + QStringLiteral("/kivo-%1").arg(::geteuid());

    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ASSERT_EQ(ModeOf(runtime.path()), mode_t(0700));
    {
        const TScopedEnvironment session("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        EXPECT_EQ(SingleInstanceLockPath(LockName), runtime.path() + "/KivoCheckin.lock");

        // A runtime folder others could write to is no place for it.
        ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0777), 0);
        EXPECT_EQ(SingleInstanceLockPath(LockName), inTemp + "/KivoCheckin.lock");
    }
    const TScopedEnvironment noSession("XDG_RUNTIME_DIR", QByteArray());

    // A folder of ours that was left open to others is closed again.
    ASSERT_EQ(::chmod(QFile::encodeName(inTemp).constData(), 0777), 0);
    EXPECT_EQ(SingleInstanceLockPath(LockName), inTemp + "/KivoCheckin.lock");
    EXPECT_EQ(ModeOf(inTemp), mode_t(0700));

    // Something else under the name in the shared folder sends the lock to the home folder.
    ASSERT_TRUE(QDir(inTemp).removeRecursively());
    QFile squatter(inTemp);
    ASSERT_TRUE(squatter.open(QIODevice::WriteOnly));
    squatter.close();
    EXPECT_EQ(SingleInstanceLockPath(LockName), Home(::geteuid()) + "/.kivo/KivoCheckin.lock");
    EXPECT_TRUE(AcquireSingleInstance(LockName));
}

TEST_F(SingleInstanceTest, TwoAccountsHaveALockEachAndNeitherCanBlockTheOther)
{
    if (!RunsAsRoot() || Setpriv().isEmpty()) {
        GTEST_SKIP() << "running a probe as a second account needs root and setpriv (uid " << ::geteuid() << ")";
    }
    // The other account runs first and ends, leaving its lock file behind, as a desk used earlier in the day.
    QProcess& earlier = Probe(OtherUid, false);
    EXPECT_TRUE(Answer(earlier).startsWith("acquired " + SharedTemp() + QStringLiteral("/kivo-%1/").arg(OtherUid)));
    Release(earlier);

    QProcess& mine = Probe(::geteuid(), true);
    EXPECT_TRUE(Answer(mine).startsWith("acquired "));
    // While this account's desk runs, the other account still starts one, once.
    QProcess& theirs = Probe(OtherUid, true);
    EXPECT_TRUE(Answer(theirs).startsWith("acquired "));
    EXPECT_TRUE(Answer(Probe(OtherUid, false)).startsWith("refused "));
    EXPECT_TRUE(Answer(Probe(::geteuid(), false)).startsWith("refused "));
}

TEST_F(SingleInstanceTest, AnotherAccountsFilesUnderOurNamesAreNotUsed)
{
    if (!RunsAsRoot() || Setpriv().isEmpty()) {
        GTEST_SKIP() << "running a probe as a second account needs root and setpriv (uid " << ::geteuid() << ")";
    }
    // Each account finds the other's folder where its own would go, and the old shared lock file in place.
    for (const uid_t owner : {uid_t(0), OtherUid}) {
        const uid_t victim = owner == 0 ? OtherUid : 0;
        const QString squatted = SharedTemp() + QStringLiteral("/kivo-%1").arg(victim);
        ASSERT_TRUE(QDir().mkpath(squatted));
        ASSERT_EQ(::chown(QFile::encodeName(squatted).constData(), owner, owner), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(squatted).constData(), 0777), 0);
    }
    QFile shared(SharedTemp() + "/KivoCheckin.lock");
    ASSERT_TRUE(shared.open(QIODevice::WriteOnly));
    shared.close();

    for (const uid_t user : {uid_t(0), OtherUid}) {
        SCOPED_TRACE(user);
        QProcess& probe = Probe(user, true);
        EXPECT_EQ(Answer(probe), "acquired " + Home(user) + "/.kivo/KivoCheckin.lock");
    }
}

} // namespace
