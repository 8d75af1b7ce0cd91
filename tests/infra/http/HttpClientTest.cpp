/*
 * Checks THttpClient against the scripted local server. It covers redirects, header replacement,
 * the absence of Accept-Encoding and Cookie headers, charset decoding, read and total timeouts,
 * and the text of failures. Get returns a THttpResponse with StatusCode and a decoded QString
 * Body, or throws EHttpClientException. Each test scripts the server first and then calls Get,
 * sometimes several times on one client to show that no state carries over.
 */
#include "Kivo.Test.HttpServer.h"
#include "infra/http/Kivo.Infra.HttpClient.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using test::THttpScript;
using test::TTestHttpServer;

// The redirect also sets a cookie. The client must follow to /target but never send a Cookie
// header, neither on the redirected request nor on a later one.
TEST(HttpClientTest, FollowsRedirectsAndSendsNoCompressionRequestOrCookies)
{
    TTestHttpServer server;
    THttpScript redirect;
    redirect.Status = 302;
    redirect.Headers = {{"Location", "/target"}, {"Set-Cookie", "session=abc; Path=/"}};
    server.Respond("/start", redirect);
    server.Respond("/target", 200, "arrived", "text/plain");

    THttpClient client;
    client.SetHeader("X-One", "first");
    // Header names are matched without regard to case, and the later value wins, so both requests
    // carry "second".
    client.SetHeader("x-one", "second"); // same name, other case: replaces
    const THttpResponse response = client.Get(server.BaseUrl() + "/start");
    EXPECT_EQ(200, response.StatusCode);
    EXPECT_EQ("arrived", response.Body);

    const auto requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("/target", requests[1].Path());
    for (const auto& request : requests) {
        EXPECT_EQ("second", request.Header("X-One"));
        EXPECT_FALSE(request.HasHeader("Accept-Encoding"));
        EXPECT_FALSE(request.HasHeader("Cookie"));
    }
    // A second request of the same client carries no cookie either.
    client.Get(server.BaseUrl() + "/target");
    EXPECT_FALSE(server.LastRequest().HasHeader("Cookie"));
}

TEST(HttpClientTest, DecodesBodyInTheCharsetOfTheAnswer)
{
    struct TCase
    {
        QByteArray ContentType;
        QByteArray Body;
    };
    const QString expected = QStringLiteral("Versão ação");
    // Cases covered: an explicit utf-8; no charset, decoded as UTF-8; a quoted ISO-8859-1; a
    // parameter named with a capital C; and an unknown charset, which falls back to UTF-8. Each
    // must yield the same text.
    const TCase cases[] = {
        {"application/json;charset=utf-8", expected.toUtf8()},
        {"application/json", expected.toUtf8()},
        {"text/plain; charset=\"ISO-8859-1\"", expected.toLatin1()},
        {"text/plain; Charset=windows-1252", expected.toLatin1()},
        {"text/plain; charset=no-such-charset", expected.toUtf8()},
    };
    TTestHttpServer server;
    THttpClient client;
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.ContentType.constData());
        server.Respond("/text", 200, item.Body, item.ContentType);
        EXPECT_EQ(expected, client.Get(server.BaseUrl() + "/text").Body);
    }
}

TEST(HttpClientTest, ReadTimeoutBoundsSilenceButNotALongAnswer)
{
    TTestHttpServer server;
    THttpScript silent;
    silent.Mode = THttpScript::Silent;
    server.Respond("/silent", silent);
    THttpScript slow;
    slow.Body = QByteArray(12, 'a');
    slow.ChunkSize = 2;
    // 12 bytes in 2-byte chunks 100 ms apart take about 600 ms in total. That is over the 400 ms
    // read timeout, yet each gap is well under it, so the request succeeds.
    slow.ChunkDelayMs = 100; // whole answer takes longer than the read timeout, each gap far less
    server.Respond("/slow", slow);

    THttpClient client;
    client.SetConnectTimeout(3000);
    client.SetReadTimeout(400);
    try {
        client.Get(server.BaseUrl() + "/silent");
        FAIL() << "a silent server must end in a read timeout";
    } catch (const EHttpClientException& error) {
        // The silent server must fail with exactly this text, which includes the configured 400
        // ms.
        EXPECT_EQ("Read timed out after 400 ms without data", error.Message());
    }
    // Body is a QString, so it is turned back into bytes for comparison.
    EXPECT_EQ(slow.Body, client.Get(server.BaseUrl() + "/slow").Body.toLatin1());
}

TEST(HttpClientTest, TotalTimeoutEndsAnAnswerThatNeverFinishes)
{
    TTestHttpServer server;
    server.Respond("/hanging", THttpScript::Hanging());
    server.Respond("/trickling", THttpScript::Trickling());
    server.Respond("/quick", 200, "done", "text/plain");

    THttpClient client;
    client.SetConnectTimeout(3000);
    // The read timeout is long enough that only the 500 ms total timeout can end these requests.
    client.SetReadTimeout(600000); // silence alone would hold each request for ten minutes
    client.SetTotalTimeout(500);
    // A hanging answer and a trickling one, which keeps sending, must both fail with the same
    // total-timeout message.
    for (const char* path : {"/hanging", "/trickling"}) {
        SCOPED_TRACE(path);
        try {
            client.Get(server.BaseUrl() + path);
            ADD_FAILURE() << "an answer that never ends must end in the total timeout";
        } catch (const EHttpClientException& error) {
            EXPECT_EQ("Request timed out after 500 ms", error.Message());
        }
    }
    // The deadline is per request: the same client still gets a prompt answer.
    EXPECT_EQ("done", client.Get(server.BaseUrl() + "/quick").Body);
}

// Each failure must carry a case-insensitive fragment of libcurl's error text. The cases are a
// dropped connection, a body cut after 10 of 1000 bytes, a malformed URL, and an FTP address.
TEST(HttpClientTest, FailedExchangeRaisesWithLibcurlsText)
{
    TTestHttpServer server;
    THttpScript drop;
    drop.Mode = THttpScript::Drop;
    server.Respond("/drop", drop);
    THttpScript shortBody;
    shortBody.Body = QByteArray(1000, 'x');
    shortBody.DropAfter = 10;
    server.Respond("/short", shortBody);

    struct TCase
    {
        QString Url;
        QString MessagePart;
    };
    const TCase cases[] = {
        {server.BaseUrl() + "/drop", "Empty reply from server"},
        {server.BaseUrl() + "/short", "transfer closed"},
        {"http://:0/rest/status", "URL"},
        {"ftp://127.0.0.1:1/file", "ftp"},
    };
    THttpClient client;
    client.SetConnectTimeout(3000);
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Url.toStdString());
        try {
            client.Get(item.Url);
            ADD_FAILURE() << "no exception";
        } catch (const EHttpClientException& error) {
            EXPECT_TRUE(error.Message().contains(item.MessagePart, Qt::CaseInsensitive)) << error.what();
        }
    }
}

} // namespace
} // namespace kivo
