// The peers' key as a desk gets it from the server and keeps it beside its configuration.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.Journal.h"

#include "checkin/offline/Kivo.Checkin.PeerKeyFile.h"
#include "checkin/offline/Kivo.Checkin.PeerSettings.h"
#include "config/Kivo.Checkin.Config.h"
#include "database/Kivo.Server.Database.PeerKey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// Two keys of 64 hex digits each, differing only in their first two digits, so a test can tell
// which one was used.
const QString kKeyHex = QStringLiteral("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QString kOtherKeyHex = QStringLiteral("ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// The file's permission bits, as the operating system has them.
unsigned ModeOf(const QString& pPath)
{
    struct stat status
    {
    };
    // Gives 0 when stat fails, so a missing file never matches 0600.
    return ::stat(QFile::encodeName(pPath).constData(), &status) == 0 ? unsigned(status.st_mode & 0777) : 0u;
}

TEST(PeerKeyFileTest, IsWrittenForItsOwnerAloneBesideTheConfiguration)
{
    TTestFolder folder;
    // DefaultPath resolves into the test folder, as 453 checks.
    const TCheckinPeerKeyFile file(TCheckinPeerKeyFile::DefaultPath());
    EXPECT_EQ(QFileInfo(file.Path()).absoluteFilePath(),
              QFileInfo(folder.FilePath(QStringLiteral("KivoCheckin.peerkey"))).absoluteFilePath());
    // A missing file reads as an empty string, with no error.
    EXPECT_EQ(file.Read(), QString()) << "no file yet";

    file.Write(kKeyHex);
    EXPECT_EQ(ModeOf(file.Path()), 0600u);
    EXPECT_EQ(file.Read(), kKeyHex);

    // A copy left readable by everyone is the owner's alone once a key is written into it.
    ASSERT_EQ(::chmod(QFile::encodeName(file.Path()).constData(), 0644), 0);
    file.Write(kOtherKeyHex);
    EXPECT_EQ(ModeOf(file.Path()), 0600u);
    EXPECT_EQ(file.Read(), kOtherKeyHex);
    EXPECT_EQ(QDir(folder.Path()).entryList(QDir::Files), (QStringList{QStringLiteral("KivoCheckin.peerkey")}))
        << "no temporary file stays behind";
}

TEST(PeerKeyFileTest, AFileThatCannotBeWrittenIsToldWithoutTheKey)
{
    TTestFolder folder;
    // The parent folder does not exist, so Write has to fail.
    const TCheckinPeerKeyFile file(folder.FilePath(QStringLiteral("sem-pasta/KivoCheckin.peerkey")));
    try {
        file.Write(kKeyHex);
        ADD_FAILURE() << "written";
    } catch (const ECheckinPeerKeyException& error) {
        EXPECT_TRUE(error.Message().startsWith(QStringLiteral("A chave das mesas não foi gravada em ")))
            << error.Message().toStdString();
        // The error message names the path but never includes the key text.
        EXPECT_FALSE(error.Message().contains(kKeyHex));
    }
}

// Set by the administrator, fetched by the desk: the file changes only when the server's key does.
TEST(PeerKeyFileTest, TheDeskKeepsTheServersKeyAndFollowsARotation)
{
    TTestFolder folder;
    TTestConnection connection(CreateUpgradedDatabase(folder.Path()));
    const TCheckinPeerKeyFile file(TCheckinPeerKeyFile::DefaultPath());

    // With no key on the server, Refresh returns false and writes no file.
    EXPECT_FALSE(file.Refresh(connection.Adapter())) << "the server has no key yet";
    EXPECT_FALSE(QFile::exists(file.Path()));

    TServerPeerKey server(connection.Adapter());
    ASSERT_TRUE(server.TableExists());
    // Set(false) creates the first key. 498 and 499 check that it is 64 hex digits, which decode
    // to 32 bytes.
    EXPECT_EQ(server.Set(false), TServerPeerKey::TChange::Set);
    const QString first = TServerPeerKey::Read(connection.Adapter());
    EXPECT_EQ(first.size(), 64);
    EXPECT_EQ(QByteArray::fromHex(first.toLatin1()).size(), 32);
    EXPECT_TRUE(file.Refresh(connection.Adapter()));
    EXPECT_EQ(file.Read(), first);
    EXPECT_EQ(ModeOf(file.Path()), 0600u);
    // Refresh returns true only when the file's key changed.
    EXPECT_FALSE(file.Refresh(connection.Adapter())) << "the same key again";

    // Set(false) keeps an existing key; only Set(true) replaces it.
    EXPECT_EQ(server.Set(false), TServerPeerKey::TChange::Kept);
    EXPECT_EQ(TServerPeerKey::Read(connection.Adapter()), first);
    EXPECT_EQ(server.Set(true), TServerPeerKey::TChange::Rotated);
    const QString second = TServerPeerKey::Read(connection.Adapter());
    EXPECT_NE(second, first);
    // Rotation leaves one row in the table, not two.
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT COUNT(*) FROM CHECKIN_CHAVE")).toInt(), 1)
        << "the old key is gone";
    EXPECT_TRUE(file.Refresh(connection.Adapter()));
    EXPECT_EQ(file.Read(), second);
}

TEST(PeerKeyFileTest, TheConfiguredKeyWinsOverTheKeptOne)
{
    struct TCase
    {
        const char* Name;
        QString Configured; // Checkin.PeerKey; empty: not set
        QString Kept;       // the key file; empty: none
        QString Used;       // empty: announcements are off
    };
    // A configured key wins whenever one is set. The kept key is used only alone, and with neither
    // key announcements are off.
    const std::vector<TCase> cases = {
        {"neither", QString(), QString(), QString()},
        {"only the kept key", QString(), kKeyHex, kKeyHex},
        {"only the configured key", kOtherKeyHex, QString(), kOtherKeyHex},
        {"both", kOtherKeyHex, kKeyHex, kOtherKeyHex},
    };
    for (const TCase& keys : cases) {
        SCOPED_TRACE(keys.Name);
        TTestFolder folder;
        QStringList lines = {QStringLiteral("Checkin.PeerPort=7700")};
        if (!keys.Configured.isEmpty()) {
            lines << QStringLiteral("Checkin.PeerKey=") + keys.Configured;
        }
        // Every case sets PeerPort, so only the keys decide whether announcements are enabled.
        folder.WriteLines(QStringLiteral("KivoCheckin.properties"), lines);
        if (!keys.Kept.isEmpty()) {
            TCheckinPeerKeyFile(TCheckinPeerKeyFile::DefaultPath()).Write(keys.Kept);
        }
        const TCheckinPeerSettings settings = TCheckinPeerSettings::FromConfig(TCheckinConfig::Instance());
        // The key is compared as decoded bytes; an empty Used gives an empty array.
        EXPECT_EQ(settings.Key, QByteArray::fromHex(keys.Used.toLatin1()));
        EXPECT_EQ(settings.Enabled(), !keys.Used.isEmpty());
    }
}

TEST(PeerKeyFileTest, ADamagedKeptKeyIsToldByTheFilesNameAndTurnsTheAnnouncementsOff)
{
    TTestFolder folder;
    folder.WriteLines(QStringLiteral("KivoCheckin.properties"), {QStringLiteral("Checkin.PeerPort=7700")});
    // Only 20 hex digits, which decode to 10 bytes, below the 32 required.
    TCheckinPeerKeyFile(TCheckinPeerKeyFile::DefaultPath()).Write(kKeyHex.left(20));
    const TCheckinPeerSettings settings = TCheckinPeerSettings::FromConfig(TCheckinConfig::Instance());
    EXPECT_FALSE(settings.Enabled());
    // The problem names the file, not its contents, and announcements stay off.
    EXPECT_EQ(settings.Problems,
              QStringList{QStringLiteral("KivoCheckin.peerkey não é uma chave de pelo menos 32 bytes "
                                         "em hexadecimal ou base64; os avisos entre mesas ficam "
                                         "desligados.")});
}

} // namespace
