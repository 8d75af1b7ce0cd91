#pragma once

#include <QString>
#include <QtGlobal>

namespace kivo {

class TSqlConnectionAdapter;

// Tells the server this desk's state, for the board: online or offline, and how many offline decisions it has not
// sent yet. The server keeps the time it heard it.
class TCheckinDeskContact
{
public:
    static QString StateText(bool pOffline);
    // Raises EDatabaseError when the server refuses or cannot be reached; inside a transaction the caller opened, it
    // goes with that transaction.
    static void Report(TSqlConnectionAdapter& pAdapter, const QString& pDesk, bool pOffline, qint64 pQueueLength);
};

} // namespace kivo
