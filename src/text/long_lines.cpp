#include "text/long_lines.h"

#include "text/gbk_characters.h"

namespace longlines {

std::vector<qsizetype> rowCuts(QByteArrayView part, qint64 column, qsizetype rowBytes) {
    std::vector<qsizetype> cuts;
    if (rowBytes <= 0 || column + part.size() <= rowBytes)
        return cuts;
    const auto* data = reinterpret_cast<const uchar*>(part.data());
    const qsizetype size = part.size();
    // The first multiple of rowBytes past the part's start, as an offset in the part.
    qint64 target = (column / rowBytes + 1) * rowBytes - column;
    qsizetype at = 0; // a character start
    while (target < size) {
        qsizetype length = gbk::characterLength(data, size, at);
        while (at + length <= target) {
            at += length;
            length = gbk::characterLength(data, size, at);
        }
        if (at > 0 && (cuts.empty() || at > cuts.back()))
            cuts.push_back(at);
        target += rowBytes;
    }
    return cuts;
}

std::vector<qsizetype> cutPositions(QStringView line, qsizetype pieceLength) {
    std::vector<qsizetype> cuts;
    if (pieceLength <= 0)
        return cuts;
    qsizetype start = 0;
    while (line.size() - start > pieceLength) {
        qsizetype cut = start + pieceLength;
        if (line.at(cut - 1).isHighSurrogate() && line.at(cut).isLowSurrogate())
            cut += cut - start > 1 ? -1 : 1;
        if (cut >= line.size())
            break; // a lone pair: no empty piece behind it
        cuts.push_back(cut);
        start = cut;
    }
    return cuts;
}

} // namespace longlines
