/*
 * Turns the desk's unconfirmed check-in writes into a JSON document with a format number, and back
 * again. Save serialises every write with ToJson, writes the whole text to a file beside the real
 * one ending in ".novo", and only then moves it over the real path, so a failed write leaves the
 * earlier list in place. Load parses the file and rebuilds each write with FromJson, keeping every
 * entry that passes its checks. When the document, its format number or any entry is wrong, Load
 * moves the file aside as ".danificado" but still returns the entries it could read.
 */
#include "checkin/door/Kivo.Checkin.UnconfirmedWritesFile.h"

#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "logging/Kivo.Logging.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kivo {

namespace {

// Written as "formato" in every file; Load treats any other value, or a missing one, as a damaged
// file.
constexpr int kFormat = 1;

QJsonValue NumberOrNull(const QVariant& pValue)
{
    // A null column becomes JSON null rather than 0, so Load can give back a null QVariant and an
    // empty read count stays distinct from zero.
    return pValue.isNull() ? QJsonValue() : QJsonValue(pValue.toLongLong());
}

QVariant NumberOrNull(const QJsonValue& pValue)
{
    // Both JSON null and a missing key come back as a null QVariant; JSON numbers are read as
    // double and cut to a 64-bit integer.
    return pValue.isNull() || pValue.isUndefined() ? QVariant() : QVariant(qint64(pValue.toDouble()));
}

QJsonValue TimeOrNull(const QVariant& pValue)
{
    // Milliseconds are kept so the check-in time read back matches the stored one to the
    // millisecond.
    return pValue.isNull() ? QJsonValue() : QJsonValue(pValue.toDateTime().toString(Qt::ISODateWithMs));
}

QJsonObject ToJson(const TCheckinWrite& pWrite)
{
    const TCheckinRow& row = pWrite.Row;
    // These keys are the ones FromJson reads; renaming one on either side makes every saved entry
    // unreadable after a restart.
    return {{QStringLiteral("codigo"), pWrite.BarCode},
            {QStringLiteral("venda"), row.VenId},
            {QStringLiteral("checkin"), NumberOrNull(row.Checkin)},
            {QStringLiteral("checkin_dthr"), TimeOrNull(row.CheckinDtHr)},
            {QStringLiteral("checkin_dthr_texto"),
             row.CheckinDtHrText.isNull() ? QJsonValue() : QJsonValue(row.CheckinDtHrText.toString())},
            {QStringLiteral("qtde_lida"), NumberOrNull(row.QtdeLida)},
            {QStringLiteral("vias"), NumberOrNull(row.Vias)},
            {QStringLiteral("descricao"), row.Descricao},
            {QStringLiteral("tipo"), row.Tipo},
            {QStringLiteral("leitura"), pWrite.Count},
            {QStringLiteral("gravado_em"), pWrite.At.toString(Qt::ISODate)},
            {QStringLiteral("transacao"), pWrite.TransactionId},
            {QStringLiteral("token"), pWrite.Token}};
}

// False when a field a write cannot do without is missing or wrong.
bool FromJson(const QJsonObject& pObject, TCheckinWrite& pWrite)
{
    pWrite.BarCode = pObject.value(QStringLiteral("codigo")).toString();
    TCheckinRow& row = pWrite.Row;
    // A missing or non-numeric key reads as 0, which the final check turns into a refusal of the
    // whole entry.
    row.VenId = qint64(pObject.value(QStringLiteral("venda")).toDouble());
    row.Checkin = NumberOrNull(pObject.value(QStringLiteral("checkin")));
    const QJsonValue checkinAt = pObject.value(QStringLiteral("checkin_dthr"));
    row.CheckinDtHr =
        checkinAt.isString() ? QVariant(QDateTime::fromString(checkinAt.toString(), Qt::ISODateWithMs)) : QVariant();
    const QJsonValue checkinText = pObject.value(QStringLiteral("checkin_dthr_texto"));
    row.CheckinDtHrText = checkinText.isString() ? QVariant(checkinText.toString()) : QVariant();
    row.QtdeLida = NumberOrNull(pObject.value(QStringLiteral("qtde_lida")));
    row.Vias = NumberOrNull(pObject.value(QStringLiteral("vias")));
    row.Descricao = pObject.value(QStringLiteral("descricao")).toString();
    row.Tipo = pObject.value(QStringLiteral("tipo")).toString();
    pWrite.Count = qint64(pObject.value(QStringLiteral("leitura")).toDouble());
    pWrite.At = QDateTime::fromString(pObject.value(QStringLiteral("gravado_em")).toString(), Qt::ISODate);
    pWrite.TransactionId = qint64(pObject.value(QStringLiteral("transacao")).toDouble());
    pWrite.Token = pObject.value(QStringLiteral("token")).toString();
    // Only the bar code, sale, read count and write time are required. An entry without "venda"
    // gets VenId 0 and is dropped, while a missing transaction number or token is accepted as 0 or
    // empty.
    return !pWrite.BarCode.isEmpty() && row.VenId > 0 && pWrite.Count > 0 && pWrite.At.isValid();
}

} // namespace

