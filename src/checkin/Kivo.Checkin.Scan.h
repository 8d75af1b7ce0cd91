#pragma once

#include <QByteArray>
#include <QString>

namespace kivo {

class TCheckinReaderCTR;

// A desk without a window: one barcode per input line, one JSON object per output line with the
// members barcode, verdict (accepted | not_found | refused | error), message, descricao and tipo.
class TCheckinScan
{
public:
    explicit TCheckinScan(TCheckinReaderCTR& pReader) : FReader(pReader) {}

    // pLine without its line ending; the answer without a trailing newline.
    QByteArray ScanLine(const QString& pLine);

private:
    TCheckinReaderCTR& FReader;
};

} // namespace kivo
