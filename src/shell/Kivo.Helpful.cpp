/*
 * Small helpers for text, versions and connectivity. They split a text into lines at a separator,
 * compare dotted version strings, read a file's four-part version after locating it the way a bare
 * library name is found, and probe for an internet connection at an address that can be
 * overridden. Version parts compare like decimal fractions, and a part that is not an integer
 * raises a conversion error out of CompareVersion.
 */
#include "shell/Kivo.Helpful.h"

#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "platform/Kivo.Platform.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

namespace kivo {

namespace {

// Always on, plain http: only whether a connection to it can be made matters.
const QString kDefaultInternetProbeUrl = QStringLiteral("http://www.google.com/");
constexpr int kInternetProbeTimeoutMs = 3000;

QString& ProbeUrlOverride()
{
    static QString url;
    return url;
}

// Decimal integer with an optional sign, in the 32-bit range; anything else is a conversion error.
int ToInteger(const QString& text)
{
    const auto invalid = [&text] {
        return EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    };
    qsizetype pos = 0;
    bool negative = false;
    if (pos < text.size() && (text.at(pos) == QLatin1Char('+') || text.at(pos) == QLatin1Char('-'))) {
        negative = text.at(pos) == QLatin1Char('-');
        ++pos;
    }
    // An empty text, or a sign alone, is an error.
    if (pos == text.size()) {
        throw invalid();
    }
    qint64 value = 0;
    for (; pos < text.size(); ++pos) {
        const QChar c = text.at(pos);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            throw invalid();
        }
        value = value * 10 + (c.unicode() - '0');
        // Checked as each digit arrives, so a long text stops before the 64-bit value can
        // overflow. One above int's maximum is allowed for the negative side.
        if (value > qint64(std::numeric_limits<int>::max()) + 1) {
            throw invalid();
        }
    }
    if (negative) {
        value = -value;
    }
    // Example: "-2147483648" passes as int's minimum, while "2147483648" gets past the digit check
    // and fails here.
    if (value > std::numeric_limits<int>::max()) {
        throw invalid();
    }
    return int(value);
}

// Zeros go on the right, so a part compares like the digits after a decimal point.
int FilledPartValue(QString& part)
{
    // Example: "5" and "50" both become "5000", so 1.5 equals 1.50 and is newer than 1.10, whose
    // part becomes "1000". Parts of four or more digits stay as they are.
    if (part.size() < 4) {
        part = part.leftJustified(4, QLatin1Char('0'));
    }
    return ToInteger(part);
}

QString FileNamePart(const QString& path)
{
    // With no slash of either kind the index is -1, and the whole path is returned.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

// A bare name is searched as the system searches a library given by bare name: the program's
// own folder first (not the --config-dir folder), then the current folder, then PATH.
QString LocateFile(const QString& fileName)
{
    // Empty names and names with a folder come back unchanged; a bare name found nowhere gives an
    // empty string.
    if (fileName.isEmpty() || FileNamePart(fileName) != fileName) {
        return fileName;
    }
    QStringList folders;
    folders << QFileInfo(ProgramFilePath()).absolutePath() << QDir::currentPath();
    folders << QString::fromLocal8Bit(qgetenv("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString& folder : folders) {
        const QFileInfo candidate(QDir(folder), fileName);
        if (candidate.isFile()) {
            return candidate.absoluteFilePath();
        }
    }
    return QString();
}

} // namespace

QStringList SplitText(const QString& pText, const QString& pSeparator)
{
    QString text = pText;
    if (!pSeparator.isEmpty()) {
        // The separator matches regardless of case and becomes a line break. So "1.2." gives "1"
        // and "2": a last empty part is not kept, and an empty text gives no parts.
        text.replace(pSeparator, QStringLiteral("\n"), Qt::CaseInsensitive);
    }
    // A part ends at CR, LF or CR LF, as a string list takes a multi-line text.
    QStringList parts;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype start = pos;
        while (pos < text.size() && text.at(pos) != QLatin1Char('\r') && text.at(pos) != QLatin1Char('\n')) {
            ++pos;
        }
        parts << text.mid(start, pos - start);
        if (pos < text.size() && text.at(pos) == QLatin1Char('\r')) {
            ++pos;
        }
        if (pos < text.size() && text.at(pos) == QLatin1Char('\n')) {
            ++pos;
        }
    }
    return parts;
}

TVersionComparison CompareVersion(const QString& pFirst, const QString& pSecond)
{
    QStringList partsA = SplitText(pFirst, QStringLiteral("."));
    QStringList partsB = SplitText(pSecond, QStringLiteral("."));
    // An empty version is older than any other; two empty versions are padded to zeros and compare
    // equal.
    if (partsA.isEmpty() && !partsB.isEmpty()) {
        return vcOlder;
    }
    if (!partsA.isEmpty() && partsB.isEmpty()) {
        return vcNewer;
    }
    while (partsA.size() < 4) {
        partsA << QStringLiteral("0");
    }
    while (partsB.size() < 4) {
        partsB << QStringLiteral("0");
    }
    for (int i = 0; i < 4; ++i) {
        const int valueA = FilledPartValue(partsA[i]);
        const int valueB = FilledPartValue(partsB[i]);
        if (valueB > valueA) {
            return vcOlder;
        }
        if (valueA > valueB) {
            return vcNewer;
        }
    }
    return vcEqual;
}

bool ReadFileVersion(const QString& pFileName, quint32& pMajor, quint32& pMinor, quint32& pRelease, quint32& pBuild)
{
    pMajor = pMinor = pRelease = pBuild = 0;
    const QString path = LocateFile(pFileName);
    if (path.isEmpty() || !ReadProgramFileVersion(path, pMajor, pMinor, pRelease, pBuild)) {
        return false;
    }
    // All zeros counts as no version, even when it was read.
    return pMajor != 0 || pMinor != 0 || pRelease != 0 || pBuild != 0;
}

QString FileVersionText(const QString& pFileName)
{
    quint32 major = 0, minor = 0, release = 0, build = 0;
    ReadFileVersion(pFileName, major, minor, release, build);
    return QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
}

QString VersionCaption(const QString& pPath)
{
    quint32 major = 0, minor = 0, release = 0, build = 0;
    // Only the file name is kept, so the file is searched for in the program's folder, the current
    // folder and PATH, not at pPath itself.
    ReadFileVersion(FileNamePart(pPath), major, minor, release, build);
    return QStringLiteral("Versão: %1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build);
}

bool HasInternetConnection()
{
    // Any exception from the probe counts as no connection.
    try {
        return ProbeHttpConnection(InternetProbeUrl(), kInternetProbeTimeoutMs);
    } catch (...) {
        return false;
    }
}

void SetInternetProbeUrl(const QString& pUrl)
{
    // Trimmed, so an address of only spaces brings back the default.
    ProbeUrlOverride() = pUrl.trimmed();
}

QString InternetProbeUrl()
{
    return ProbeUrlOverride().isEmpty() ? kDefaultInternetProbeUrl : ProbeUrlOverride();
}

} // namespace kivo
