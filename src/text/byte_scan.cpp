#include "text/byte_scan.h"

#include <algorithm>

namespace bytescan {

qint64 countLineBreaks(const char* data, qsizetype size, char following) {
    if (size <= 0)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    qint64 breaks = 0;
    qsizetype i = 0;
#ifdef QIJIAN_BYTE_VECTORS
    // Each lane counts the breaks at its place, up to 255 before the lanes are added up; a
    // lane's next byte comes from the same load shifted by one.
    while (size - 1 - i >= vectorBytes) {
        Vector lanes = {};
        const qsizetype rounds = std::min<qsizetype>(255, (size - 1 - i) / vectorBytes);
        for (qsizetype round = 0; round < rounds; ++round, i += vectorBytes) {
            const Vector here = load(p + i);
            const Vector next = load(p + i + 1);
            lanes -= Vector((here == '\n') | ((here == '\r') & (next != '\n')));
        }
        for (int lane = 0; lane < vectorBytes; ++lane)
            breaks += lanes[lane];
    }
#endif
    for (; i + 1 < size; ++i)
        breaks += (p[i] == '\n') | ((p[i] == '\r') & (p[i + 1] != '\n'));
    const unsigned char last = p[size - 1];
    return breaks + ((last == '\n') | ((last == '\r') & (following != '\n')));
}

} // namespace bytescan
