// Version comparison and the text splitting under it: any two texts compare consistently or raise the
// conversion error, and no part keeps a separator or a line break.
#include "shell/Kivo.Helpful.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool pCondition)
{
    if (!pCondition) {
        std::abort();
    }
}

kivo::TVersionComparison Opposite(kivo::TVersionComparison pComparison)
{
    switch (pComparison) {
    case kivo::vcNewer:
        return kivo::vcOlder;
    case kivo::vcOlder:
        return kivo::vcNewer;
    case kivo::vcEqual:
        break;
    }
    return kivo::vcEqual;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t pSize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(pData), qsizetype(pSize));
    const qsizetype cut = bytes.indexOf('\0');
    const QString first = QString::fromUtf8(cut >= 0 ? bytes.left(cut) : bytes);
    const QString second = QString::fromUtf8(cut >= 0 ? bytes.mid(cut + 1) : QByteArray());

    for (const QString& separator : {QStringLiteral("."), second.left(3)}) {
        const QStringList parts = kivo::SplitText(first, separator);
        for (const QString& part : parts) {
            Check(!part.contains(QLatin1Char('\r')) && !part.contains(QLatin1Char('\n')));
            Check(separator.isEmpty() || !part.contains(separator, Qt::CaseInsensitive));
        }
        Check(!first.isEmpty() || parts.isEmpty());
    }

    try {
        const kivo::TVersionComparison forward = kivo::CompareVersion(first, second);
        Check(kivo::CompareVersion(second, first) == Opposite(forward));
        Check(kivo::CompareVersion(first, first) == kivo::vcEqual);
    } catch (const kivo::EConvertError&) {
        // A part that is no number: the update check logs it and offers nothing.
    }
    return 0;
}
