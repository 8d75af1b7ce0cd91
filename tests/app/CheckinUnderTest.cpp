// The desk as kivo-checkin runs it, with options of its own for unattended runs: "--box-auto-close-ms N" closes
// the start-up's boxes after N ms, "--close-after-ms N" closes the desk's window after N ms. The rest of the
// command line goes to the desk.
#include "app/Kivo.Checkin.Startup.h"
#include "platform/Kivo.Platform.h"

#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

bool ReadMilliseconds(const char* pText, int& pValue)
{
    const std::string_view text = pText == nullptr ? std::string_view() : std::string_view(pText);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pValue);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && pValue >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The update check reads this program's own version, as it reads kivo-checkin's.
    kivo::ProgramVersionStampAnchor();
    // The desk's argv, kept alive for the application object.
    std::vector<char*> arguments{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option != "--box-auto-close-ms" && option != "--close-after-ms") {
            arguments.push_back(argv[i]);
            continue;
        }
        int milliseconds = 0;
        if (i + 1 >= argc || !ReadMilliseconds(argv[i + 1], milliseconds)) {
            std::fprintf(stderr, "Erro: %s precisa de um número de milissegundos.\n", argv[i]);
            return 2;
        }
        ++i;
        if (option == "--box-auto-close-ms") {
            kivo::SetStartupBoxAutoClose(milliseconds);
        } else {
            kivo::SetDeskCloseAfter(milliseconds);
        }
    }
    const int count = int(arguments.size());
    arguments.push_back(nullptr);
    return kivo::CheckinMain(count, arguments.data());
}
