// kivo-scan: a check-in desk without a window. Reads one barcode per line from standard input and
// writes one JSON verdict per line to standard output.
#include "app/Kivo.Process.SetUp.h"
#include "checkin/door/Kivo.Checkin.Scan.h"
#include "checkin/door/Kivo.Checkin.Scanner.h"
#include "database/Kivo.Server.Database.h"
#include "infra/Kivo.Infra.Exception.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "infra/sql/Kivo.Infra.FirebirdFile.h"
#include "platform/Kivo.Platform.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

using namespace kivo;

namespace {

void PrintUsage()
{
    std::fputs("Usage: kivo-scan [--config-dir DIR]\n"
               "  Reads one barcode per line from standard input and writes one JSON object per line:\n"
               "  {\"barcode\",\"verdict\":accepted|not_found|refused|error,\"reason\",\"message\",\"descricao\",\n"
               "   \"tipo\",\"detail\",\"desk\"} with \"entry\" and \"entries\" for multi-entry tickets, and\n"
               "  \"checkin_at\", \"checkin_desk\" and \"attention\" when known; \"direction\" (entry|exit), \"list\"\n"
               "  when the desk names one (Checkin.List), and \"movement\" (entry|reentry|exit) when accepted.\n"
               "  reason: accepted, not_found, already_used, interval, other_event, outside_window, not_on_list,\n"
               "  not_inside, busy, empty, no_answer or error.\n"
               "  A scan the database does not answer within Server.ScanTimeout ms is an error; with\n"
               "  \"may_be_recorded\":true its entry was sent and may be stored: scan the ticket again.\n"
               "  \"offline\":true: decided from the desk's local copy while the server was gone; the decision\n"
               "  is queued and sent to the server when it answers again (also at the next start).\n"
               "  --config-dir DIR   folder of KivoServer.properties, KivoCheckin.properties and the log\n",
               stderr);
}

// Process-wide objects as the desk sets them up, without its windows.
class TScanSetUp
{
public:
    TScanSetUp()
    {
        // Like the desk after its database gate: the connection opens on first use.
        SetConnectOnConfigure(false);
        if (!FCore.LogSetupProblem().isEmpty()) {
            std::fprintf(stderr, "Configuração de log não utilizável, usada a padrão: %s\n",
                         qPrintable(FCore.LogSetupProblem()));
        }
    }

private:
    TCoreProcessSetUp FCore;
};

int Scan(QCoreApplication& pApp, FILE* pAnswers)
{
    std::unique_ptr<TCheckinScanner> scanner;
    try {
        scanner = std::make_unique<TCheckinScanner>();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Não foi possível abrir o banco de dados: %s\n", qPrintable(ExceptionMessage(error)));
        return 1;
    }
    TCheckinScan scan(*scanner, [pAnswers](const QByteArray& pAnswer) {
        std::fwrite(pAnswer.constData(), 1, size_t(pAnswer.size()), pAnswers);
        std::fputc('\n', pAnswers);
        std::fflush(pAnswers);
    });
    QObject::connect(&scan, &TCheckinScan::Done, &pApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // The input is read on a thread of its own, so the event loop runs while no line comes: the desk keeps its
    // local copy, probes its server and sends its offline queue between scans.
    std::thread reader([&scan] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
            QMetaObject::invokeMethod(
                &scan, [&scan, text] { scan.Take(text); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            &scan, [&scan] { scan.EndInput(); }, Qt::QueuedConnection);
    });
    pApp.exec();
    reader.join();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = ApplyConfigDirOption(app.arguments().mid(1));
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            PrintUsage();
            return 0;
        }
        std::fprintf(stderr, "Argumento inválido: %s\n", qPrintable(argument));
        PrintUsage();
        return 2;
    }
    FILE* answers = ClaimStandardOutput();
    // Every answer is flushed as it is written, so a stop request may end the desk at once.
    OnTerminationSignal([] { std::_Exit(143); });
    int code = 1;
    try {
        TScanSetUp setUp;
        code = Scan(app, answers);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Erro: %s\n", qPrintable(ExceptionMessage(error)));
    }
    return FinishProcess(code);
}
