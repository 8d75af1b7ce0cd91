#include "infra/properties/Kivo.Infra.PropertiesFile.h"

#include "platform/Kivo.Platform.FileWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QStringConverter>
#include <algorithm>
#include <array>
#include <optional>

namespace kivo {

namespace {

const QByteArray Utf8BomBytes("\xEF\xBB\xBF", 3);
const QByteArray Utf16LEBomBytes("\xFF\xFE", 2);
const QByteArray Utf16BEBomBytes("\xFE\xFF", 2);
const QLatin1String LineBreak("\r\n");

// Windows-1252 bytes 0x80-0x9F; the five unassigned bytes keep their C1 code point, as Windows does,
// so they survive a read and a write.
constexpr std::array<char16_t, 32> Windows1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString DecodeWindows1252(const QByteArray& pBytes)
{
    QString text;
    text.reserve(pBytes.size());
    for (const char byte : pBytes) {
        const auto code = static_cast<unsigned char>(byte);
        text += (code >= 0x80 && code <= 0x9F) ? QChar(Windows1252High[code - 0x80]) : QChar(code);
    }
    return text;
}

// Empty when some character has no Windows-1252 byte.
std::optional<QByteArray> EncodeWindows1252(const QString& pText)
{
    QByteArray bytes;
    bytes.reserve(pText.size());
    for (const QChar ch : pText) {
        const char16_t code = ch.unicode();
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            bytes += static_cast<char>(code);
            continue;
        }
        const auto* found = std::find(Windows1252High.begin(), Windows1252High.end(), code);
        if (found == Windows1252High.end()) {
            return std::nullopt;
        }
        bytes += static_cast<char>(0x80 + (found - Windows1252High.begin()));
    }
    return bytes;
}

QString Decode(QStringConverter::Encoding pEncoding, const QByteArray& pBytes)
{
    // The byte-order mark is already cut off; a second one is content. Stateless, so that an incomplete
    // character at the end shows as a replacement character instead of vanishing.
    QStringDecoder decoder(pEncoding, QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    return decoder(pBytes);
}

QByteArray Encode(QStringConverter::Encoding pEncoding, const QString& pText)
{
    QStringEncoder encoder(pEncoding);
    return encoder(pText);
}

QString DecodeText(const QByteArray& pBytes, TPropertiesEncoding& pEncoding)
{
    if (pBytes.startsWith(Utf8BomBytes)) {
        pEncoding = TPropertiesEncoding::Utf8Bom;
        return Decode(QStringConverter::Utf8, pBytes.mid(Utf8BomBytes.size()));
    }
    if (pBytes.startsWith(Utf16LEBomBytes)) {
        pEncoding = TPropertiesEncoding::Utf16LE;
        return Decode(QStringConverter::Utf16LE, pBytes.mid(Utf16LEBomBytes.size()));
    }
    if (pBytes.startsWith(Utf16BEBomBytes)) {
        pEncoding = TPropertiesEncoding::Utf16BE;
        return Decode(QStringConverter::Utf16BE, pBytes.mid(Utf16BEBomBytes.size()));
    }
    // Files written by hand on a Windows desk come in its ANSI page; bytes that are not valid
    // UTF-8 can only be that.
    // Stateless: a sequence cut off at the very end is an error too, not bytes silently held back.
    QStringDecoder utf8(QStringConverter::Utf8,
                        QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString text = utf8(pBytes);
    if (!utf8.hasError()) {
        pEncoding = TPropertiesEncoding::Utf8;
        return text;
    }
    pEncoding = TPropertiesEncoding::Windows1252;
    return DecodeWindows1252(pBytes);
}

QByteArray EncodeText(const QString& pText, TPropertiesEncoding pEncoding)
{
    switch (pEncoding) {
    case TPropertiesEncoding::Utf8:
        return Encode(QStringConverter::Utf8, pText);
    case TPropertiesEncoding::Utf16LE:
        return Utf16LEBomBytes + Encode(QStringConverter::Utf16LE, pText);
    case TPropertiesEncoding::Utf16BE:
        return Utf16BEBomBytes + Encode(QStringConverter::Utf16BE, pText);
    case TPropertiesEncoding::Windows1252:
        if (const auto bytes = EncodeWindows1252(pText)) {
            return *bytes;
        }
        // A value the page cannot hold would be lost as "?"; UTF-8 with a mark keeps it and
        // stays readable by any reader of these files.
        break;
    case TPropertiesEncoding::Utf8Bom:
        break;
    }
    return Utf8BomBytes + Encode(QStringConverter::Utf8, pText);
}

// Lines end with CR LF, LF or CR; a break at the very end does not start another line.
QStringList SplitLines(const QString& pText)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype length = pText.size();
    for (qsizetype i = 0; i < length; ++i) {
        const QChar ch = pText.at(i);
        if (ch != QLatin1Char('\r') && ch != QLatin1Char('\n')) {
            continue;
        }
        lines << pText.mid(start, i - start);
        if (ch == QLatin1Char('\r') && i + 1 < length && pText.at(i + 1) == QLatin1Char('\n')) {
            ++i;
        }
        start = i + 1;
    }
    if (start < length) {
        lines << pText.mid(start);
    }
    return lines;
}

bool IsBlank(QChar pChar)
{
    return pChar.unicode() <= u' ';
}

// The line's text from its first non-blank character on.
QStringView AfterBlanks(const QString& pLine)
{
    qsizetype i = 0;
    while (i < pLine.size() && IsBlank(pLine.at(i))) {
        ++i;
    }
    return QStringView(pLine).mid(i);
}

bool IsComment(const QString& pLine)
{
    return AfterBlanks(pLine).startsWith(QLatin1String("//"));
}

bool IsContinuation(const QString& pLine)
{
    return AfterBlanks(pLine).startsWith(QLatin1Char('&'));
}

// Passwords and keys: a file holding one is created readable by its owner only.
bool IsSecretEntry(const QString& pLine)
{
    const qsizetype equals = pLine.indexOf(QLatin1Char('='));
    if (equals < 0 || IsComment(pLine)) {
        return false;
    }
    const QStringView key = QStringView(pLine).left(equals);
    const QStringView name = key.mid(key.lastIndexOf(QLatin1Char('.')) + 1);
    for (const QLatin1String word : {QLatin1String("password"), QLatin1String("senha"), QLatin1String("key"),
                                     QLatin1String("secret"), QLatin1String("token")}) {
        if (name.contains(word, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

bool KeyMatches(const QString& pLine, const QString& pKey)
{
    if (IsComment(pLine)) {
        return false;
    }
    const qsizetype equals = pLine.indexOf(QLatin1Char('='));
    return equals >= 0 && QStringView(pLine).left(equals).compare(pKey, Qt::CaseInsensitive) == 0;
}

qsizetype FindKey(const QStringList& pLines, const QString& pKey)
{
    for (qsizetype i = 0; i < pLines.size(); ++i) {
        if (KeyMatches(pLines.at(i), pKey)) {
            return i;
        }
    }
    return -1;
}

// Number of continuation lines that follow the entry at pIndex.
qsizetype ContinuationCount(const QStringList& pLines, qsizetype pIndex)
{
    qsizetype count = 0;
    while (pIndex + 1 + count < pLines.size() && IsContinuation(pLines.at(pIndex + 1 + count))) {
        ++count;
    }
    return count;
}

// A value with line breaks goes on continuation lines, so reading it back gives the same text.
QStringList EntryLines(const QString& pKey, const QString& pValue)
{
    QString value = pValue;
    value.replace(LineBreak, QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = value.split(QLatin1Char('\n'));
    lines[0] = pKey + QLatin1Char('=') + lines.at(0);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        lines[i] = QLatin1Char('&') + lines.at(i);
    }
    return lines;
}

} // namespace

void TPropertiesFile::LoadFromFile(const QString& pFileName)
{
    if (pFileName.isEmpty() || !QFileInfo::exists(pFileName)) {
        throw EPropertiesFileNotFound(QStringLiteral("File ") + pFileName + QStringLiteral(" not found!"));
    }
    QFile file(pFileName);
    if (QFileInfo(pFileName).isDir() || !file.open(QIODevice::ReadOnly)) {
        const QString reason = QFileInfo(pFileName).isDir() ? QStringLiteral("é uma pasta") : file.errorString();
        throw EPropertiesFileException(QStringLiteral("Não foi possível ler o arquivo ") + pFileName +
                                       QStringLiteral(": ") + reason);
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw EPropertiesFileException(QStringLiteral("Não foi possível ler o arquivo ") + pFileName +
                                       QStringLiteral(": ") + file.errorString());
    }
    LoadFromBytes(bytes);
}

void TPropertiesFile::LoadFromBytes(const QByteArray& pBytes)
{
    TPropertiesEncoding encoding = TPropertiesEncoding::Utf8;
    const QString text = DecodeText(pBytes, encoding);
    FLines = SplitLines(text);
    FEncoding = encoding;
}

QByteArray TPropertiesFile::ToBytes() const
{
    QString text;
    for (const QString& line : FLines) {
        text += line + LineBreak;
    }
    return EncodeText(text, FEncoding);
}

QString TPropertiesFile::GetPropertyItem(const QString& pKey) const
{
    const qsizetype index = FindKey(FLines, pKey);
    if (index < 0) {
        return QString();
    }
    const QString& line = FLines.at(index);
    QString value = line.mid(line.indexOf(QLatin1Char('=')) + 1);
    const qsizetype continuations = ContinuationCount(FLines, index);
    for (qsizetype i = index + 1; i <= index + continuations; ++i) {
        const QString& next = FLines.at(i);
        value += LineBreak + next.mid(next.indexOf(QLatin1Char('&')) + 1);
    }
    return value;
}

bool TPropertiesFile::HasPropertyItem(const QString& pKey) const
{
    return FindKey(FLines, pKey) >= 0;
}

void TPropertiesFile::SetPropertyItem(const QString& pKey, const QString& pValue)
{
    if (pKey.isEmpty()) {
        throw EPropertiesFileException(QStringLiteral("Property key not defined!"));
    }
    qsizetype index = FindKey(FLines, pKey);
    QString key = pKey;
    if (index >= 0) {
        // The entry's continuation lines belong to it: left behind, they would join the previous value.
        key = FLines.at(index).left(FLines.at(index).indexOf(QLatin1Char('=')));
        FLines.remove(index, 1 + ContinuationCount(FLines, index));
    } else {
        index = FLines.size();
    }
    if (pValue.isEmpty()) {
        return;
    }
    const QStringList entry = EntryLines(key, pValue);
    for (qsizetype i = 0; i < entry.size(); ++i) {
        FLines.insert(index + i, entry.at(i));
    }
}

void TPropertiesFile::SaveToFile(const QString& pFileName) const
{
    if (pFileName.isEmpty()) {
        throw EPropertiesFileException(QStringLiteral("FileName not defined!"));
    }
    const QByteArray bytes = ToBytes();

    // Written beside the old file and renamed over it once on the disk: a crash or a full disk leaves the old
    // file whole.
    const bool secret = std::any_of(FLines.begin(), FLines.end(), IsSecretEntry);
    const TNewFileAccess access = secret ? TNewFileAccess::OwnerOnly : FNewFileAccess;
    QString reason;
    if (!ReplaceFileContents(pFileName, bytes, access, reason)) {
        throw EPropertiesFileException(QStringLiteral("Não foi possível gravar o arquivo ") + pFileName +
                                       QStringLiteral(": ") + reason);
    }
}

std::unique_ptr<IPropertiesFile> NewPropertiesFile()
{
    return std::make_unique<TPropertiesFile>();
}

} // namespace kivo
