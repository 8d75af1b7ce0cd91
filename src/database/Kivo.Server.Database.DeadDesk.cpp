/*
 * Estimates how long a desk that vanished mid-write keeps its entry blocked, and phrases that
 * estimate with advice. TDeadDeskSetting holds what was read: DummyPacketInterval from a
 * firebird.conf and, when the server runs on this machine, the kernel's TCP keep-alive and retry
 * settings. ReleaseSeconds turns these values into seconds, and Text turns them into a sentence.
 * FindDeadDeskSetting decides where the file comes from: a path given by the caller, or the
 * server's install folder, asked from its service manager when the server is local. Otherwise the
 * setting is marked unreadable, with a reason.
 */
#include "database/Kivo.Server.Database.DeadDesk.h"

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <algorithm>
#include <ibase.h>

namespace kivo {

namespace {

// fb_interpret moves vector along the status array, so each call yields the next message until it
// returns 0. The buffer gives one message 1024 bytes.
QString StatusText(const ISC_STATUS* pStatus)
{
    QStringList parts;
    char buffer[1024];
    const ISC_STATUS* vector = pStatus;
    while (fb_interpret(buffer, sizeof buffer, &vector) > 0) {
        parts << QString::fromUtf8(buffer);
    }
    return parts.join(QLatin1Char(' '));
}

// A number from one line of the kernel's settings; pValue is left alone when it cannot be read.
void ReadKernelValue(const QString& pFolder, const char* pName, int& pValue)
{
    // The setting is the content of the file named pName inside pFolder.
    QFile file(QDir(pFolder).filePath(QString::fromLatin1(pName)));
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    bool numeric = false;
    const int value = QString::fromLatin1(file.readAll()).trimmed().toInt(&numeric);
    // Negative or non-numeric text keeps the previous value.
    if (numeric && value >= 0) {
        pValue = value;
    }
}

// The "host[/port]:" part of a database text, or empty for the URL forms and file paths.
QString ServerPart(const QString& pDatabase)
{
    QString host;
    int port = 0;
    // ServerAddress decides which texts name a server; the rest of this function only cuts off the
    // prefix.
    if (!ServerAddress(pDatabase, host, port)) {
        return {};
    }
    const QString text = pDatabase.trimmed();
    // For a bracketed IPv6 host, the colon search starts at the closing bracket, which skips the
    // colons inside it. Example: "[::1]:/db/k.fdb" gives "[::1]:", and "srv/3051:/db/k.fdb" gives
    // "srv/3051:".
    const qsizetype close = text.startsWith(QLatin1Char('[')) ? text.indexOf(QLatin1Char(']')) : 0;
    return text.left(text.indexOf(QLatin1Char(':'), close) + 1);
}

QString PlainAddress(QString pAddress)
{
    pAddress = pAddress.trimmed();
    if (pAddress.startsWith(QLatin1Char('[')) && pAddress.endsWith(QLatin1Char(']'))) {
        pAddress = pAddress.mid(1, pAddress.size() - 2);
    }
    if (pAddress.startsWith(QLatin1String("::ffff:"), Qt::CaseInsensitive)) {
        pAddress = pAddress.mid(7);
    }
    return pAddress.toLower();
}

} // namespace

// ---- TDeadDeskSetting

TDeadDeskSetting TDeadDeskSetting::Read(const QString& pConfigFile, bool pThisMachine, const QString& pKernelFolder)
{
    TDeadDeskSetting setting;
    setting.ConfigFile = pConfigFile;
    QFile file(pConfigFile);
    if (!file.open(QIODevice::ReadOnly)) {
        setting.Reason = QStringLiteral("não foi possível ler %1: %2").arg(pConfigFile, file.errorString());
        return setting;
    }
    // Known only means the file opened. A file without the key is still known, with IntervalSet
    // false.
    setting.Known = true;
    setting.IntervalSet = ReadDummyPacketInterval(QString::fromUtf8(file.readAll()), setting.Interval);
    // Kernel values describe this machine, so they are read only when the server runs here.
    // Otherwise the fields keep their initial values.
    if (pThisMachine) {
        ReadKernelValue(pKernelFolder, "tcp_keepalive_time", setting.KeepaliveTime);
        ReadKernelValue(pKernelFolder, "tcp_keepalive_intvl", setting.KeepaliveInterval);
        ReadKernelValue(pKernelFolder, "tcp_keepalive_probes", setting.KeepaliveProbes);
        ReadKernelValue(pKernelFolder, "tcp_retries2", setting.Retries2);
    }
    return setting;
}

TDeadDeskSetting TDeadDeskSetting::Unreadable(const QString& pReason)
{
    TDeadDeskSetting setting;
    // Known stays false, which makes Text explain the reason instead of the file's contents.
    setting.Reason = pReason;
    return setting;
}

int TDeadDeskSetting::ReleaseSeconds() const
{
    // Keep-alive detection time is the idle time plus one interval per probe. Example: 30 + 5 × 3
    // = 45 s.
    const int keepalive = KeepaliveTime + KeepaliveInterval * KeepaliveProbes;
    // Keep-alive decides when no dummy packet is sent, or when keep-alive would fire before the
    // first dummy packet.
    if (Interval <= 0 || keepalive <= Interval) {
        return keepalive;
    }
    // Otherwise the dummy packet sent after Interval seconds goes unanswered, and the kernel gives
    // up only after its retransmissions. Example: Interval 10 and Retries2 15 give 10 + 925 = 935
    // s.
    return Interval + RetransmitSeconds(Retries2);
}

QString TDeadDeskSetting::Text() const
{
    const QString blocked = QStringLiteral("Um ingresso que uma mesa estava gravando quando a rede dela caiu fica "
                                           "bloqueado para as outras mesas até o servidor perceber que ela sumiu");
    // The keep-alive of the system only counts while the server sends no packet of its own.
    const QString advice = QStringLiteral("Ponha DummyPacketInterval = %1 no firebird.conf do servidor e reinicie o "
                                          "servidor. Para liberar em menos de um minuto, deixe DummyPacketInterval "
                                          "desligado (0) e ajuste o keep-alive TCP da máquina do servidor: "
                                          "net.ipv4.tcp_keepalive_time = 30, net.ipv4.tcp_keepalive_intvl = 5 e "
                                          "net.ipv4.tcp_keepalive_probes = 3 em /etc/sysctl.d/60-kivo.conf, depois "
                                          "sysctl --system e reinicie o servidor.")
                               .arg(kRecommendedInterval);
    // A default-constructed setting gives the time without the option. The first arg call fills %1
    // to %3 at once, and the second fills %4.
    if (!Known) {
        return QStringLiteral("Não foi possível saber o DummyPacketInterval do servidor (%1). %2; sem essa opção "
                              "isso leva %3. Confira que o firebird.conf do servidor tem DummyPacketInterval = %4 "
                              "e reinicie o servidor se mudá-lo (ou informe o arquivo com --server-conf).")
            .arg(Reason, blocked, AboutDuration(TDeadDeskSetting().ReleaseSeconds()))
            .arg(kRecommendedInterval);
    }
    // There are three wordings: a positive value set, a value set to zero or unreadable, or no
    // line for the key at all.
    const QString current =
        IntervalSet && Interval > 0
            ? QStringLiteral("DummyPacketInterval = %1 em %2").arg(Interval).arg(ConfigFile)
            : QStringLiteral("DummyPacketInterval %1 em %2")
                  .arg(IntervalSet ? QStringLiteral("desligado (0)") : QStringLiteral("não definido (0)"), ConfigFile);
    if (IsProblem()) {
        return QStringLiteral("%1: com %2, isso leva %3. %4")
            .arg(blocked, current, AboutDuration(ReleaseSeconds()), advice);
    }
    return QStringLiteral("%1: um ingresso bloqueado por uma mesa que caiu é liberado em %2.")
        .arg(current, AboutDuration(ReleaseSeconds()));
}

// ---- helpers

bool ReadDummyPacketInterval(const QString& pConfigText, int& pSeconds)
{
    // Only the first line naming the key counts, even if a later line repeats it. The key is
    // compared without case, and a '#' starts a comment anywhere on the line. Example:
    // "dummypacketinterval = 60 # x" gives 60, and "#DummyPacketInterval = 60" is skipped.
    for (QString line : pConfigText.split(QLatin1Char('\n'))) {
        const qsizetype comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0) {
            line.truncate(comment);
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 ||
            line.left(equals).trimmed().compare(QLatin1String("DummyPacketInterval"), Qt::CaseInsensitive) != 0) {
            continue;
        }
        bool numeric = false;
        const int seconds = line.mid(equals + 1).trimmed().toInt(&numeric);
        // A key that is found but holds zero, a negative or a non-numeric value still returns true
        // with 0, which Text words as switched off.
        pSeconds = numeric && seconds > 0 ? seconds : 0;
        return true;
    }
    pSeconds = 0;
    return false;
}

