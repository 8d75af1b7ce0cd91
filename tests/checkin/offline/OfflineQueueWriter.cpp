// Appends offline decisions to a queue without end, printing each token once Append has returned, until killed.
// Usage: offline_queue_writer QUEUE_FILE TOKEN_PREFIX
#include "checkin/offline/Kivo.Checkin.OfflineQueue.h"

#include <QDateTime>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: offline_queue_writer QUEUE_FILE TOKEN_PREFIX\n");
        return 2;
    }
    try {
        kivo::TCheckinOfflineQueue queue(QString::fromLocal8Bit(argv[1]));
        // Long records, so that a kill is more likely to land in the middle of one.
        const QString padding(3000, QLatin1Char('7'));
        for (qint64 n = 1;; ++n) {
            kivo::TOfflineDecision decision;
            decision.Token = QStringLiteral("%1-%2").arg(QString::fromLocal8Bit(argv[2])).arg(n);
            decision.BarCode = padding + QString::number(n);
            decision.Desk = QStringLiteral("Portaria 1");
            decision.User = QStringLiteral("operador");
            decision.At = QDateTime::currentDateTime();
            decision.Admitted = true;
            decision.Entry = 1;
            queue.Append(decision);
            std::printf("%s\n", qPrintable(decision.Token));
            std::fflush(stdout);
        }
    } catch (const kivo::Exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
