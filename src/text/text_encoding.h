#pragma once

#include "text/charset_guess.h"
#include "text/line_ending.h"
#include "text/utf8_counts.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// The encoding of a document's file. Whatever it is, the document in memory counts GBK bytes
// (positions, lengths, search, the status bar): only reading and writing the file differ.
enum class TextEncoding {
    Gbk, // also every file that is not clearly one of the others
    Utf8,
    Utf8Bom,
    Utf16Le, // always with its byte-order mark
    Utf16Be,
    // Legacy CJK encodings, read only when every byte comes back (see legacy_codec.h).
    Big5,
    Big5Hkscs,
    ShiftJis,
    EucJp,
    EucKr,
};

namespace textencoding {

inline constexpr TextEncoding all[] = {
    TextEncoding::Gbk,     TextEncoding::Utf8,      TextEncoding::Utf8Bom,
    TextEncoding::Utf16Le, TextEncoding::Utf16Be,   TextEncoding::Big5,
    TextEncoding::Big5Hkscs, TextEncoding::ShiftJis, TextEncoding::EucJp,
    TextEncoding::EucKr};

// "GBK", "UTF-8", "UTF-8 BOM", "UTF-16LE", "UTF-16BE", "Big5", "Big5-HKSCS", "Shift_JIS",
// "EUC-JP", "EUC-KR".
QString name(TextEncoding encoding);
QByteArrayView byteOrderMark(TextEncoding encoding);
// UTF-8 and UTF-16, with or without a mark.
bool isUnicode(TextEncoding encoding);
// Big5, Shift_JIS and the others that go through the C library's converters.
bool isLegacy(TextEncoding encoding);
// The converter's name of a legacy encoding; null for the others.
const char* legacyCharset(TextEncoding encoding);
// The legacy encoding a detector named (charsetguess), GBK for GBK.
TextEncoding fromLegacy(charsetguess::Legacy legacy);

// The first character of the text that the encoding cannot write, if any: only the legacy
// encodings lack characters (GBK writes the others as GB18030 sequences). Line separators
// and placeholders of undecodable bytes are written as the bytes they stand for.
std::optional<char32_t> firstUnencodable(QStringView text, TextEncoding encoding);

using ::Utf8Counts;

// Checks UTF-8 that arrives in pieces. Strict: no overlong forms, no surrogates, nothing above
// U+10FFFF, and no character the editor could not give back as it was read (the line and
// paragraph separators, the frame and object markers, and the private-use block that stands
// for undecodable GBK bytes); with such a character the file reads as GBK, byte for byte.
class Utf8Validator {
public:
    // False from the first bad byte on.
    bool feed(QByteArrayView bytes);
    // False also when the last sequence is incomplete.
    bool finish() const { return m_valid && m_tail.isEmpty(); }
    bool valid() const { return m_valid; }
    const Utf8Counts& counts() const { return m_counts; }
    bool sawNonAscii() const { return m_counts.twoByte + m_counts.longer > 0 || !m_tail.isEmpty(); }

private:
    Utf8Counts m_counts;
    QByteArray m_tail; // the start of a sequence cut by the end of a piece
    bool m_valid = true;
};

// Whether valid UTF-8 with these counts, of which `sample` is a part, is UTF-8 rather than
// GBK: a short GBK text can be valid UTF-8 by chance (a hanzi with a lead byte C2..DF and a
// trail byte 80..BF is a two-byte sequence), a three-byte sequence hardly ever is; with only
// two-byte sequences, charsetguess::twoByteUtf8IsGbk() decides.
bool clearlyUtf8(const Utf8Counts& counts, const charsetguess::Sample& sample);

// The encoding of the user's locale for new documents and files of nothing but ASCII: UTF-8
// when its character set is UTF-8, GBK otherwise (GBK, GB2312, GB18030, and the C and POSIX
// locales). Read from the environment (LC_ALL, LC_CTYPE, LANG), since Qt moves the process
// itself from the C locale to C.UTF-8.
TextEncoding systemEncoding();

// Turns UTF-16 that arrives in pieces into UTF-8, which the reader then turns into GBK. False from
// a lone surrogate or a character the editor could not keep on (see Utf8Validator).
class Utf16ToUtf8 {
public:
    explicit Utf16ToUtf8(bool bigEndian) : m_bigEndian(bigEndian) {}
    bool convert(QByteArrayView bytes, QByteArray& utf8);
    bool finish() const { return m_valid && m_tail.isEmpty(); }

private:
    bool m_bigEndian;
    bool m_valid = true;
    QByteArray m_tail; // an odd byte, or a high surrogate waiting for its partner
};

// The encoding of a whole file, by these rules in order:
//  1. EF BB BF followed by strict UTF-8: UTF-8 with mark;
//  2. FF FE or FE FF, an even length and no lone surrogate: UTF-16LE or UTF-16BE;
//  3. strict UTF-8 with a character that is not ASCII, when clearlyUtf8: UTF-8;
//  4. nothing but ASCII, or nothing at all: systemEncoding();
//  5. a legacy encoding a detector names (charsetguess::detectLegacy), when the whole file
//     reads and comes back in it (for Big5, then Big5-HKSCS);
//  6. anything else: GBK.
TextEncoding detect(QByteArrayView bytes);
// The legacy encoding to try when a file a detector named does not read in it (Big5-HKSCS
// after Big5), GBK when there is none.
TextEncoding nextLegacyCandidate(TextEncoding failed);

// Decodes a whole file in the given encoding; nothing when it does not decode losslessly.
std::optional<QString> decode(QByteArrayView bytes, TextEncoding encoding);

// The bytes of text in the encoding, a U+2028 written as lineBreak (the document's usual line
// ending). Outside GBK, placeholders of undecodable GBK bytes are written as those bytes.
void appendEncoded(QStringView text, TextEncoding encoding, LineEnding lineBreak, QByteArray& out);
void appendLineEnding(LineEnding ending, TextEncoding encoding, QByteArray& out);

// Turns UTF-8 straight into the GBK bytes that gbk::encode() gives its text, checking it as
// Utf8Validator does: the characters that start before `limit`, reading on behind it as far as
// the last of them needs. `out` has room for two bytes per byte of utf8 and 16 more, and moves
// behind the last byte written; the sequences are added to counts, the characters written as
// four GB18030 bytes to fourByteCharacters. `used` is where it stopped: at or behind limit, at a
// sequence that the end of utf8 cuts, or at the first bad one (valid false).
struct Utf8ToGbk {
    qsizetype used = 0;
    bool valid = true;
};
Utf8ToGbk utf8ToGbk(QByteArrayView utf8, qsizetype limit, char*& out, Utf8Counts& counts,
                    qsizetype& fourByteCharacters);

// Whether the text holds a placeholder of an undecodable GBK byte.
bool holdsPlaceholders(QStringView text);

} // namespace textencoding
