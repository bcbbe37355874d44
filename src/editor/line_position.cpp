#include "editor/line_position.h"

#include <cstring>

namespace lines {

namespace {

const char* find(const char* from, const char* to, char byte) {
    const void* found = std::memchr(from, byte, size_t(to - from));
    return found ? static_cast<const char*>(found) : to;
}

} // namespace

qint64 lineStartOffset(QByteArrayView text, qint64 line) {
    if (line < 1)
        return -1;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = begin;
    // The next LF is kept across lines: a file of CR endings alone would otherwise be searched
    // to its end for an LF once per line.
    const char* lf = find(at, end, '\n');
    for (qint64 current = 1; current < line; ++current) {
        if (lf < at)
            lf = find(at, end, '\n');
        const char* cr = find(at, lf, '\r');
        if (cr != lf && (lf == end || cr + 1 != lf)) {
            at = cr + 1; // a lone CR
            continue;
        }
        if (lf == end)
            return -1;
        at = lf + 1; // LF, or the LF of CR LF
    }
    return at - begin;
}

} // namespace lines
