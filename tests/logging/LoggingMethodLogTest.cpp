/*
 * Checks the logging aspect. The sample class sends each virtual method through
 * AspectContext().Invoke with a static TMethodInfo that names the method's parameters and
 * attributes. A method whose attributes include LoggingAttribute gets an entry line before its
 * body and either an exit line or, if the body throws, an exception line. The tests compare the
 * exact messages and levels, and check that unmarked methods, and objects taken off the aspect
 * context, write nothing of their own.
 */
#include "LogTestFolder.h"

#include "infra/Kivo.Infra.Exception.h"
#include "infra/calls/Kivo.Infra.ObservedCalls.h"
#include "logging/Kivo.Logging.MethodLog.h"

namespace kivo::test {
namespace {

// A distinct exception type lets the tests catch exactly what Fails throws.
KIVO_DECLARE_EXCEPTION(EWovenSampleException, Exception);

// A class woven like the database modules, DAOs, business objects and controllers.
class TWovenSample
{
public:
    // Proxify in the constructor and Unproxify in the destructor tie the object's registration to
    // its lifetime. The last test shows that an object taken off the context runs its bodies with
    // no entry or exit lines.
    TWovenSample() { AspectContext().Proxify(this); }
    virtual ~TWovenSample() { AspectContext().Unproxify(this); }

    virtual void Configures()
    {
        // Each TMethodInfo is a function-local static, built once and shared by every instance and
        // call.
        static const TMethodInfo method{QStringLiteral("Configures"), {}, {LoggingAttribute::Name()}};
        Invoke(method, {}, [] { Logger().Info(QStringLiteral("configurando")); });
    }

    virtual QString Join(const QString& a, int b)
    {
        // LoggingAttribute is listed twice, beside an unrelated attribute, yet the test expects
        // one entry line and one exit line.
        static const TMethodInfo method{
            QStringLiteral("Join"),
            {{QStringLiteral("a"), QStringLiteral("string")}, {QStringLiteral("b"), QStringLiteral("Integer")}},
            {QStringLiteral("Outro"), LoggingAttribute::Name(), LoggingAttribute::Name()}};
        // The arguments are passed in the order of the parameter list and are written as
        // name(type):value, joined by " | ".
        return Invoke(method, {a, b}, [&] { return a + QString::number(b); });
    }

    virtual void Fails()
    {
        static const TMethodInfo method{QStringLiteral("Fails"), {}, {LoggingAttribute::Name()}};
        Invoke(method, {}, [] { throw EWovenSampleException(QStringLiteral("Falha ao configurar")); });
    }

    virtual int Unmarked(int pValue)
    {
        // An empty attribute list leaves the method unmarked.
        static const TMethodInfo method{
            QStringLiteral("Unmarked"), {{QStringLiteral("pValue"), QStringLiteral("Integer")}}, {}};
        return Invoke(method, {pValue}, [&] { return pValue * 2; });
    }

private:
    // The return type follows the body's, so one helper serves both void bodies and bodies that
    // return a value.
    template <class TBody>
    auto Invoke(const TMethodInfo& pMethod, const QVariantList& pArgs, TBody&& pBody) -> decltype(pBody())
    {
        return AspectContext().Invoke(this, QStringLiteral("TWovenSample"), pMethod, pArgs, std::forward<TBody>(pBody));
    }
};

class LoggingMethodLogTest : public TLogFolderTest
{
protected:
    void SetUp() override
    {
        TLogFolderTest::SetUp();
        SetupLogging();
        // It is registered twice, yet each call still yields a single entry and exit line.
        RegisterLoggingAspect();
        RegisterLoggingAspect();
    }

    void TearDown() override
    {
        // The aspects are unregistered before the base TearDown shuts logging down.
        AspectContext().UnregisterAll();
        TLogFolderTest::TearDown();
    }

    // This is the prefix that every message in the file carries.
    static QString Message(const char* pText) { return QStringLiteral("Log | Message:") + QString::fromUtf8(pText); }
};

TEST_F(LoggingMethodLogTest, MarkedMethodWritesEntryAndExitAroundItsWork)
{
    EXPECT_TRUE(AspectContext().IsRegistered(QStringLiteral("Kivo.Aspect.Logging.TLoggingAspect")));
    TWovenSample sample;
    sample.Configures();

    // With no parameters, "Params: " is left empty, and a void body gives the result "(empty)".
    // Each aspect message starts with a space.
    EXPECT_EQ(
        ReadMessages(LogFile()),
        (QStringList{Message(" Entrou > Classe: TWovenSample > Método: Configures > Params: "), Message("configurando"),
                     Message(" Saiu > Classe: TWovenSample > Método: Configures > Params:  > Result: (empty)")}));
    EXPECT_EQ(ReadLevels(LogFile()), (QStringList{"info", "info", "info"}));
}

TEST_F(LoggingMethodLogTest, ParametersAndResultAreWrittenAsText)
{
    TWovenSample sample;
    EXPECT_EQ(sample.Join(QStringLiteral("x"), 5), QStringLiteral("x5"));

    EXPECT_EQ(
        ReadMessages(LogFile()),
        (QStringList{Message(" Entrou > Classe: TWovenSample > Método: Join > Params: [a(string):x | b(Integer):5]"),
                     Message(" Saiu > Classe: TWovenSample > Método: Join > Params: [a(string):x | b(Integer):5] > "
                             "Result: x5")}));
}

TEST_F(LoggingMethodLogTest, FailureWritesExceptionLineInsteadOfExitAndReachesTheCaller)
{
    TWovenSample sample;
    try {
        sample.Fails();
        // Reaching this line means the aspect swallowed the exception.
        FAIL() << "the exception must reach the caller";
    } catch (const EWovenSampleException& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Falha ao configurar"));
    }

    // The exception line takes the place of the exit line and is written at error level, while the
    // entry line stays at info.
    EXPECT_EQ(ReadMessages(LogFile()),
              (QStringList{Message(" Entrou > Classe: TWovenSample > Método: Fails > Params: "),
                           Message(" Exceção > Classe: TWovenSample > Método: Fails > Params:  > Result: (empty) > "
                                   "Exception: Falha ao configurar")}));
    EXPECT_EQ(ReadLevels(LogFile()), (QStringList{"info", "error"}));
}

TEST_F(LoggingMethodLogTest, UnmarkedMethodsAndUnwovenObjectsWriteNothing)
{
    TWovenSample sample;
    EXPECT_EQ(sample.Unmarked(21), 42);
    // ReadLines gives an empty list for a missing file as well as for an empty one.
    EXPECT_TRUE(ReadLines(LogFile()).isEmpty());

    // After Unproxify, the marked methods still run their bodies, and still throw, but write only
    // what the body logs.
    AspectContext().Unproxify(&sample);
    sample.Configures();
    EXPECT_THROW(sample.Fails(), EWovenSampleException);
    EXPECT_EQ(ReadMessages(LogFile()), QStringList{Message("configurando")});
}

} // namespace
} // namespace kivo::test
