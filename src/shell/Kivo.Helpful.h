#pragma once

#include "infra/Kivo.Infra.Exception.h"

#include <QString>
#include <QStringList>

namespace kivo {

// A text that should be a decimal integer and is not; the message names the text.
KIVO_DECLARE_EXCEPTION(EConvertError, Exception);

enum TVersionComparison
{
    vcEqual,
    vcNewer, // the first version is the higher one
    vcOlder  // the first version is the lower one
};

// Splits pText at every pSeparator (letter case ignored) and at every line break already in it.
// A break at the very end gives no empty last part; an empty text gives no parts.
QStringList SplitText(const QString& pText, const QString& pSeparator);

// Compares two dotted versions of up to four parts. Each part is filled up on the right with zeros
// to four characters before it is compared, so parts compare like decimals (1.0.0.10 equals 1.0.0.1).
// Raises EConvertError when a part is not a decimal integer.
TVersionComparison CompareVersion(const QString& pFirst, const QString& pSecond);

// Reads the version stamp of a program file. A bare file name is looked up in the running
// program's folder, then the current folder, then PATH. Zeros and false without a stamp;
// false also when all four numbers are zero.
bool ReadFileVersion(const QString& pFileName, quint32& pMajor, quint32& pMinor, quint32& pRelease, quint32& pBuild);

// "major.minor.release.build" of the file; "0.0.0.0" without a stamp.
QString FileVersionText(const QString& pFileName);

// "Versão: major.minor.release.build" for the file name part of Path, looked up as ReadFileVersion
// looks up a bare name (the program's folder first).
QString VersionCaption(const QString& pPath);

// One connection attempt to the probe address (see SetInternetProbeUrl), bounded to a few seconds; any failure
// is false.
bool HasInternetConnection();

// The address HasInternetConnection probes; an empty value restores the built-in one.
void SetInternetProbeUrl(const QString& pUrl);
QString InternetProbeUrl();

} // namespace kivo
