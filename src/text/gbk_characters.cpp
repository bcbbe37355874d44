#include "text/gbk_characters.h"

#include "text/byte_scan.h"

#include <algorithm>

namespace gbk {

qsizetype sureCharacterStart(QByteArrayView bytes, qsizetype offset) {
    for (qsizetype i = std::min(offset, bytes.size()) - 1; i >= 0; --i) {
        if (endsEveryCharacter(uchar(bytes[i])))
            return i + 1;
    }
    return -1;
}

qsizetype characterStart(QByteArrayView bytes, qsizetype offset) {
    if (offset >= bytes.size())
        return bytes.size();
    const auto* data = reinterpret_cast<const uchar*>(bytes.data());
    qsizetype i = std::max<qsizetype>(sureCharacterStart(bytes, offset), 0);
    for (;;) {
        const int length = characterLength(data, bytes.size(), i);
        if (i + length > offset)
            return i;
        i += length;
    }
}

qsizetype countFourByteSequences(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype count = 0;
    // Only where the bytes read lead, digit, lead, digit can a sequence start, which most text
    // never does; only there are the characters walked, from the nearest byte behind which a
    // character surely starts. Characters up to `walked` have been walked already, and one
    // starts there, so no place is walked twice.
    qsizetype walked = 0;
    auto walkTo = [&](qsizetype candidate) {
        if (candidate < walked || !isFourByteSequence(p + candidate))
            return;
        qsizetype at = candidate;
        while (at > walked && !endsEveryCharacter(p[at - 1]))
            --at;
        while (at <= candidate) {
            const int length = characterLength(p, size, at);
            count += length == 4;
            at += length;
        }
        walked = at;
    };
    qsizetype i = 0;
#ifdef QIJIAN_BYTE_VECTORS
    using bytescan::load;
    using bytescan::Vector;
    for (; i + 3 + bytescan::vectorBytes <= size; i += bytescan::vectorBytes) {
        const Vector lead0 = load(p + i) - 0x81, digit1 = load(p + i + 1) - 0x30;
        const Vector lead2 = load(p + i + 2) - 0x81, digit3 = load(p + i + 3) - 0x30;
        if (!bytescan::any((lead0 < 0x7E) & (digit1 < 10) & (lead2 < 0x7E) & (digit3 < 10)))
            continue;
        for (int lane = 0; lane < bytescan::vectorBytes; ++lane)
            walkTo(i + lane);
    }
#endif
    for (; i + 3 < size; ++i)
        walkTo(i);
    return count;
}

namespace {

// The last byte of [from, to) that is not in the lead range, or from - 1. Text in Chinese is
// all lead-range bytes: it is stepped over sixteen bytes at a time.
qsizetype lastOutsideLeadRange(const uchar* data, qsizetype from, qsizetype to) {
    qsizetype i = to;
#ifdef QIJIAN_BYTE_VECTORS
    for (; i - from >= bytescan::vectorBytes; i -= bytescan::vectorBytes) {
        if (bytescan::any(bytescan::load(data + i - bytescan::vectorBytes) - 0x81 > 0x7D))
            break;
    }
#endif
    for (; i > from; --i) {
        if (!isLeadByte(data[i - 1]))
            return i - 1;
    }
    return from - 1;
}

} // namespace

bool CharacterStarts::contains(qsizetype p) {
    if (p <= 0 || p >= m_size)
        return true;
    if (m_runEnd >= 0 && p >= m_runStart && p <= m_runEnd)
        return startsInRun(m_runStart, p);
    // Back from p over lead-range bytes, to the remembered run's end at most.
    const qsizetype floor = m_runEnd >= 0 && m_runEnd < p ? m_runEnd : 0;
    const qsizetype s = lastOutsideLeadRange(m_data, floor, p) + 1;
    if (m_runEnd >= 0 && s == m_runEnd) {
        m_runEnd = p; // the remembered run goes on up to p
        return startsInRun(m_runStart, p);
    }
    if (s > 0 && !endsCharacter(s - 1))
        return containsByWalking(p);
    m_runStart = s;
    m_runEnd = p;
    return startsInRun(s, p);
}

bool CharacterStarts::holdsWholeCharacters(qsizetype p, qsizetype length) const {
    const qsizetype end = p + length;
    while (p < end)
        p += characterLength(m_data, m_size, p);
    return p == end;
}

// A character begins at s and every byte of [s, p) is in the lead range.
bool CharacterStarts::startsInRun(qsizetype s, qsizetype p) const {
    return (p - s) % 2 == 0 || characterLength(m_data, m_size, p - 1) == 1;
}

// For a byte that is not in the lead range: false only when it may be the second byte of a
// four-byte sequence.
bool CharacterStarts::endsCharacter(qsizetype y) const {
    return !(y >= 1 && y + 2 < m_size && isFourByteSequence(m_data + y - 1));
}

// Rare: four-byte sequences nearby. Walk from the nearest certain character start.
bool CharacterStarts::containsByWalking(qsizetype p) {
    const qsizetype floor = m_runEnd >= 0 && m_runStart <= p ? m_runStart : 0;
    qsizetype i = p;
    while (i > floor && (isLeadByte(m_data[i - 1]) || !endsCharacter(i - 1)))
        --i;
    while (i < p)
        i += characterLength(m_data, m_size, i);
    if (i != p)
        return false;
    m_runStart = m_runEnd = p;
    return true;
}

} // namespace gbk