int RetransmitSeconds(int pRetries2)
{
    // The kernel's own model: the time-out doubles from 200 ms until it reaches 120 s, then stays there.
    constexpr double kMin = 0.2;
    constexpr double kMax = 120;
    constexpr int kDoublings = 9; // log2(kMax / kMin)
    const int retries = std::max(pRetries2, 0);
    // This is the total wait over retries + 1 time-outs: 0.2 × (2^(retries+1) − 1) while the
    // time-out doubles, then 120 s for each retry past the ninth. Examples: 3 gives 15 × 0.2 = 3
    // s, and 15 gives 1023 × 0.2 + 6 × 120 = 924.6, rounded to 925 s. A negative count acts as 0.
    const double seconds = retries <= kDoublings ? ((2 << retries) - 1) * kMin
                                                 : ((2 << kDoublings) - 1) * kMin + (retries - kDoublings) * kMax;
    return int(seconds + 0.5);
}

QString AboutDuration(int pSeconds)
{
    // Under 90 s the seconds are given as they are; above that, minutes are rounded to the
    // nearest. Example: 935 gives 16 min, and 3630 gives 61 min, shown as 1 h 1 min.
    if (pSeconds < 90) {
        return QStringLiteral("cerca de %1 s").arg(pSeconds);
    }
    const int minutes = (pSeconds + 30) / 60;
    if (minutes < 60) {
        return QStringLiteral("cerca de %1 min").arg(minutes);
    }
    return minutes % 60 == 0 ? QStringLiteral("cerca de %1 h").arg(minutes / 60)
                             : QStringLiteral("cerca de %1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QString ServerRootFolder(const QString& pDatabase, const QString& pUser, const QString& pPassword)
{
    const QString server = ServerPart(pDatabase);
    if (server.isEmpty()) {
        // A text without a server part has no service manager to ask.
        throw EServerAdminException(QStringLiteral("%1 não diz o servidor").arg(pDatabase));
    }
    // The service name is the server prefix plus service_mgr, for example "srv/3051:service_mgr".
    const QByteArray service = (server + QStringLiteral("service_mgr")).toUtf8();
    const QByteArray user = pUser.toUtf8();
    const QByteArray password = pPassword.toUtf8();
    QByteArray spb;
    // The service parameter buffer is a version tag, then the user and the password, each written
    // as a tag, one length byte and the bytes.
    spb.append(char(isc_spb_version)).append(char(isc_spb_current_version));
    spb.append(char(isc_spb_user_name)).append(char(user.size())).append(user);
    spb.append(char(isc_spb_password)).append(char(password.size())).append(password);
    ISC_STATUS_ARRAY status{};
    isc_svc_handle handle = 0;
    if (isc_service_attach(status, static_cast<unsigned short>(service.size()), service.constData(), &handle,
                           static_cast<unsigned short>(spb.size()), spb.constData())) {
        throw EServerAdminException(StatusText(status));
    }
    const char request[] = {isc_info_svc_get_env};
    char answer[1024] = {};
    const bool failed =
        isc_service_query(status, &handle, nullptr, 0, nullptr, sizeof request, request, sizeof answer, answer) != 0;
    // The message is read before detaching, because isc_service_detach writes into the same status
    // array. Detaching before the throw also releases the handle when the query fails.
    const QString error = failed ? StatusText(status) : QString();
    isc_service_detach(status, &handle);
    if (failed) {
        throw EServerAdminException(error);
    }
    if (answer[0] != isc_info_svc_get_env) {
        throw EServerAdminException(QStringLiteral("o servidor não disse a sua pasta"));
    }
    // The answer is the tag, a two-byte little-endian length, then the text. The check keeps the
    // text within the buffer's 1024 bytes.
    const int length = int(isc_vax_integer(answer + 1, 2));
    if (length <= 0 || length > int(sizeof answer) - 3) {
        throw EServerAdminException(QStringLiteral("o servidor não disse a sua pasta"));
    }
    return QString::fromLocal8Bit(answer + 3, length);
}

bool ServerOnThisMachine(TSqlConnectionAdapter& pAdapter, const QString& pDatabase)
{
    QString host;
    int port = 0;
    // Texts that name no server answer false.
    if (!ServerAddress(pDatabase, host, port)) {
        return false;
    }
    host = PlainAddress(host);
    const QString machine = QSysInfo::machineHostName().toLower();
    if (host == QLatin1String("localhost") ||
        (!machine.isEmpty() && (host == machine || host.startsWith(machine + QLatin1Char('.'))))) {
        return true;
    }
    // "address/port" of this attachment, as the server sees it.
    QString client = pAdapter.Statement()
                         .Build(QStringLiteral("Select MON$REMOTE_ADDRESS From MON$ATTACHMENTS "
                                               "Where MON$ATTACHMENT_ID = CURRENT_CONNECTION"))
                         .AsFirstValue()
                         .trimmed();
    // Only a slash after the first character is taken as the port separator.
    const qsizetype slash = client.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        client.truncate(slash);
    }
    client = PlainAddress(client);
    return client.startsWith(QLatin1String("127.")) || client == QLatin1String("::1") ||
           (!client.isEmpty() && client == host);
}

TDeadDeskSetting FindDeadDeskSetting(TSqlConnectionAdapter& pAdapter, const QString& pDatabase, const QString& pUser,
                                     const QString& pPassword, const QString& pConfigFile)
{
    // This is computed even when a file is given, because the kernel values are read only when the
    // server is here.
    const bool here = ServerOnThisMachine(pAdapter, pDatabase);
    // A file given by the caller takes precedence over asking the server.
    if (!pConfigFile.isEmpty()) {
        return TDeadDeskSetting::Read(pConfigFile, here);
    }
    if (!here) {
        return TDeadDeskSetting::Unreadable(QStringLiteral("o servidor não está nesta máquina"));
    }
    QString root;
    try {
        root = ServerRootFolder(pDatabase, pUser, pPassword);
    } catch (const EServerAdminException& error) {
        return TDeadDeskSetting::Unreadable(
            QStringLiteral("o servidor não disse onde está instalado: %1").arg(error.Message()));
    }
    // The file is read from the folder the server reported, with kernel values, since the server
    // is here.
    return TDeadDeskSetting::Read(QDir(root).filePath(QStringLiteral("firebird.conf")), true);
}

} // namespace kivo
