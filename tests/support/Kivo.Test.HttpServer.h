#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo::test {

// What the server does with a request for one path.
struct THttpScript
{
    enum TMode
    {
        Answer, // status line, headers, body
        Drop,   // read the request, close without a byte
        Silent  // read the request, keep the connection open and never answer
    };

    TMode Mode = Answer;
    int Status = 200;
    QList<QPair<QByteArray, QByteArray>> Headers; // besides Content-Length and Connection: close
    QByteArray Body;
    bool SendContentLength = true;
    // Honour "Range: bytes=N-": 206 with the rest of the body, 416 when N lies beyond it.
    bool SupportRange = false;
    // Body sent in pieces of this size with a pause between them (0: all at once).
    int ChunkSize = 0;
    int ChunkDelayMs = 0;
    // Close the connection after this many body bytes (Content-Length still announces the whole body).
    qint64 DropAfter = -1;

    // Reads the request and never answers.
    static THttpScript Hanging();
    // Answers 200, then sends an hour-long body a byte a second: never silent for long, never done.
    static THttpScript Trickling();
};

struct TRecordedRequest
{
    QByteArray Method;
    QByteArray Target; // path and query as sent
    QByteArray Version;
    QList<QPair<QByteArray, QByteArray>> Headers;

    QByteArray Path() const;
    bool HasHeader(const QByteArray& pName) const;
    QByteArray Header(const QByteArray& pName) const; // first one, name without regard to case
};

// A small HTTP/1.1 server on 127.0.0.1 (a free port) for web tests: answers each path as scripted (404 for
// paths without a script), one connection per request, and records every request it read.
class TTestHttpServer
{
public:
    TTestHttpServer();
    ~TTestHttpServer();
    TTestHttpServer(const TTestHttpServer&) = delete;
    TTestHttpServer& operator=(const TTestHttpServer&) = delete;

    quint16 Port() const { return FPort; }
    // "http://127.0.0.1:port"
    QString BaseUrl() const;

    void Respond(const QByteArray& pPath, const THttpScript& pScript);
    void Respond(const QByteArray& pPath, int pStatus, const QByteArray& pBody = {},
                 const QByteArray& pContentType = "application/json;charset=utf-8");

    std::vector<TRecordedRequest> Requests() const;
    // The last request read; an empty record when none came.
    TRecordedRequest LastRequest() const;
    void ClearRequests();

private:
    void AcceptLoop();
    void Serve(int pSocket);
    bool WaitStop(int pMilliseconds) const; // true when the server is stopping
    bool SendAll(int pSocket, const char* pData, qint64 pSize) const;

    int FListen = -1;
    int FWake[2] = {-1, -1};
    quint16 FPort = 0;
    std::atomic<bool> FStopping{false};
    mutable std::mutex FMutex;
    std::map<QByteArray, THttpScript> FScripts;
    std::vector<TRecordedRequest> FRequests;
    std::vector<std::thread> FWorkers;
    std::thread FAcceptThread;
};

} // namespace kivo::test
