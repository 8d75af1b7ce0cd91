/*
 * Defines this program's own version stamp and reads a stamp back from any file's bytes.
 * ReadFileVersionStamp maps the file, or reads it whole when mapping fails. FindStamp tries each
 * occurrence of the marker prefix, and ParseStampNumbers accepts one only when four dot-separated
 * numbers and a NUL follow. ProgramVersionStampAnchor returns the stamp, which gives callers a
 * reference to it.
 */
#include "platform/Kivo.Platform.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#if !defined(KIVO_VERSION_MAJOR) || !defined(KIVO_VERSION_MINOR) || !defined(KIVO_VERSION_PATCH) ||                    \
    !defined(KIVO_VERSION_TWEAK)
#error "link the kivo_version target: the version stamp needs KIVO_VERSION_MAJOR..KIVO_VERSION_TWEAK"
#endif

namespace kivo {

// Lives in the same object file as the reader, so a program that reads versions carries its own.
KIVO_DEFINE_VERSION_STAMP(KivoProgramVersionStamp);

const char* ProgramVersionStampAnchor()
{
    return KivoProgramVersionStamp;
}

namespace {

// "<n>.<n>.<n>.<n>" then the terminating NUL; each number fits in 32 bits.
bool ParseStampNumbers(std::string_view text, quint32 (&numbers)[4])
{
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        quint64 value = 0;
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + quint64(text[pos] - '0');
            // This is checked after every digit, so the 64-bit value never overflows; 4294967296
            // fails on its last digit.
            if (value > 0xFFFFFFFFull) {
                return false;
            }
            ++pos;
        }
        // Running off the end means no separator or NUL followed, as with a stamp cut off by the
        // 64-byte window.
        if (pos == start || pos >= text.size()) {
            return false;
        }
        const char expected = i < 3 ? '.' : '\0';
        if (text[pos] != expected) {
            return false;
        }
        ++pos;
        numbers[i] = quint32(value);
    }
    return true;
}

bool FindStamp(std::string_view bytes, quint32 (&numbers)[4])
{
    static constexpr std::string_view prefix = KIVO_VERSION_STAMP_PREFIX;
    const std::boyer_moore_horspool_searcher searcher(prefix.begin(), prefix.end());
    auto from = bytes.begin();
    for (;;) {
        const auto hit = std::search(from, bytes.end(), searcher);
        if (hit == bytes.end()) {
            return false;
        }
        // The bare prefix also sits in this reader's own constants; only a full stamp counts.
        const auto offset = std::size_t(hit - bytes.begin()) + prefix.size();
        // At most 64 bytes after the prefix are parsed. Four 10-digit numbers, three dots and the
        // NUL need 44.
        if (ParseStampNumbers(bytes.substr(offset, 64), numbers)) {
            return true;
        }
        // The search resumes one byte past this hit, so a whole stamp after a bare prefix is still
        // found.
        from = hit + 1;
    }
}

} // namespace

bool ReadFileVersionStamp(const QString& pPath, quint32& pMajor, quint32& pMinor, quint32& pRelease, quint32& pBuild)
{
    // Zeroing first means every false return leaves four zeros.
    pMajor = pMinor = pRelease = pBuild = 0;
    if (pPath.isEmpty() || !QFileInfo(pPath).isFile()) {
        return false;
    }
    QFile file(pPath);
    // An empty file has nothing to search, and mapping zero bytes is never attempted.
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0) {
        return false;
    }
    quint32 numbers[4] = {};
    bool found = false;
    // Mapping avoids copying the whole file; when it fails, readAll gives the same bytes in
    // memory.
    if (uchar* mapped = file.map(0, file.size())) {
        found = FindStamp(std::string_view(reinterpret_cast<const char*>(mapped), std::size_t(file.size())), numbers);
        file.unmap(mapped);
    } else {
        const QByteArray bytes = file.readAll();
        found = FindStamp(std::string_view(bytes.constData(), std::size_t(bytes.size())), numbers);
    }
    if (!found) {
        return false;
    }
    pMajor = numbers[0];
    pMinor = numbers[1];
    pRelease = numbers[2];
    pBuild = numbers[3];
    return true;
}

} // namespace kivo
