// kivo-demo-db: creates a Firebird database of the base schema filled with demo sales.
#include "DemoDatabase.h"

#include "config/Kivo.Server.Config.h"
#include "infra/Kivo.Infra.Exception.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "infra/properties/Kivo.Infra.PropertiesFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>

using namespace kivo;

namespace {

// Prints to stderr in both cases: after --help the program exits with 0, and after an invalid
// argument it exits with 2.
void PrintUsage()
{
    std::fputs("Usage: kivo-demo-db [--database PATH] [--sales N] [--scans N] [--force] [--schema-only]\n"
               "                    [--configure] [--print N] [--config-dir DIR]\n"
               "  --database PATH   database file (or host:/path on a server); default kivo-demo.fdb in the\n"
               "                    configuration folder\n"
               "  --sales N         number of sales (default 1000)\n"
               "  --scans N         scans in the entry journal over the last four hours, at four desks,\n"
               "                    the sales they admit marked checked in (default 0)\n"
               "  --force           replace an existing database file\n"
               "  --schema-only     base schema only, no rows\n"
               "  --configure       write KivoServer/KivoCheckin/KivoWeb.properties when they are missing\n"
               "  --print N         barcodes printed per kind (default 3)\n",
               stderr);
}

// Writes a configuration file only when it does not exist yet: a desk's own settings always win.
void WriteIfMissing(const QString& fileName, const QStringList& lines,
                    TNewFileAccess access = TNewFileAccess::UserDefault)
{
    // The file goes in the program folder, the same folder as the default database path built
    // further down.
    const QString path = ProgramFolder() + fileName;
    if (QFileInfo::exists(path)) {
        std::printf("Configuração existente mantida: %s\n", qPrintable(path));
        return;
    }
    TPropertiesFile file;
    file.SetLines(lines);
    // The access mode only matters here, because an existing file returns early and is never
    // rewritten.
    file.SetNewFileAccess(access);
    file.SaveToFile(path);
    std::printf("Configuração criada: %s\n", qPrintable(path));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The loop below rejects any argument it does not recognise, so it only sees what
    // ApplyConfigDirOption returns.
    const QStringList arguments = ApplyConfigDirOption(app.arguments().mid(1));

    TDemoDatabase::TOptions options;
    options.ScriptFolder = DefaultScriptFolder();
    bool force = false;
    bool schemaOnly = false;
    bool configure = false;
    int perKind = 3;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // An option that needs a value but comes last does not match its branch and falls to the
        // final else. For example, a trailing "--sales" sets ok to false and exits with 2.
        const bool hasValue = i + 1 < arguments.size();
        bool ok = true;
        if (argument == QLatin1String("--database") && hasValue) {
            options.Database = arguments.at(++i);
        } else if (argument == QLatin1String("--sales") && hasValue) {
            options.Sales = arguments.at(++i).toInt(&ok);
            // toInt clears ok for text that is not a number, and negative counts are refused as
            // well. So "--sales -5" is reported as invalid.
            ok = ok && options.Sales >= 0;
        } else if (argument == QLatin1String("--scans") && hasValue) {
            options.Scans = arguments.at(++i).toInt(&ok);
            ok = ok && options.Scans >= 0;
        } else if (argument == QLatin1String("--print") && hasValue) {
            // Any integer is accepted here. A zero or negative value turns off the barcode listing
            // at the end.
            perKind = arguments.at(++i).toInt(&ok);
        } else if (argument == QLatin1String("--force")) {
            force = true;
        } else if (argument == QLatin1String("--schema-only")) {
            schemaOnly = true;
        } else if (argument == QLatin1String("--configure")) {
            configure = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            PrintUsage();
            return 0;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "Argumento inválido: %s\n", qPrintable(argument));
            PrintUsage();
            return 2;
        }
    }
    if (options.Database.isEmpty()) {
        options.Database = ProgramFolder() + QStringLiteral("kivo-demo.fdb");
    }

    try {
        // The server configuration's credentials replace the SYSDBA/masterkey defaults in
        // TOptions.
        options.User = TServerConfig::Instance().User();
        options.Password = TServerConfig::Instance().Password();
        // A colon marks the host:/path form for a server. Only a local file is checked for
        // existence, removed under --force, or made absolute.
        const bool isFile = !options.Database.contains(QLatin1Char(':'));
        if (isFile && QFileInfo::exists(options.Database)) {
            if (!force) {
                std::fprintf(stderr, "O banco de dados %s já existe (use --force para substituí-lo).\n",
                             qPrintable(options.Database));
                return 1;
            }
            // An existing file is deleted only when --force was given. Without it, the program
            // stops with code 1 before touching anything.
            QFile::remove(options.Database);
        }
        if (isFile) {
            // Making the path absolute means the printed path and the Server.Database line written
            // by --configure do not depend on the working directory.
            options.Database = QFileInfo(options.Database).absoluteFilePath();
        }
        TDemoDatabase demo(options);
        if (schemaOnly) {
            // --schema-only creates just the tables with no rows, so the sales count, second event
            // and sample barcodes below are all skipped.
            demo.CreateSchema();
        } else {
            demo.Create();
        }
        std::printf("Banco de dados criado: %s (%d vendas)\n", qPrintable(options.Database),
                    schemaOnly ? 0 : options.Sales);
        if (!schemaOnly) {
            std::printf("Segundo evento: %d vendas; lista de check-in \"%s\" do primeiro evento\n",
                        TDemoDatabase::kSecondEventSales, qPrintable(TDemoDatabase::ListName()));
        }
        if (!schemaOnly && options.Scans > 0) {
            std::printf("Registro de entradas: %d leituras nas últimas quatro horas\n", options.Scans);
        }

        if (configure) {
            // The server and web files take the database password and the service key.
            WriteIfMissing(TServerConfig::FileName(), {QStringLiteral("Server.Database=") + options.Database},
                           TNewFileAccess::OwnerOnly);
            WriteIfMissing(QStringLiteral("KivoCheckin.properties"),
                           {QStringLiteral("Checkin.AppName=Feira de Demonstração"),
                            QStringLiteral("Checkin.StatusBar=Banco de demonstração"),
                            QStringLiteral("Checkin.WebSite="), QStringLiteral("Checkin.LinkContato="),
                            QStringLiteral("Checkin.AppLogo="), QStringLiteral("Checkin.Intervalo=2")});
            WriteIfMissing(QStringLiteral("KivoWeb.properties"),
                           {QStringLiteral("Web.Host="), QStringLiteral("Web.Port=0"), QStringLiteral("Web.AppPath=")},
                           TNewFileAccess::OwnerOnly);
        }

        // The labels set the print order of the kinds, and each kind's label is looked up as a key
        // in the sample map.
        if (!schemaOnly && perKind > 0) {
            const std::pair<const char*, const char*> labels[] = {
                {"single", "Entrada única (ING_VIAS 1)"}, {"single-vias-null", "Entrada única (ING_VIAS nulo)"},
                {"multi-2", "Passaporte de 2 vias"},      {"multi-3", "Passaporte de 3 vias"},
                {"checked-in", "Já fizeram check-in"},    {"other-event", "Do segundo evento"}};
            // samples.at throws std::out_of_range if a kind is missing from the map. The catch
            // below reports that as "Erro" and exits with 1.
            const auto samples = demo.SampleBarcodes(perKind);
            std::puts("\nCódigos de barra para testar:");
            // Each label is padded to 32 characters so the barcode lists line up in one column.
            for (const auto& [kind, label] : labels) {
                std::printf("  %s %s\n", qPrintable(QString::fromUtf8(label).leftJustified(32)),
                            qPrintable(samples.at(QString::fromLatin1(kind)).join(' ')));
            }
        }
    } catch (const std::exception& error) {
        // Any std::exception from the configuration, the file removal or the database build ends
        // here with code 1. The other exit codes are 0 for success and 2 for bad arguments.
        std::fprintf(stderr, "Erro: %s\n", error.what());
        return 1;
    }
    return 0;
}
