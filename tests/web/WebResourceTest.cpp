/*
 * Drives the web resources against a local scripted HTTP server and checks what they send and how
 * they react. Each fixture test writes a properties file into a temporary folder through
 * Configure, scripts the server's answer per path with Respond, then calls Online on a status
 * resource or FindUltimaVersao on a version resource. It then inspects the recorded requests, the
 * returned record, the exception thrown or the text of the log files. Logging is set up before
 * each test and shut down after it, and LogText reads what it wrote under the folder.
 */
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.HttpServer.h"
#include "config/Kivo.Web.Config.h"
#include "logging/Kivo.Logging.h"
#include "web/Kivo.Web.Resource.h"

#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>
#include <optional>

namespace kivo {
namespace {

using test::THttpScript;
using test::TRecordedRequest;
using test::TTestFolder;
using test::TTestHttpServer;

// Prefix of each log entry that Online writes; tests count its occurrences before and after a call
// to tell whether that one call logged anything.
const QString OnlineEntry = QStringLiteral("TStatusResource.Online: ");
// A well-formed answer for the version path whose notes member is not one the record is checked
// for, so cases that use it also show that extra members are ignored.
const QByteArray GoodVersion = R"({"versao":"1.2.0.15","link":"http://127.0.0.1/setup.exe","notes":"correções"})";

// A temporary program folder with the log set up in it, and a service on 127.0.0.1.
class WebResourceTest : public ::testing::Test
{
protected:
    void SetUp() override { SetupLogging(); }
    void TearDown() override { ShutdownLogging(); }

    // Writes the host and the test server's port, then Web.AppPath only when pAppPath is
    // non-empty, then the extra lines. An empty path leaves the key out rather than writing it
    // blank. TWebConfig::Release follows the write because several tests call Configure again in a
    // loop with a new host or path, and each case's requests must use that case's settings.
    void Configure(const QString& pAppPath, const QString& pHost = QStringLiteral("127.0.0.1"),
                   const QStringList& pExtra = {})
    {
        QStringList lines = {"Web.Host=" + pHost, "Web.Port=" + QString::number(FServer.Port())};
        if (!pAppPath.isEmpty()) {
            lines << "Web.AppPath=" + pAppPath;
        }
        FFolder.WriteLines("KivoWeb.properties", lines + pExtra);
        TWebConfig::Release();
    }

    // Everything the log files under the program folder hold.
    QString LogText() const
    {
        // Concatenates every .txt file found recursively under the folder, in iteration order. A
        // file that cannot be opened is skipped, so a count can come out low, but reading never
        // throws.
        QString text;
        QDirIterator files(FFolder.Path(), {"*.txt"}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(file.readAll());
            }
        }
        return text;
    }

