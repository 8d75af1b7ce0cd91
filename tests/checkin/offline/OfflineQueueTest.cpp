/*
 * Exercises TCheckinOfflineQueue, a file-backed list of check-in decisions, through append,
 * reopen, mark-sent and mark-conflict, and through damage and write failures. The helpers build
 * admitted and refused decisions and read the raw file back as lines, so a test can check both
 * what a reopened queue reports and what the file holds. Each test gets a fresh TTestFolder from
 * the fixture and often closes a queue and opens a new one on the same path, so what is checked is
 * what survived on disk. Write failures are expected as thrown ECheckinOfflineQueueError, while a
 * refused duplicate shows as Append returning false.
 */
#include "Kivo.Test.Files.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.SmallDisk.h"

#include "checkin/offline/Kivo.Checkin.OfflineQueue.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// Builds an admitted reentry decision whose barcode carries the token, so each token gets its own
// barcode. pEntry lets a test tell two scans of one token apart, as 113 does with 3 and 4.
TOfflineDecision Admission(const QString& pToken, int pEntry = 1)
{
    TOfflineDecision decision;
    decision.Token = pToken;
    decision.BarCode = QStringLiteral("7891000%1").arg(pToken);
    decision.Desk = QStringLiteral("Portaria 2");
    // A non-ASCII user name, so the round trip compared at 134 covers non-ASCII text.
    decision.User = QStringLiteral("joão");
    // A fixed time with milliseconds (250), so the comparison at 135 also checks that milliseconds
    // survive storage.
    decision.At = QDateTime(QDate(2026, 12, 13), QTime(21, 5, 7, 250));
    decision.Movement = TCheckinMovement::Reentry;
    decision.ListId = 12;
    decision.Admitted = true;
    decision.Entry = pEntry;
    return decision;
}

// Same token and barcode as Admission, but every field that differs for a refusal is changed, so
// the round trip covers both field sets.
TOfflineDecision Refusal(const QString& pToken)
{
    TOfflineDecision decision = Admission(pToken);
    decision.Movement = TCheckinMovement::Exit;
    decision.ListId = 0;
    decision.Admitted = false;
    decision.Entry = 0;
    decision.Reason = TCheckinReason::NotInside;
    return decision;
}

QStringList Tokens(const std::vector<TOfflineDecision>& pDecisions)
{
    QStringList tokens;
    for (const TOfflineDecision& decision : pDecisions) {
        tokens << decision.Token;
    }
    return tokens;
}

