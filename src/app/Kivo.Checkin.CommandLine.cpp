/*
 * Turns the raw process arguments into a list of strings, then scans that list for a help or
 * version flag. CommandLineArguments feeds CheckinInformationText, which returns the text to print
 * before exiting, or nothing when the desk should open.
 */
#include "app/Kivo.Checkin.CommandLine.h"

namespace kivo {

QStringList CommandLineArguments(int pArgc, char** pArgv)
{
    QStringList arguments;
    // Starts at 1 to skip argv[0], the program's own path; each argument is decoded with the local
    // 8-bit encoding.
    for (int i = 1; i < pArgc; ++i) {
        arguments << QString::fromLocal8Bit(pArgv[i]);
    }
    return arguments;
}

std::optional<QString> CheckinInformationText(const QStringList& pArguments)
{
    // The first help or version flag in argument order wins: "-v --help" yields the version. Every
    // other argument, including --config-dir and its value, is skipped here.
    for (const QString& argument : pArguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            return CheckinUsageText();
        }
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v")) {
            return CheckinVersionText();
        }
    }
    return std::nullopt;
}

QString CheckinUsageText()
{
    return QStringLiteral("Uso: kivo-checkin [opções]\n"
                          "  Abre o balcão de check-in de ingressos.\n"
                          "\n"
                          "Opções:\n"
                          "  --config-dir PASTA  pasta de KivoServer.properties, KivoCheckin.properties,\n"
                          "                      KivoWeb.properties e dos logs (padrão: a pasta do programa, ou\n"
                          "                      ~/.config/kivo quando nela não se pode escrever)\n"
                          "  -h, --help          mostra esta ajuda e sai\n"
                          "  -v, --version       mostra a versão e sai\n"
                          "\n"
                          "Configurações do balcão em KivoCheckin.properties:\n"
                          "  Checkin.Sounds=0       sem sons de aceito, recusado e falha (ligados por padrão)\n"
                          "  Checkin.OpenAtStart=1  abre a janela de check-in junto com o programa\n");
}

QString CheckinVersionText()
{
    // Ends with a newline, like the usage text, so both print as complete lines.
    return QStringLiteral("Kivo Check-in ") + QStringLiteral(KIVO_VERSION_TEXT) + QLatin1Char('\n');
}

} // namespace kivo