    TTestFolder FFolder;
    TTestHttpServer FServer;
};

// The third case puts a scheme in Web.Host; the Host header must still carry only address and
// port.
TEST_F(WebResourceTest, RequestsGoToAppPathOnTheConfiguredHostWithTheServiceHeaders)
{
    struct TCase
    {
        QString Host;
        QString AppPath;
        QByteArray Prefix;
    };
    // An empty app path means no prefix, so the requests go straight to /rest/status and
    // /rest/versao/KivoCheckin.
    const TCase cases[] = {
        {"127.0.0.1", "", ""},
        {"127.0.0.1", "/app", "/app"},
        {"http://127.0.0.1", "/api/v1", "/api/v1"},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE((item.Host + " " + item.AppPath).toStdString());
        Configure(item.AppPath, item.Host);
        // Cleared before each case so requests[0] and requests[1] are this case's two calls and
        // nothing else.
        FServer.ClearRequests();
        FServer.Respond(item.Prefix + "/rest/status", 200);
        FServer.Respond(item.Prefix + "/rest/versao/KivoCheckin", 200, GoodVersion);

        EXPECT_TRUE(NewStatusResource()->Online());
        EXPECT_NE(nullptr, NewVersaoResource()->FindUltimaVersao(appCheckin));

        const auto requests = FServer.Requests();
        // Exactly two requests, one per call, in call order; a retry or an extra request would
        // break this count.
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ(item.Prefix + "/rest/status", requests[0].Target);
        EXPECT_EQ(item.Prefix + "/rest/versao/KivoCheckin", requests[1].Target);
        for (const auto& request : requests) {
            EXPECT_EQ("GET", request.Method);
            EXPECT_EQ("application/json;charset=utf-8", request.Header("Accept"));
            EXPECT_EQ("application/json;charset=utf-8", request.Header("Content-Type"));
            // With no Web.ServiceKey line written, the header must carry
            // TWebConfig::DefaultServiceKey().
            EXPECT_EQ(TWebConfig::DefaultServiceKey(), request.Header("serviceKey"));
            EXPECT_EQ("127.0.0.1:" + QByteArray::number(FServer.Port()), request.Header("Host"));
            // Requests must negotiate no compression and carry no cookies.
            EXPECT_FALSE(request.HasHeader("Accept-Encoding"));
            EXPECT_FALSE(request.HasHeader("Cookie"));
        }
    }
}

TEST_F(WebResourceTest, ServiceKeyNeverFollowsARedirectToAnotherHost)
{
    // The same machine under another name stands for another host.
    TTestHttpServer other;
    other.Respond("/versao", 200, GoodVersion);
    const QByteArray elsewhere = "http://localhost:" + QByteArray::number(other.Port()) + "/versao";
    struct TCase
    {
        const char* Name;
        QByteArray Location;
        bool KeyAtTarget;
    };
    const TCase cases[] = {
        {"same host, other path", "/rest/versao/nova", true},
        {"another host", elsewhere, false},
        {"same host, then another host", "/rest/salto", false},
    };
    THttpScript toElsewhere;
    toElsewhere.Status = 302;
    toElsewhere.Headers = {{"Location", elsewhere}};
    FServer.Respond("/rest/salto", toElsewhere);
    FServer.Respond("/rest/versao/nova", 200, GoodVersion);
    // A key other than the default makes the checks meaningful: the first request must carry
    // exactly this value, and the redirected one must either repeat it or omit the header.
    Configure(QString(), QStringLiteral("127.0.0.1"), {"Web.ServiceKey=chave-secreta"});

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        THttpScript redirect;
        redirect.Status = 307;
        redirect.Headers = {{"Location", c.Location}};
        FServer.Respond("/rest/versao/KivoCheckin", redirect);
        FServer.ClearRequests();
        other.ClearRequests();

        const std::unique_ptr<TVersaoDTO> versao = NewVersaoResource()->FindUltimaVersao(appCheckin);
        ASSERT_TRUE(versao);
        EXPECT_EQ(versao->versao, "1.2.0.15");

        const auto asked = FServer.Requests();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front().Header("serviceKey"), "chave-secreta");
        // When the key is expected at the target, the target is on FServer itself, so its last
        // request is the redirected one; otherwise the last request to reach the other server is
        // checked.
        const auto reached = c.KeyAtTarget ? asked : other.Requests();
        ASSERT_FALSE(reached.empty());
        const TRecordedRequest& last = reached.back();
        EXPECT_EQ(last.HasHeader("serviceKey"), c.KeyAtTarget);
        // The other headers still go along.
        EXPECT_EQ(last.Header("Accept"), "application/json;charset=utf-8");
    }
}

TEST_F(WebResourceTest, EachProductHasItsVersionPath)
{
    Configure("/app", "127.0.0.1", {"Web.ServiceKey=outra-chave"});
    // Each product maps to /rest/versao/ followed by its program name, under the configured app
    // path.
    const std::pair<TKivoAplicacao, QByteArray> products[] = {
        {appServer, "/app/rest/versao/KivoServer"},
        {appPDV, "/app/rest/versao/KivoPDV"},
        {appCheckin, "/app/rest/versao/KivoCheckin"},
        {appTicket, "/app/rest/versao/KivoTicket"},
    };
    for (const auto& [product, path] : products) {
        EXPECT_EQ(nullptr, NewVersaoResource()->FindUltimaVersao(product)); // 404: no script
        // The request is still recorded, so its path and key can be checked even though no record
        // came back.
        EXPECT_EQ(path, FServer.LastRequest().Target);
        EXPECT_EQ("outra-chave", FServer.LastRequest().Header("serviceKey"));
    }
}

// Uses no fixture and no server, and writes no port that could be reached; the properties file
// alone decides the URL that BaseUrl builds.
TEST(WebResourceUrlTest, SchemeComesFromHostAndPortIsSixteenBits)
{
    TTestFolder folder;
    folder.WriteLines("KivoWeb.properties", {"Web.Host=https://kivo.example", "Web.Port=70000", "Web.AppPath=/api"});
    // 70000 does not fit in 16 bits and comes out as 70000 − 65536 = 4464, and the https scheme
    // written in the host is kept instead of a default one.
    EXPECT_EQ("https://kivo.example:4464/api", TStatusResource().BaseUrl());
}

