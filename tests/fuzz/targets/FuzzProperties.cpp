// The properties file: whatever bytes a file holds are read without losing any, and what the writer writes
// reads back as the same lines and values.
#include "infra/properties/Kivo.Infra.PropertiesFile.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

using kivo::TPropertiesEncoding;
using kivo::TPropertiesFile;

namespace {

void Check(bool pCondition)
{
    if (!pCondition) {
        std::abort();
    }
}

// CR LF, CR and LF as one break, and no break at the very end: what the line split makes of a text.
QString NormalBreaks(QString pText)
{
    pText.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (pText.endsWith(QLatin1Char('\n'))) {
        pText.chop(1);
    }
    return pText;
}

// Keys the fuzzer makes up: letters, digits and dots, so that they are keys by the file's own rules.
QString KeyFrom(const QByteArray& pBytes)
{
    QString key;
    for (const char byte : pBytes) {
        const char letter = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789."[uint8_t(byte) % 63];
        key += QLatin1Char(letter);
    }
    return key.isEmpty() ? QStringLiteral("k") : key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(pData), qsizetype(pSize));

    // Reading: no byte of a file without a mark is dropped.
    TPropertiesFile read;
    read.LoadFromBytes(bytes);
    const bool marked =
        bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    if (!marked) {
        const QString joined = read.Lines().join(QLatin1Char('\n'));
        if (read.Encoding() == TPropertiesEncoding::Utf8) {
            Check(NormalBreaks(QString::fromUtf8(bytes)) == joined);
        } else {
            // One character for every byte.
            Check(read.Encoding() == TPropertiesEncoding::Windows1252);
            Check(joined.size() == NormalBreaks(QString::fromLatin1(bytes)).size());
        }
    }

    // Writing and reading back gives the same lines.
    TPropertiesFile again;
    again.LoadFromBytes(read.ToBytes());
    Check(again.Lines() == read.Lines());

    // Values set through the writer read back as set, line breaks as CR LF.
    const qsizetype cut = bytes.indexOf('\0');
    if (cut > 0) {
        const QString key = KeyFrom(bytes.left(qMin<qsizetype>(cut, 16)));
        const QString value = QString::fromUtf8(bytes.mid(cut + 1));
        TPropertiesFile written;
        written.SetLines(read.Lines());
        written.SetEncoding(read.Encoding());
        written.SetPropertyItem(key, value);
        TPropertiesFile reread;
        reread.LoadFromBytes(written.ToBytes());
        QString expected = value;
        expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        expected.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        Check(reread.GetPropertyItem(key) == expected);
    }
    return 0;
}
