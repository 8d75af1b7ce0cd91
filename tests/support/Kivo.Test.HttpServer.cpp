#include "Kivo.Test.HttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kivo::test {

namespace {

QByteArray ReasonPhrase(int pStatus)
{
    switch (pStatus) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

THttpScript THttpScript::Hanging()
{
    THttpScript script;
    // A Silent script answers nothing and holds the connection open until the server is destroyed.
    script.Mode = Silent;
    return script;
}

THttpScript THttpScript::Trickling()
{
    THttpScript script;
    // 3600 one-byte chunks with 1000 ms between them: the body takes 3599 seconds to arrive.
    script.Body = QByteArray(3600, 'x');
    script.ChunkSize = 1;
    script.ChunkDelayMs = 1000;
    return script;
}

QByteArray TRecordedRequest::Path() const
{
    // Drops the query: a target of /f?x=1 gives /f, the key Serve looks up in FScripts.
    const qsizetype query = Target.indexOf('?');
    return query < 0 ? Target : Target.left(query);
}

bool TRecordedRequest::HasHeader(const QByteArray& pName) const
{
    for (const auto& header : Headers) {
        if (header.first.compare(pName, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Returns the first match, ignoring case; a missing header and an empty value both give empty,
// which HasHeader tells apart.
QByteArray TRecordedRequest::Header(const QByteArray& pName) const
{
    for (const auto& header : Headers) {
        if (header.first.compare(pName, Qt::CaseInsensitive) == 0) {
            return header.second;
        }
    }
    return {};
}

TTestHttpServer::TTestHttpServer()
{
    if (pipe(FWake) != 0) {
        throw std::runtime_error("pipe failed");
    }
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListen < 0) {
        throw std::runtime_error("socket failed");
    }
    const int yes = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(FListen, 16) != 0) {
        throw std::runtime_error("bind/listen on 127.0.0.1 failed");
    }
    socklen_t length = sizeof address;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TTestHttpServer::~TTestHttpServer()
{
    // FStopping is set before the wake byte so a loop that wakes for any reason also sees it.
    FStopping = true;
    const char byte = 'x';
    [[maybe_unused]] const auto written = write(FWake[1], &byte, 1);
    if (FAcceptThread.joinable()) {
        FAcceptThread.join();
    }
    // Workers are joined only after the accept thread, since that thread alone adds to FWorkers.
    for (auto& worker : FWorkers) {
        worker.join();
    }
    close(FListen);
    close(FWake[0]);
    close(FWake[1]);
}

QString TTestHttpServer::BaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(FPort);
}

void TTestHttpServer::Respond(const QByteArray& pPath, const THttpScript& pScript)
{
    const std::lock_guard lock(FMutex);
    // A later call for the same path replaces the earlier script.
    FScripts[pPath] = pScript;
}

void TTestHttpServer::Respond(const QByteArray& pPath, int pStatus, const QByteArray& pBody,
                              const QByteArray& pContentType)
{
    THttpScript script;
    script.Status = pStatus;
    script.Body = pBody;
    if (!pContentType.isEmpty()) {
        script.Headers.append({"Content-Type", pContentType});
    }
    Respond(pPath, script);
}

std::vector<TRecordedRequest> TTestHttpServer::Requests() const
{
    const std::lock_guard lock(FMutex);
    return FRequests;
}

TRecordedRequest TTestHttpServer::LastRequest() const
{
    const std::lock_guard lock(FMutex);
    return FRequests.empty() ? TRecordedRequest() : FRequests.back();
}

void TTestHttpServer::ClearRequests()
{
    const std::lock_guard lock(FMutex);
    FRequests.clear();
}

bool TTestHttpServer::WaitStop(int pMilliseconds) const
{
    pollfd wake{FWake[0], POLLIN, 0};
    // True when the wake pipe became readable within the time or FStopping is set; -1 waits until
    // the destructor writes.
    return poll(&wake, 1, pMilliseconds) > 0 || FStopping;
}

bool TTestHttpServer::SendAll(int pSocket, const char* pData, qint64 pSize) const
{
    while (pSize > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; partial sends advance
        // the pointer and loop.
        const ssize_t sent = send(pSocket, pData, size_t(pSize), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        pData += sent;
        pSize -= sent;
    }
    return true;
}

void TTestHttpServer::AcceptLoop()
{
    while (!FStopping) {
        pollfd fds[2] = {{FListen, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((fds[1].revents & POLLIN) != 0 || FStopping) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // Only this thread touches FWorkers until the destructor joins it.
                FWorkers.emplace_back([this, client] {
                    Serve(client);
                    close(client);
                });
            }
        }
    }
}

void TTestHttpServer::Serve(int pSocket)
{
    QByteArray received;
    // Only the head up to the blank line is read; any request body is left unread.
    while (!received.contains("\r\n\r\n")) {
        pollfd fds[2] = {{pSocket, POLLIN, 0}, {FWake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        char buffer[4096];
        const ssize_t count = recv(pSocket, buffer, sizeof buffer, 0);
        if (count <= 0) {
            return;
        }
        received.append(buffer, count);
    }

    TRecordedRequest request;
    // Lines are split on LF and trimmed, which drops each CR; GET /f?x=1 HTTP/1.1 gives Method
    // GET, Target /f?x=1 and Version HTTP/1.1.
    const QList<QByteArray> lines = received.left(received.indexOf("\r\n\r\n")).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.Method = requestLine.value(0);
    request.Target = requestLine.value(1);
    request.Version = requestLine.value(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines with no name before a colon are skipped; names and values are trimmed.
        if (colon > 0) {
            request.Headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
    }

    THttpScript script;
    // A path with no script gets 404 with an empty body.
    script.Status = 404;
    {
        const std::lock_guard lock(FMutex);
        // Every request is recorded, including those whose script then drops or stalls the
        // connection.
        FRequests.push_back(request);
        if (const auto found = FScripts.find(request.Path()); found != FScripts.end()) {
            script = found->second;
        }
    }

    if (script.Mode == THttpScript::Drop) {
        // Returning without a reply lets the worker close the socket, so the client sees the
        // connection end after its request.
        return;
    }
    if (script.Mode == THttpScript::Silent) {
        WaitStop(-1);
        return;
    }

    int status = script.Status;
    QByteArray body = script.Body;
    QList<QPair<QByteArray, QByteArray>> headers = script.Headers;
    const QByteArray range = request.Header("Range");
    if (script.SupportRange && status == 200 && range.startsWith("bytes=") && range.endsWith('-')) {
        // The digits sit between bytes= and the closing dash; text that is not a number reads as
        // 0.
        const qint64 first = range.mid(6, range.size() - 7).toLongLong();
        const qint64 size = body.size();
        if (first >= size) {
            status = 416;
            headers.append({"Content-Range", "bytes */" + QByteArray::number(size)});
            body.clear();
        } else {
            status = 206;
            headers.append({"Content-Range", "bytes " + QByteArray::number(first) + "-" + QByteArray::number(size - 1) +
                                                 "/" + QByteArray::number(size)});
            body = body.mid(first);
        }
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + ReasonPhrase(status) + "\r\n";
    for (const auto& header : headers) {
        head += header.first + ": " + header.second + "\r\n";
    }
    if (script.SendContentLength) {
        // The length is that of the body after any range cut but before DropAfter, so a dropped
        // answer promises more than it sends.
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (!SendAll(pSocket, head.constData(), head.size())) {
        return;
    }

    qint64 toSend = body.size();
    if (script.DropAfter >= 0 && script.DropAfter < toSend) {
        toSend = script.DropAfter;
    }
    // A ChunkSize of 0 or less sends the body in one piece; qMax keeps the step at least 1.
    const qint64 chunk = script.ChunkSize > 0 ? script.ChunkSize : qMax<qint64>(toSend, 1);
    for (qint64 offset = 0; offset < toSend; offset += chunk) {
        // The delay comes only between chunks, and a stop during it ends the answer.
        if (offset > 0 && script.ChunkDelayMs > 0 && WaitStop(script.ChunkDelayMs)) {
            return;
        }
        if (!SendAll(pSocket, body.constData() + offset, qMin(chunk, toSend - offset))) {
            return;
        }
    }
    // Closing the write side tells the client the body is complete; the worker then closes the
    // socket.
    shutdown(pSocket, SHUT_WR);
}

} // namespace kivo::test