TEST_F(WebResourceTest, StatusCodesAndDroppedConnections)
{
    // What FindUltimaVersao must do in a case: return a record, return null, or throw one of three
    // exception types.
    enum TFind
    {
        Record,
        Nothing,
        Unauthorized,
        InternalError,
        ExchangeFailure
    };
    struct TCase
    {
        const char* Name;
        std::optional<int> Status; // none: the server drops the connection
        QByteArray Body;
        bool Online;
        TFind Find;
        QString Message;
    };
    // Online is true only for 200. A 204 counts as an internal error whose message ends right
    // after the prefix, a 404 gives null without throwing, and a dropped connection throws
    // EHttpClientException.
    const TCase cases[] = {
        {"200", 200, GoodVersion, true, Record, ""},
        {"204", 204, "", false, InternalError, "Erro interno do servidor web! Erro: "},
        {"401", 401, "negado", false, Unauthorized, "Você não possui permissão para acessar o sistema web!"},
        {"404", 404, "", false, Nothing, ""},
        {"500", 500, "falhou", false, InternalError, "Erro interno do servidor web! Erro: falhou"},
        {"dropped", std::nullopt, "", false, ExchangeFailure, ""},
    };
    Configure("");
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Name);
        THttpScript script;
        if (item.Status) {
            script.Status = *item.Status;
            script.Body = item.Body;
        } else {
            script.Mode = THttpScript::Drop;
        }
        // Both paths get the same script, so Online and FindUltimaVersao meet the same answer in
        // each case.
        FServer.Respond("/rest/status", script);
        FServer.Respond("/rest/versao/KivoCheckin", script);

        const qsizetype entriesBefore = LogText().count(OnlineEntry);
        EXPECT_EQ(item.Online, NewStatusResource()->Online());
        // Only a failed exchange is logged; an unexpected status is just "not online".
        EXPECT_EQ(entriesBefore + (item.Find == ExchangeFailure ? 1 : 0), LogText().count(OnlineEntry));

        try {
            const std::unique_ptr<TVersaoDTO> version = NewVersaoResource()->FindUltimaVersao(appCheckin);
            EXPECT_EQ(item.Find == Record, version != nullptr);
            // Reached only when nothing was thrown, which is allowed just for the Record and
            // Nothing cases.
            EXPECT_TRUE(item.Find == Record || item.Find == Nothing);
        } catch (const EKivoWebUnauthorized& error) {
            EXPECT_EQ(Unauthorized, item.Find);
            EXPECT_EQ(item.Message, error.Message());
        } catch (const EKivoWebInternalError& error) {
            EXPECT_EQ(InternalError, item.Find);
            EXPECT_EQ(item.Message, error.Message());
        } catch (const EHttpClientException& error) {
            EXPECT_EQ(ExchangeFailure, item.Find);
            // The text of a transport failure is not fixed here; it only has to be non-empty.
            EXPECT_FALSE(error.Message().isEmpty());
        }
    }
    // After all six cases exactly one Online entry exists, the one from the dropped case; it must
    // be at error level and carry the client's description of the empty reply.
    const QStringList entries = LogText().split('\n').filter(OnlineEntry);
    ASSERT_EQ(1, entries.size());
    EXPECT_TRUE(entries[0].contains("[error]", Qt::CaseInsensitive)) << entries[0].toStdString();
    EXPECT_TRUE(entries[0].contains(OnlineEntry + "Empty reply from server")) << entries[0].toStdString();
}