QString TUnconfirmedWritesFile::DefaultPath()
{
    return ProgramFolder() + QStringLiteral("checkin-sem-confirmacao.json");
}

bool TUnconfirmedWritesFile::Save(const std::vector<TCheckinWrite>& pWrites) const noexcept
{
    try {
        QJsonArray writes;
        for (const TCheckinWrite& write : pWrites) {
            writes.append(ToJson(write));
        }
        const QByteArray text =
            QJsonDocument(QJsonObject{{QStringLiteral("formato"), kFormat}, {QStringLiteral("gravacoes"), writes}})
                .toJson(QJsonDocument::Indented);
        // The new list goes to the path plus ".novo" first; the real file is touched only once
        // this one is complete.
        const QString partial = FPath + QStringLiteral(".novo");
        QFile file(partial);
        // A short write counts as a failure, just as a failed open does.
        bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
        file.close();
        // Checked after close because buffered data is flushed only there, and a failed flush
        // shows up as the file's error.
        written = written && file.error() == QFileDevice::NoError;
        if (written) {
            // rename() over an existing file is not atomic on every system Qt runs on; POSIX's is.
            QFile::remove(FPath);
            written = QFile::rename(partial, FPath);
        }
        if (!written) {
            // The partial file is removed on any failure; the logged reason is the error QFile
            // recorded for it.
            QFile::remove(partial);
            Logger().Error(QStringLiteral("Não foi possível gravar %1: %2")
                               .arg(QDir::toNativeSeparators(FPath), file.errorString()));
        }
        return written;
    } catch (...) {
        // Any exception, such as an allocation failure while building the JSON, becomes a false
        // return, as noexcept requires.
        return false;
    }
}

std::vector<TCheckinWrite> TUnconfirmedWritesFile::Load() const
{
    QFile file(FPath);
    // A missing file is the normal first start: the list is empty, and nothing is logged or moved.
    if (!file.exists()) {
        return {};
    }
    std::vector<TCheckinWrite> writes;
    QJsonParseError error{};
    const QJsonDocument document =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    file.close();
    // Entries are still read when the format is wrong, so the readable ones are kept.
    bool damaged = !document.isObject() || document.object().value(QStringLiteral("formato")).toInt() != kFormat;
    for (const QJsonValue& value : document.object().value(QStringLiteral("gravacoes")).toArray()) {
        TCheckinWrite write;
        if (value.isObject() && FromJson(value.toObject(), write)) {
            writes.push_back(std::move(write));
        } else {
            // One bad entry marks the whole file as damaged, but the other entries are still kept.
            damaged = true;
        }
    }
    if (damaged) {
        const QString aside = FPath + QStringLiteral(".danificado");
        // Any earlier ".danificado" copy is removed first so the rename can take its name; only
        // the newest damaged file is kept.
        QFile::remove(aside);
        QFile::rename(FPath, aside);
        Logger().Error(QStringLiteral("O arquivo de gravações sem confirmação %1 está danificado; foi guardado como %2 "
                                      "e %3 gravação(ões) legível(is) foram aproveitadas.")
                           .arg(QDir::toNativeSeparators(FPath), QDir::toNativeSeparators(aside))
                           .arg(writes.size()));
    }
    // After a damaged file is moved aside, the next Load finds no file, so the entries returned
    // here are kept only if they are saved again.
    return writes;
}

} // namespace kivo
