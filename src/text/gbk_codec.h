#pragma once

#include "text/gbk_characters.h"
#include "text/line_separator.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

// The document is a sequence of code page 936 (GBK) bytes; the editor widget holds QString.
// This codec maps between the two without ever losing a byte:
//  - every valid GBK byte or byte pair decodes to the one character that encodes back to it;
//  - GB18030 four-byte sequences decode to their character when it encodes back to the same
//    four bytes (that is how characters outside GBK are written, see encode());
//  - the private-use characters that GB18030 no longer maps (GBK's stand-ins for characters
//    Unicode lacked then) keep forms of their own that decode back to them;
//  - every other byte (a lone lead byte, 0xFF, a pair that is not GBK) decodes to a visible
//    placeholder from a private-use block that decoding never produces otherwise, and the
//    placeholder encodes back to that byte.
// Line breaks are bytes like any other here; the text model (text_model.h) handles them.
namespace gbk {

// Placeholder for an undecodable byte b (0x80..0xFF) is U+F700 + b.
inline constexpr char16_t placeholderBase = 0xF700;

inline bool isPlaceholder(QChar ch) {
    return ch.unicode() >= placeholderBase + 0x80 && ch.unicode() <= placeholderBase + 0xFF;
}

QString decode(QByteArrayView bytes);
// Decodes into a buffer with room for bytes.size() characters (decoding never yields more
// characters than bytes) and moves out behind the last character written.
void appendDecoded(QByteArrayView bytes, QChar*& out);
// The same, adding the number of GB18030 four-byte sequences among the bytes.
void appendDecoded(QByteArrayView bytes, QChar*& out, qsizetype& fourByteSequences);

// Decodes as decode() does and appends the text as UTF-8: ASCII and GBK's pairs straight
// through a table, every other character (a four-byte sequence, a single byte that is a
// character, a placeholder) through `other`, which gets its UTF-16 and appends what it is to
// become.
void appendDecodedAsUtf8(QByteArrayView bytes, QByteArray& out,
                         void (*other)(QStringView text, QByteArray& out));

// Characters GBK cannot hold are written as their GB18030 sequence (GB18030 extends GBK
// without changing any GBK byte pair), so typed or pasted text is never turned into "?".
QByteArray encode(QStringView text);
void appendEncoded(QStringView text, QByteArray& out);
// These variants write each U+2028 as lineSeparatorBytes, the document's line ending. A null
// view writes it as the character.
void appendEncoded(QStringView text, QByteArray& out, QByteArrayView lineSeparatorBytes);

// Number of bytes encode() would produce, without building them; with lineSeparatorLength,
// a U+2028 counts that many bytes.
qsizetype encodedLength(QStringView text);
qsizetype encodedLength(QStringView text, int lineSeparatorLength);
// The same, adding the number of characters written as GB18030 four-byte sequences.
qsizetype encodedLength(QStringView text, int lineSeparatorLength, qsizetype& fourByteCharacters);

// The GBK form of every character of the Basic Multilingual Plane, for writers that go without
// a QString: its one or two bytes as they lie in memory in bits 0..15 and how many there are in
// bits 16..23; 0 for a character written as four GB18030 bytes (fourByteForm) and a surrogate.
const uint32_t* shortForms();
// The four GB18030 bytes, first byte highest, of a character without a short form: a character
// GBK lacks or one outside the Basic Multilingual Plane (U+FFFD's for a surrogate).
uint32_t fourByteForm(char32_t character);

// Byte length of the UTF-16 code unit sequence starting at text[index]; advances index past
// the whole character (two units for a surrogate pair).
int encodedLengthAt(QStringView text, qsizetype& index);

} // namespace gbk