TEST_F(WebResourceTest, VersionBodyIsMappedByExactMemberName)
{
    struct TCase
    {
        const char* Name;
        QByteArray Body;
        QByteArray ContentType;
        QString Versao;
        QString Link;
        QString Error; // after "Erro de conversão de dados: "
    };
    // Member names match case-sensitively, so Versao and LINK leave both fields empty without an
    // error. A top level that is not an object gives one converter message, and an empty,
    // truncated or non-JSON body gives another. The Latin-1 case checks that the body is decoded
    // by the charset named in Content-Type.
    const TCase cases[] = {
        {"object, extra member ignored", GoodVersion, "application/json;charset=utf-8", "1.2.0.15",
         "http://127.0.0.1/setup.exe", ""},
        {"member names keep their case", R"({"Versao":"1.2.0.15","LINK":"x"})", "application/json", "", "", ""},
        {"latin-1 answer", QStringLiteral(R"({"versao":"1.0 versão"})").toLatin1(),
         "application/json; charset=ISO-8859-1", "1.0 versão", "", ""},
        {"array", R"([{"versao":"1.2.0.15"}])", "application/json", "", "", "Invalid class typecast"},
        {"number", "42", "application/json", "", "", "Invalid class typecast"},
        {"empty", "", "application/json", "", "", "JSONObject not assigned"},
        {"invalid", R"({"versao":)", "application/json", "", "", "JSONObject not assigned"},
        {"not json", "<html>oops</html>", "text/html", "", "", "JSONObject not assigned"},
    };
    Configure("");
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Name);
        // The Content-Type is set per case so the declared charset reaches the client together
        // with the body.
        FServer.Respond("/rest/versao/KivoCheckin", 200, item.Body, item.ContentType);
        try {
            const std::unique_ptr<TVersaoDTO> version = NewVersaoResource()->FindUltimaVersao(appCheckin);
            ASSERT_NE(nullptr, version);
            EXPECT_TRUE(item.Error.isEmpty());
            EXPECT_EQ(item.Versao, version->versao);
            EXPECT_EQ(item.Link, version->link);
        } catch (const EKivoWebConverter& error) {
            // Every converter message starts with the same prefix; the table holds only the part
            // after it.
            EXPECT_EQ("Erro de conversão de dados: " + item.Error, error.Message());
        }
    }
}

TEST_F(WebResourceTest, OptionalChecksumIsCarried)
{
    Configure("");
    // A sha256 member, when present, is carried into the record as given.
    FServer.Respond("/rest/versao/KivoCheckin", 200,
                    R"({"versao":"2.0.0.1","link":"http://127.0.0.1/i.exe","sha256":"ab12"})");
    const auto version = NewVersaoResource()->FindUltimaVersao(appCheckin);
    ASSERT_NE(nullptr, version);
    EXPECT_EQ("ab12", version->sha256);
}

TEST_F(WebResourceTest, SilentServiceEndsInTheReadTimeout)
{
    // A 500 ms read timeout keeps the test short, and the log entry must name that exact value.
    Configure("", "127.0.0.1", {"Web.ReadTimeout=500"});
    THttpScript silent;
    silent.Mode = THttpScript::Silent;
    FServer.Respond("/rest/status", silent);
    FServer.Respond("/rest/versao/KivoCheckin", silent);

    // With both paths silent, Online returns false and logs the read timeout, while
    // FindUltimaVersao throws instead of returning null.
    EXPECT_FALSE(NewStatusResource()->Online());
    EXPECT_TRUE(LogText().contains(OnlineEntry + "Read timed out after 500 ms")) << LogText().toStdString();
    EXPECT_THROW(NewVersaoResource()->FindUltimaVersao(appCheckin), EHttpClientException);
}

TEST_F(WebResourceTest, HangingOrTricklingServiceEndsAtTheRequestTimeout)
{
    // The read timeout is set far above the request timeout, so only the 500 ms limit on the whole
    // request can end the hanging and the trickling exchange.
    Configure("", "127.0.0.1", {"Web.ReadTimeout=600000", "Web.RequestTimeout=500"});
    for (const THttpScript& script : {THttpScript::Hanging(), THttpScript::Trickling()}) {
        // Hanging() is told apart by its Silent mode; any other mode is labelled trickling in the
        // trace.
        SCOPED_TRACE(script.Mode == THttpScript::Silent ? "hanging" : "trickling");
        FServer.Respond("/rest/status", script);
        FServer.Respond("/rest/versao/KivoCheckin", script);
        // Counted before the call, so each script must add exactly one request-timeout entry.
        const qsizetype before = LogText().count(OnlineEntry + "Request timed out after 500 ms");

        EXPECT_FALSE(NewStatusResource()->Online());
        EXPECT_EQ(before + 1, LogText().count(OnlineEntry + "Request timed out after 500 ms"))
            << LogText().toStdString();
        EXPECT_THROW(NewVersaoResource()->FindUltimaVersao(appCheckin), EHttpClientException);
    }
}

TEST_F(WebResourceTest, MissingConfigurationFailsTheExchange)
{
    TWebConfig::Release(); // no KivoWeb.properties: empty host, port 0
    EXPECT_FALSE(NewStatusResource()->Online());
    // The failed exchange is still logged once, as in the dropped-connection case.
    EXPECT_EQ(1, LogText().count(OnlineEntry));
    EXPECT_THROW(NewVersaoResource()->FindUltimaVersao(appCheckin), EHttpClientException);
    // The empty configuration points at nothing, so the test server sees no request at all.
    EXPECT_TRUE(FServer.Requests().empty());
}

} // namespace
} // namespace kivo
