// kivo-lock-probe NAME [hold]: takes the current user's single-instance lock NAME and prints "acquired PATH"
// or "refused PATH"; with "hold" it keeps an acquired lock until its standard input closes. Tests run it as
// other users to see how their locks meet.
#include "platform/Kivo.Platform.SingleInstance.h"

#include <QString>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: kivo-lock-probe NAME [hold]\n", stderr);
        return 2;
    }
    const QString name = QString::fromLocal8Bit(argv[1]);
    const bool acquired = kivo::AcquireSingleInstance(name);
    std::printf("%s %s\n", acquired ? "acquired" : "refused", qPrintable(kivo::SingleInstanceLockPath(name)));
    std::fflush(stdout);
    if (acquired && argc > 2 && std::strcmp(argv[2], "hold") == 0) {
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
    }
    return acquired ? 0 : 1;
}
