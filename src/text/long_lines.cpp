#include "text/long_lines.h"

namespace longlines {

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
