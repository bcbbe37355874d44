#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// How GBK bytes group into characters, the one rule that the codec, the document, search and
// replace all walk by. A lead byte starts a double-byte character when a trail byte follows,
// or a GB18030 four-byte sequence lead, digit, lead, digit; any other byte, a lone lead byte
// and one the end of the bytes cuts off from its partner included, stands alone.
namespace gbk {

constexpr bool isLeadByte(uchar b) {
    return b >= 0x81 && b <= 0xFE;
}
constexpr bool isTrailByte(uchar b) {
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}
constexpr bool isSequenceDigit(uchar b) {
    return b >= 0x30 && b <= 0x39;
}
// No character of two or four bytes holds a byte below 0x30: a character starts behind one.
constexpr bool endsEveryCharacter(uchar b) {
    return b < 0x30;
}

// Whether the four bytes from p on (all there to read) are a four-byte sequence.
constexpr bool isFourByteSequence(const uchar* p) {
    return isLeadByte(p[0]) && isSequenceDigit(p[1]) && isLeadByte(p[2]) &&
           isSequenceDigit(p[3]);
}

// The length of the character that starts at data[i]: 1, 2 or 4.
constexpr int characterLength(const uchar* data, qsizetype size, qsizetype i) {
    if (!isLeadByte(data[i]) || i + 1 >= size)
        return 1;
    if (isTrailByte(data[i + 1]))
        return 2;
    return i + 3 < size && isFourByteSequence(data + i) ? 4 : 1;
}
inline int characterLength(QByteArrayView bytes, qsizetype i) {
    return characterLength(reinterpret_cast<const uchar*>(bytes.data()), bytes.size(), i);
}

// Where a walk to offset may begin without going back to the start of the bytes: behind the
// last byte before offset that ends every character; -1 when there is none.
qsizetype sureCharacterStart(QByteArrayView bytes, qsizetype offset);

// The start of the character that holds byte offset of bytes, whose first byte starts a
// character; the size for an offset at or behind the end. The bytes should go on behind
// offset to the end of its character (three more bytes at most): a character the end cuts
// is as many characters of one byte.
qsizetype characterStart(QByteArrayView bytes, qsizetype offset);

// The four-byte sequences among the characters of bytes (whole characters, as a line is): the
// characters outside GBK that a GBK document holds.
qsizetype countFourByteSequences(QByteArrayView bytes);

// Answers "does a character begin at byte offset p?" over one text without walking from its
// start for every question, as a search asks for each place a pattern matched. Only lead
// bytes and the digit inside a four-byte sequence can be followed by the rest of their
// character, so a character begins behind every other byte; in a run of lead-range bytes behind
// such a point the characters go in pairs. The last run looked at is remembered, which keeps a
// whole scan linear in either direction.
class CharacterStarts {
public:
    CharacterStarts(const uchar* data, qsizetype size) : m_data(data), m_size(size) {}

    bool contains(qsizetype p);
    // Whether the length bytes from the character start p are whole characters.
    bool holdsWholeCharacters(qsizetype p, qsizetype length) const;

private:
    bool startsInRun(qsizetype s, qsizetype p) const;
    bool endsCharacter(qsizetype y) const;
    bool containsByWalking(qsizetype p);

    const uchar* m_data;
    qsizetype m_size;
    qsizetype m_runStart = -1;
    qsizetype m_runEnd = -1;
};

} // namespace gbk
