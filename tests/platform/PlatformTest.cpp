/*
 * Tests three platform functions: ReadFileVersionStamp, which finds a version stamp in a file's
 * bytes; ProbeHttpConnection, which tries a TCP connection to a URL's host within a timeout; and
 * StartProgramDetached. Stamp bytes are built at run time with Bytes, BYTES and Stamp, so embedded
 * zero bytes survive and no whole stamp sits in the test binary. TSilentServer gives a loopback
 * port whose handshakes never complete, for the timeout case.
 */
#include "platform/Kivo.Platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kivo;

namespace {

// One expected result for a file holding these bytes. When found is false, every number must be 0.
struct TStampCase
{
    const char* name;
    QByteArray bytes;
    bool found;
    quint32 major, minor, release, build;
};

// The explicit size keeps embedded zero bytes that a plain C-string constructor would stop at.
QByteArray Bytes(const char* text, std::size_t size)
{
    return QByteArray(text, qsizetype(size));
}

// Subtracting 1 drops only the literal's implicit terminator. For example, BYTES("1.2.3\0") is 6
// bytes: five characters plus the explicit zero.
#define BYTES(literal) Bytes(literal, sizeof(literal) - 1)

// Stamps are put together at run time: a whole stamp written as one literal would also sit in this
// test program and be found when the program reads its own version.
QByteArray Stamp(const QByteArray& before, const QByteArray& after)
{
    return before + QByteArray(KIVO_VERSION_STAMP_PREFIX) + after;
}

// A server whose accept queue is full: the kernel drops further handshakes, so a new connection
// attempt never completes.
class TSilentServer
{
public:
    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back.
    // Any failure leaves FPort at 0, which the timeout test asserts against.
    TSilentServer()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(FListener, 0) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        FPort = ntohs(address.sin_port);
        // With a backlog of 0 this one connection fills the queue; nobody ever accepts it.
        FFiller = ::socket(AF_INET, SOCK_STREAM, 0);
        if (FFiller < 0 || ::connect(FFiller, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            // Without the filler connection the queue is not full, so the port is reported as
            // unusable.
            FPort = 0;
        }
    }
    ~TSilentServer()
    {
        // Descriptors still at -1 from a failed constructor are skipped.
        for (int fd : {FFiller, FListener}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // Copies would close the same descriptors twice.
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;

    quint16 Port() const { return FPort; }

private:
    int FListener = -1;
    int FFiller = -1;
    quint16 FPort = 0;
};

} // namespace

TEST(ReadFileVersionStampTest, FindsOnlyAWellFormedStampInTheFileBytes)
{
    const TStampCase cases[] = {
        {"no stamp",
         BYTES("\x7f"
               "ELF\0\0\0binary bytes without any marker"),
         false, 0, 0, 0, 0},
        {"empty file", QByteArray(), false, 0, 0, 0, 0},
        {"stamp among other bytes", Stamp(BYTES("\0\1\2"), BYTES("1.0.3.12\0\3\4")), true, 1, 0, 3, 12},
        // The reader's own search text is a bare prefix; the full stamp after it is the one.
        {"bare prefix before the stamp", Stamp(Stamp({}, BYTES("\0xx")), BYTES("2.5.0.7\0")), true, 2, 5, 0, 7},
        {"largest numbers", Stamp({}, BYTES("4294967295.65535.0.1\0")), true, 4294967295u, 65535, 0, 1},
        {"zeros are still a stamp", Stamp({}, BYTES("0.0.0.0\0")), true, 0, 0, 0, 0},
        {"three numbers", Stamp({}, BYTES("1.2.3\0")), false, 0, 0, 0, 0},
        {"five numbers", Stamp({}, BYTES("1.2.3.4.5\0")), false, 0, 0, 0, 0},
        {"letter in a number", Stamp({}, BYTES("1.2.x.4\0")), false, 0, 0, 0, 0},
        {"empty number", Stamp({}, BYTES("1..3.4\0")), false, 0, 0, 0, 0},
        {"number beyond 32 bits", Stamp({}, BYTES("4294967296.0.0.1\0")), false, 0, 0, 0, 0},
        {"cut at the end of the file", Stamp({}, BYTES("1.2.3.4")), false, 0, 0, 0, 0},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const TStampCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own file, named after the case, in one temporary folder.
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(c.bytes), c.bytes.size());
        file.close();

        // Starting every output at 9 shows the reader overwrites all four even when it finds
        // nothing.
        quint32 major = 9, minor = 9, release = 9, build = 9;
        EXPECT_EQ(ReadFileVersionStamp(path, major, minor, release, build), c.found);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(release, c.release);
        EXPECT_EQ(build, c.build);
    }
}

TEST(ReadFileVersionStampTest, MissingFileOrFolderGivesZeros)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The three paths are a missing file, a folder and an empty path.
    for (const QString& path : {dir.filePath(QStringLiteral("missing")), dir.path(), QString()}) {
        SCOPED_TRACE(path.toStdString());
        quint32 major = 9, minor = 9, release = 9, build = 9;
        EXPECT_FALSE(ReadFileVersionStamp(path, major, minor, release, build));
        EXPECT_EQ(major + minor + release + build, 0u);
    }
}