// Drops only the one empty piece after a final newline. "x\ny\n" and "x\ny" both give two lines,
// so a last line without its line end still counts.
QList<QByteArray> Lines(const QByteArray& pBytes)
{
    QList<QByteArray> lines = pBytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// How many decision records of each token the file holds, read straight from its lines.
std::map<QString, int> DecisionLinesPerToken(const QByteArray& pBytes)
{
    std::map<QString, int> count;
    for (const QByteArray& line : Lines(pBytes)) {
        // Skips 9 bytes: the 8-character checksum and the one character after it, the layout the
        // cases at 200 and 203 also rely on.
        const QJsonObject object = QJsonDocument::fromJson(line.mid(9)).object();
        // A line that does not parse gives an empty object and is not counted, nor is any record
        // whose type is not "decision".
        if (object.value(QLatin1String("type")).toString() == QLatin1String("decision")) {
            ++count[object.value(QLatin1String("token")).toString()];
        }
    }
    return count;
}

QStringList FilesBeside(const QString& pPath)
{
    // Hidden files are listed too, so a leftover dot-file would show. Sorting by name puts the
    // queue file before its "danificado-" copy, which 252 relies on.
    return QDir(QFileInfo(pPath).absolutePath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

class OfflineQueueTest : public ::testing::Test
{
protected:
    QString QueuePath() const { return FFolder.FilePath(QStringLiteral("checkin-offline.fila")); }

    // A queue file holding the decisions "a", "b" and "c", and its bytes.
    QByteArray ThreeDecisions() const
    {
        TCheckinOfflineQueue queue(QueuePath());
        for (const char* token : {"a", "b", "c"}) {
            // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns
            // a value.
            EXPECT_TRUE(queue.Append(Admission(QString::fromLatin1(token))));
        }
        return ReadBytes(QueuePath());
    }

    TTestFolder FFolder;
};

} // namespace

TEST_F(OfflineQueueTest, DecisionsComeBackAsAppendedInTheirOrderAndATokenIsStoredOnce)
{
    {
        TCheckinOfflineQueue queue(QueuePath());
        // The file does not exist yet; opening must not fail, and it reports nothing pending.
        EXPECT_TRUE(queue.Pending().empty()) << "no file is an empty queue";
        EXPECT_TRUE(queue.Append(Admission(QStringLiteral("{7a1}"), 3)));
        EXPECT_TRUE(queue.Append(Refusal(QStringLiteral("{7a2}"))));
        // A second Append with a token already queued returns false and leaves the first record,
        // entry 3, in place, as 126 expects.
        EXPECT_FALSE(queue.Append(Admission(QStringLiteral("{7a1}"), 4))) << "the same scan twice";
        EXPECT_EQ(Tokens(queue.Pending()), (QStringList{"{7a1}", "{7a2}"}));
    }
    // The queue above is out of scope here, so the file is inspected as it was left after the
    // queue was destroyed.
    struct stat info
    {
    };
    ASSERT_EQ(::stat(qPrintable(QueuePath()), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "barcodes and users are the desk's alone";
    // One decision line per token: the refused duplicate added no line to the file.
    EXPECT_EQ(DecisionLinesPerToken(ReadBytes(QueuePath())), (std::map<QString, int>{{"{7a1}", 1}, {"{7a2}", 1}}));

    // A new instance sees only what it reads from the file, so every field compared below made the
    // round trip.
    const TCheckinOfflineQueue reopened(QueuePath());
    const std::vector<TOfflineDecision> pending = reopened.Pending();
    ASSERT_EQ(pending.size(), 2u);
    const TOfflineDecision admitted = Admission(QStringLiteral("{7a1}"), 3);
    const TOfflineDecision refused = Refusal(QStringLiteral("{7a2}"));
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const TOfflineDecision& expected = i == 0 ? admitted : refused;
        EXPECT_EQ(pending[i].Token, expected.Token);
        EXPECT_EQ(pending[i].BarCode, expected.BarCode);
        EXPECT_EQ(pending[i].Desk, expected.Desk);
        EXPECT_EQ(pending[i].User, expected.User);
        EXPECT_EQ(pending[i].At, expected.At);
        EXPECT_EQ(pending[i].Movement, expected.Movement);
        EXPECT_EQ(pending[i].ListId, expected.ListId);
        EXPECT_EQ(pending[i].Admitted, expected.Admitted);
        EXPECT_EQ(pending[i].Entry, expected.Entry);
        EXPECT_EQ(pending[i].Reason, expected.Reason);
        EXPECT_EQ(pending[i].State, TOfflineState::Pending);
    }
    // A file with no damage leaves no notes.
    EXPECT_TRUE(reopened.Notes().isEmpty());
}

// A writer killed at any moment: every decision it was told is stored is there, once, and the queue goes on.
TEST_F(OfflineQueueTest, AWriterKilledInTheMiddleOfItsWritesLosesNothingItReported)
{
    QStringList reported;
    // Each round kills a new writer on the same file, so it also opens what the previous killed
    // writer left. reported grows across rounds, and tokens from earlier rounds must still be
    // stored once.
    for (const int killAfter : {1, 25, 120}) {
        SCOPED_TRACE(killAfter);
        QProcess writer;
        writer.setProcessChannelMode(QProcess::SeparateChannels);
        const QString prefix = QStringLiteral("k%1").arg(killAfter);
        // The prefix keeps each round's tokens apart. The writer prints a token only after its
        // Append has returned.
        writer.start(QStringLiteral(KIVO_OFFLINE_QUEUE_WRITER), {QueuePath(), prefix});
        ASSERT_TRUE(writer.waitForStarted(30000));
        int seen = 0;
        // Reads until at least killAfter tokens were printed. waitForReadyRead returns false on
        // timeout or exit, which ends the loop and fails at 164 with the writer's stderr.
        while (seen < killAfter && writer.waitForReadyRead(30000)) {
            while (writer.canReadLine()) {
                reported << QString::fromUtf8(writer.readLine()).trimmed();
                ++seen;
            }
        }
        ASSERT_GE(seen, killAfter) << writer.readAllStandardError().toStdString();
        writer.kill(); // SIGKILL
        ASSERT_TRUE(writer.waitForFinished(30000));
        // What it printed before it died.
        for (const QByteArray& line : writer.readAllStandardOutput().split('\n')) {
            if (!line.trimmed().isEmpty()) {
                reported << QString::fromUtf8(line).trimmed();
            }
        }

        // Checked on the raw file: no token, not even the one being written at the kill, has two
        // decision lines.
        for (const auto& [token, lines] : DecisionLinesPerToken(ReadBytes(QueuePath()))) {
            EXPECT_EQ(lines, 1) << token.toStdString() << " is in the file more than once";
        }
        const TCheckinOfflineQueue queue(QueuePath());
        const QStringList stored = Tokens(queue.Pending());
        // Only printed tokens must be present. A token appended but not yet printed may or may not
        // be stored.
        for (const QString& token : reported) {
            EXPECT_EQ(stored.count(token), 1) << token.toStdString();
        }
        EXPECT_TRUE(queue.Notes().isEmpty()) << queue.Notes().join('\n').toStdString();
    }
    // After all rounds and reopens, no temporary or set-aside file remains beside the queue.
    EXPECT_EQ(FilesBeside(QueuePath()), QStringList{"checkin-offline.fila"});
}

TEST_F(OfflineQueueTest, ATailCutOffIsDroppedAndEveryWholeRecordBeforeItKept)
{
    const QByteArray whole = ThreeDecisions();
    const QList<QByteArray> lines = Lines(whole);
    ASSERT_EQ(lines.size(), 3);
    // The first two records, whole and with their line ends; each case appends a different broken
    // tail.
    const QByteArray firstTwo = lines[0] + '\n' + lines[1] + '\n';
    struct TCase
    {
        const char* Name;
        QByteArray Bytes;
    };
    // Each tail damages only the third record: a half line, the full line without its newline,
    // only the checksum and its separator, 40 zero bytes, or a whole line whose checksum was
    // replaced by eight zeros.
    const TCase cases[] = {
        {"half of the last line", firstTwo + lines[2].left(lines[2].size() / 2)},
        {"the last line without its line end", firstTwo + lines[2]},
        {"only the checksum", firstTwo + lines[2].left(9)},
        {"zeros where the disk lost the tail", firstTwo + QByteArray(40, '\0')},
        {"a last line whose checksum is wrong", firstTwo + "00000000" + lines[2].mid(8) + '\n'},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Overwrites the file in each round, which also discards the "d" the previous round
        // appended.
        WriteBytes(QueuePath(), c.Bytes);
        {
            TCheckinOfflineQueue queue(QueuePath());
            // "c" is dropped, "a" and "b" kept, and a broken last record causes no note.
            EXPECT_EQ(Tokens(queue.Pending()), (QStringList{"a", "b"}));
            EXPECT_TRUE(queue.Notes().isEmpty()) << "a cut-off write is no damage";
            // What follows must not be glued to the remains of the cut-off write.
            EXPECT_TRUE(queue.Append(Admission(QStringLiteral("d"))));
        }
        // A new instance reads "d" right after "b", so the new record was read whole and not
        // merged with the cut remains.
        EXPECT_EQ(Tokens(TCheckinOfflineQueue(QueuePath()).Pending()), (QStringList{"a", "b", "d"}));
        // Unlike damage in the middle (see the next test), a broken tail leaves no copy beside the
        // file.
        EXPECT_EQ(FilesBeside(QueuePath()), QStringList{"checkin-offline.fila"});
    }
}

TEST_F(OfflineQueueTest, ADamagedRecordInTheMiddleIsReportedTheFileKeptAsideAndTheRestTakenUp)
{
    const QByteArray whole = ThreeDecisions();
    const QList<QByteArray> lines = Lines(whole);
    ASSERT_EQ(lines.size(), 3);
    struct TCase
    {
        const char* Name;
        QByteArray Middle;
    };
    QByteArray flipped = lines[1];
    // Flips one bit (0x04) of the middle byte of the second record.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x04);
    QByteArray badChecksum = lines[1];
    // Changes the first checksum character to a different one: '0' if it was 'f', otherwise 'f'.
    badChecksum[0] = badChecksum[0] == 'f' ? '0' : 'f';
    const TCase cases[] = {
        {"one bit flipped in the record", flipped},
        {"the checksum damaged", badChecksum},
        {"another text in its place", "isto não é um registro"},
        {"a line lost", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears the set-aside copy left by the previous case, so the count at 251 is exactly two.
        for (const QString& name : FilesBeside(QueuePath())) {
            QFile::remove(FFolder.FilePath(name));
        }
        // With an empty Middle this gives an empty line between the first and third records.
        const QByteArray damaged = lines[0] + '\n' + c.Middle + '\n' + lines[2] + '\n';
        WriteBytes(QueuePath(), damaged);

        const TCheckinOfflineQueue queue(QueuePath());
        // The unreadable middle record is skipped and the one after it is still read.
        EXPECT_EQ(Tokens(queue.Pending()), (QStringList{"a", "c"}));
        const QStringList files = FilesBeside(QueuePath());
        ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
        // Index 1 because the name sort at 83 puts the queue file first.
        const QString aside = files.at(1);
        EXPECT_TRUE(aside.startsWith(QStringLiteral("checkin-offline.fila.danificado-"))) << aside.toStdString();
        // The copy set aside has exactly the bytes written at 246.
        EXPECT_EQ(ReadBytes(FFolder.FilePath(aside)), damaged) << "the damaged file is kept as it was";
        ASSERT_EQ(queue.Notes().size(), 1);
        // The single note names the path of the copy set aside.
        EXPECT_TRUE(queue.Notes().first().contains(FFolder.FilePath(aside))) << queue.Notes().first().toStdString();
        // Reopening again gives the same two records.
        EXPECT_EQ(Tokens(TCheckinOfflineQueue(QueuePath()).Pending()), (QStringList{"a", "c"}))
            << "the fresh file holds the readable records";
    }
}

TEST_F(OfflineQueueTest, SentDecisionsLeaveTheQueueForGoodAndTheFileIsCompacted)
{
    ThreeDecisions();
    {
        TCheckinOfflineQueue queue(QueuePath());
        // A token not in the queue is ignored without an error.
        queue.MarkSent({QStringLiteral("b"), QStringLiteral("não existe")});
        EXPECT_EQ(Tokens(queue.Pending()), (QStringList{"a", "c"}));
    }
    {
        TCheckinOfflineQueue queue(QueuePath());
        EXPECT_EQ(Tokens(queue.Pending()), (QStringList{"a", "c"}));
        // Only two lines remain after reopening, so the sent record is not in the file anymore.
        EXPECT_EQ(Lines(ReadBytes(QueuePath())).size(), 2) << "opening rewrote the file without the sent one";
        // Conflict first, then sent: the file ends with the single conflict line, and nothing is
        // pending.
        queue.MarkConflict({QStringLiteral("c")});
        queue.MarkSent({QStringLiteral("a")});
        EXPECT_TRUE(queue.Pending().empty());
        EXPECT_EQ(Lines(ReadBytes(QueuePath())).size(), 1) << "nothing pending: only the conflict is left";
        // Within this instance a token already sent is still known, so Append refuses it.
        EXPECT_FALSE(queue.Append(Admission(QStringLiteral("a")))) << "a sent scan is not queued again";
    }
    const TCheckinOfflineQueue queue(QueuePath());
    EXPECT_TRUE(queue.Pending().empty());
    // The conflict survives reopening and is reported by Conflicts, not Pending.
    EXPECT_EQ(Tokens(queue.Conflicts()), QStringList{"c"});
    EXPECT_EQ(FilesBeside(QueuePath()), QStringList{"checkin-offline.fila"});
}

// A decision that cannot reach the disk is refused: the caller hears why, and the file stays as it was.
TEST_F(OfflineQueueTest, OnAFullDiskTheAppendFailsAndTheFileStaysAsItWas)
{
    const QString folder = FFolder.FilePath(QStringLiteral("disco"));
    // A 64 KiB disk mounted at folder; when it cannot be mounted, the test is skipped.
    const TTestSmallDisk disk(folder, 64 * 1024);
    if (!disk.IsMounted()) {
        GTEST_SKIP() << disk.SkipReason().toStdString();
    }
    const QString path = folder + QStringLiteral("/checkin-offline.fila");
    TCheckinOfflineQueue queue(path);
    ASSERT_TRUE(queue.Append(Admission(QStringLiteral("antes"))));
    disk.Fill();

    // The file's last block may still take a record or two; the disk says no soon after.
    QStringList stored{"antes"};
    QByteArray before;
    QString error;
    // Up to 1000 appends with 700-character barcodes; the loop stops at the first thrown error.
    for (int n = 0; n < 1000 && error.isEmpty(); ++n) {
        // Taken before each attempt, so 315 compares the file with its bytes just before the
        // append that failed.
        before = ReadBytes(path);
        TOfflineDecision decision = Admission(QStringLiteral("cheio-%1").arg(n));
        decision.BarCode = QString(700, QLatin1Char('9'));
        try {
            queue.Append(decision);
            // Reached only when Append did not throw. The tokens are all distinct, so none is
            // refused as a duplicate.
            stored << decision.Token;
        } catch (const ECheckinOfflineQueueError& failure) {
            error = failure.Message();
        }
    }
    // The full message: the queue path and the out-of-space reason.
    EXPECT_EQ(error, "Não foi possível gravar na fila offline " + path + ": não há espaço livre no disco");
    EXPECT_EQ(ReadBytes(path), before);
    // The failed decision is not pending in memory either.
    EXPECT_EQ(Tokens(queue.Pending()), stored);

    disk.Free();
    // Once space is back, the same instance appends again, and a new instance reads every stored
    // record plus "depois".
    ASSERT_TRUE(queue.Append(Admission(QStringLiteral("depois"))));
    EXPECT_EQ(Tokens(TCheckinOfflineQueue(path).Pending()), stored << "depois");
}

TEST_F(OfflineQueueTest, InAReadOnlyFolderTheAppendFailsAndTheFileStaysAsItWas)
{
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "a queue with one decision" : "no queue yet");
        const QString folder = FFolder.FilePath(withFile ? QStringLiteral("com") : QStringLiteral("sem"));
        const TTestSmallDisk disk(folder, 64 * 1024);
        // Without the disk, chmod has to do the work, and root is not stopped by permissions; only
        // that case is skipped.
        if (!disk.IsMounted() && ::geteuid() == 0) {
            GTEST_SKIP() << disk.SkipReason().toStdString();
        }
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/checkin-offline.fila");
        if (withFile) {
            ASSERT_TRUE(TCheckinOfflineQueue(path).Append(Admission(QStringLiteral("antes"))));
        }
        const QByteArray before = withFile ? ReadBytes(path) : QByteArray();
        // Root writes through permissions: the disk itself is made read-only then.
        if (disk.IsMounted()) {
            ASSERT_EQ(::mount(nullptr, qPrintable(folder), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        } else {
            ASSERT_EQ(::chmod(qPrintable(folder), 0555), 0);
            // The file is made read-only only when it exists.
            ASSERT_TRUE(!withFile || ::chmod(qPrintable(path), 0444) == 0);
        }

        TCheckinOfflineQueue queue(path);
        try {
            queue.Append(Admission(QStringLiteral("recusada")));
            ADD_FAILURE() << "the append went through";
        } catch (const ECheckinOfflineQueueError& failure) {
            EXPECT_TRUE(failure.Message().startsWith("Não foi possível gravar na fila offline " + path + ": "))
                << failure.what();
        }
        // A failed append into an empty folder creates no file.
        EXPECT_EQ(QFile::exists(path), withFile);
        if (withFile) {
            EXPECT_EQ(ReadBytes(path), before);
        }
        EXPECT_EQ(Tokens(queue.Pending()), withFile ? QStringList{"antes"} : QStringList());
        // Permissions are restored so the test folder can be removed afterwards.
        if (!disk.IsMounted()) {
            ::chmod(qPrintable(folder), 0755);
        }
    }
}

TEST_F(OfflineQueueTest, AQueueFileRemovedUnderTheDeskIsNeverReplacedByTheNextDecisionAlone)
{
    TCheckinOfflineQueue queue(QueuePath());
    ASSERT_TRUE(queue.Append(Admission(QStringLiteral("a"))));
    // The file is removed behind the open queue's back.
    ASSERT_TRUE(QFile::remove(QueuePath()));

    // Append throws rather than create a file holding only "b".
    EXPECT_THROW(queue.Append(Admission(QStringLiteral("b"))), ECheckinOfflineQueueError);
    EXPECT_FALSE(QFile::exists(QueuePath())) << "a file with only the newest decision would hide the others";
    // The failed "b" is not pending; "a" is still held in memory.
    EXPECT_EQ(Tokens(queue.Pending()), QStringList{"a"});

    // The next decision puts the whole queue back first.
    ASSERT_TRUE(queue.Append(Admission(QStringLiteral("c"))));
    // "b" is not in the rewritten file, while "a", which was held in memory, is.
    EXPECT_EQ(Tokens(TCheckinOfflineQueue(QueuePath()).Pending()), (QStringList{"a", "c"}));
}
