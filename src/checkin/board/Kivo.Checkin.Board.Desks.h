#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;

// A desk as it last reported itself to the server.
struct TBoardDeskState
{
    QString Nome;
    bool Offline = false;
    qint64 Fila = 0;         // offline decisions not sent yet
    QDateTime Contato;       // the server's time of the report
    qint64 SecondsSince = 0; // since the report, by the server's clock
};

// Each desk's last report, by name; empty when no desk reported yet.
class TBoardDeskQueries
{
public:
    explicit TBoardDeskQueries(TSqlConnectionAdapter& pAdapter) : FAdapter(pAdapter) {}

    std::vector<TBoardDeskState> Read();

private:
    TSqlConnectionAdapter& FAdapter;
};

// How a desk's state reads on the board.
class TBoardDeskText
{
public:
    // A desk not heard from for longer than this may be off or cut off: its last state no longer holds.
    static constexpr qint64 kSilentSeconds = 120;

    // "Online", "Offline", or "Sem contato" once the desk has been silent too long.
    static QString State(const TBoardDeskState& pDesk);
    // "13/12 19:32:10".
    static QString Contact(const QDateTime& pContato);
};

} // namespace kivo