TEST(ReadFileVersionStampTest, ProgramLinkingThePlatformCarriesTheProjectVersion)
{
    ASSERT_NE(ProgramVersionStampAnchor(), nullptr);
    quint32 major = 0, minor = 0, release = 0, build = 0;
    ASSERT_TRUE(ReadFileVersionStamp(QCoreApplication::applicationFilePath(), major, minor, release, build));
    EXPECT_EQ(major, quint32(KIVO_VERSION_MAJOR));
    EXPECT_EQ(minor, quint32(KIVO_VERSION_MINOR));
    EXPECT_EQ(release, quint32(KIVO_VERSION_PATCH));
    EXPECT_EQ(build, quint32(KIVO_VERSION_TWEAK));
}

TEST(ProbeHttpConnectionTest, ConnectsToAListeningServer)
{
    QTcpServer server;
    // Port 0 lets the kernel choose a free port.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(server.serverPort());
    // The kernel completes the handshake from the listen queue; no event loop is needed.
    EXPECT_TRUE(ProbeHttpConnection(QStringLiteral("http://127.0.0.1:%1/").arg(port), 3000));
    // Only TCP is tried, so an https address on a plain server still answers.
    EXPECT_TRUE(ProbeHttpConnection(QStringLiteral("https://127.0.0.1:%1/path?q=1").arg(port), 3000));
}

TEST(ProbeHttpConnectionTest, UnreachableOrInvalidAddressesAreFalse)
{
    quint16 closedPort = 0;
    {
        // The server is destroyed at the end of this block, leaving a port that just had a
        // listener and now has none.
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        closedPort = server.serverPort();
    }
    // The cases are a closed port, a host label over 63 characters, empty text, text that is not a
    // URL, a scheme without a host, a non-HTTP scheme, and a host and port without a scheme.
    const QString cases[] = {
        QStringLiteral("http://127.0.0.1:%1/").arg(closedPort),
        // A label longer than 63 characters fails name resolution without any query leaving the machine.
        QStringLiteral("http://%1.invalid/").arg(QString(70, QLatin1Char('k'))),
        QString(),
        QStringLiteral("not an address"),
        QStringLiteral("http://"),
        QStringLiteral("ftp://127.0.0.1/"),
        QStringLiteral("127.0.0.1:%1").arg(closedPort),
    };
    for (const QString& url : cases) {
        SCOPED_TRACE(url.toStdString());
        EXPECT_FALSE(ProbeHttpConnection(url, 3000));
    }
}

TEST(ProbeHttpConnectionTest, GivesUpOnAServerThatNeverAnswers)
{
    TSilentServer server;
    // Port 0 means the silent server could not be set up.
    ASSERT_NE(server.Port(), 0);
    // A 300 ms limit exercises the timeout, since the handshake is never completed.
    EXPECT_FALSE(ProbeHttpConnection(QStringLiteral("http://127.0.0.1:%1/").arg(server.Port()), 300));
}

TEST(StartProgramDetachedTest, StartsAnExistingProgramOnly)
{
    // The program named true exits at once, so only the successful launch is checked, with the
    // argument passed along.
    const QString truePath = QStandardPaths::findExecutable(QStringLiteral("true"));
    ASSERT_FALSE(truePath.isEmpty());
    EXPECT_TRUE(StartProgramDetached(truePath, {QStringLiteral("/SILENT")}));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A path to nothing and an empty path both give false.
    EXPECT_FALSE(StartProgramDetached(dir.filePath(QStringLiteral("missing-installer")), {}));
    EXPECT_FALSE(StartProgramDetached(QString(), {}));
}
