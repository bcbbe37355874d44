/*
 * Converts between GBK bytes and UTF-16 text, with GB18030 four-byte forms for characters GBK
 * lacks, so that decoded bytes can be encoded back unchanged. On first use iconv fills a set of
 * lookup tables, which decoding, encoding and length counting then share read-only. A byte that
 * starts no known sequence becomes a placeholder character, placeholderBase plus the byte, and
 * encoding turns it back into that byte. The length functions must choose the same cases as
 * appendEncoded, or byte counts drift from the bytes written.
 */
#include "app/gbk_codec.h"

#include <array>
#include <iconv.h>
#include <memory>
#include <mutex>

namespace gbk {
namespace {

constexpr int leadCount = 0xFE - 0x81 + 1;  // lead bytes 0x81..0xFE
constexpr int trailCount = 0xFE - 0x40 + 1; // trail bytes 0x40..0xFE
constexpr int gb18030BmpFourByteCount = 39420;

// GB18030 four-byte sequence b1 b2 b3 b4 as a linear index.
int fourByteIndex(uchar b1, uchar b2, uchar b3, uchar b4) {
    // Mixed radix: the second and fourth bytes have 10 values, the third has 126. 81 30 81 30
    // gives 0, and 90 30 81 30 gives 15 * 10 * 126 * 10 = 189000. The caller checks the byte
    // ranges first.
    return (((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
}

// A character the text widget would not keep as it is (paragraph and frame markers).
bool widgetCannotHold(char32_t ch) {
    return ch == 0x2028 || ch == 0x2029 || ch == 0xFDD0 || ch == 0xFDD1 || ch == 0xFFFC ||
           (ch >= 0xD800 && ch <= 0xDFFF);
}

// A decoding entry is filled only when the encoding tables lead from its character back to the
// same bytes. That is what makes decoding reversible, so a new entry has to be made on both sides.
struct Tables {
    // Decoding: single bytes (0 = not a character on its own) and GBK pairs (0 = invalid).
    std::array<char16_t, 256> singleByte{};
    std::array<bool, 256> singleByteValid{};
    // The slot is (lead - 0x81) * 191 + (trail - 0x40): B0 A1 lands at 47 * 191 + 97 = 9074. Trail
    // 0x7F has a slot too, which stays 0.
    std::vector<char16_t> pair = std::vector<char16_t>(leadCount * trailCount, 0);
    // GB18030 four-byte BMP index -> character (0 = does not round-trip).
    std::vector<char16_t> fourByte = std::vector<char16_t>(gb18030BmpFourByteCount, 0);
    // Encoding of every BMP code unit: up to four bytes, big-endian packed, and the length.
    std::vector<uint32_t> encodedBytes = std::vector<uint32_t>(0x10000, 0);
    // 0 marks a code unit that has no bytes of its own; setEncoding relies on it to see whether an
    // entry is still free.
    std::vector<uint8_t> encodedLength = std::vector<uint8_t>(0x10000, 0);
};

// Converts with the C library's converter; returns false when the input is not valid there.
bool convert(iconv_t cd, const char* in, size_t inLength, std::string& out) {
    // A call without buffers puts the descriptor back in its initial state, so a failed conversion
    // before this one leaves nothing behind.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.assign(inLength * 4 + 16, '\0');
    char* inPtr = const_cast<char*>(in);
    char* outPtr = out.data();
    size_t outLeft = out.size();
    size_t result = iconv(cd, &inPtr, &inLength, &outPtr, &outLeft);
    // iconv counts inLength down as it reads, so a remainder means that the input was not used up.
    if (result == size_t(-1) || inLength != 0)
        return false;
    out.resize(out.size() - outLeft);
    return true;
}

// The order of the passes decides which bytes a character gets, because the first entry stays:
// ASCII, other single bytes, GBK pairs, placeholders, then GB18030 for what is left. Were the
// placeholders entered after GB18030, they could already hold other bytes and no longer stand for
// their own.
std::unique_ptr<Tables> buildTables() {
    auto t = std::make_unique<Tables>();
    iconv_t toUtf16 = iconv_open("UTF-16LE", "CP936");
    iconv_t bmpToGb18030 = iconv_open("GB18030", "UTF-16LE");
    std::string out;

    auto setEncoding = [&](char16_t ch, uint32_t bytes, uint8_t length) {
        if (t->encodedLength[ch] == 0) {
            t->encodedBytes[ch] = bytes;
            t->encodedLength[ch] = length;
            return true;
        }
        return false; // a second byte sequence for the same character: keep the first
    };

    for (int b = 0; b < 0x80; ++b) {
        t->singleByte[b] = char16_t(b);
        t->singleByteValid[b] = true;
        setEncoding(char16_t(b), uint32_t(b), 1);
    }
    // With the lead bytes skipped, only 0x80 and 0xFF are tried here.
    for (int b = 0x80; b < 0x100; ++b) {
        const char in = char(b);
        if (b >= 0x81 && b <= 0xFE)
            continue; // lead bytes never stand alone
        if (convert(toUtf16, &in, 1, out) && out.size() == 2) {
            char16_t ch = char16_t(uchar(out[0]) | (uchar(out[1]) << 8));
            if (!widgetCannotHold(ch) && setEncoding(ch, uint32_t(b), 1)) {
                t->singleByte[b] = ch;
                t->singleByteValid[b] = true;
            }
        }
    }
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F)
                continue;
            const char in[2] = {char(lead), char(trail)};
            if (!convert(toUtf16, in, 2, out) || out.size() != 2)
                continue;
            char16_t ch = char16_t(uchar(out[0]) | (uchar(out[1]) << 8));
            // A character in the placeholder range would be written back as a single byte instead
            // of this pair. The pair therefore stays 0, and decode takes its bytes one at a time.
            if (widgetCannotHold(ch) || (ch >= placeholderBase + 0x80 && ch <= placeholderBase + 0xFF))
                continue;
            if (setEncoding(ch, uint32_t((lead << 8) | trail), 2))
                t->pair[(lead - 0x81) * trailCount + (trail - 0x40)] = ch;
        }
    }
    // Placeholders stand for their byte.
    for (int b = 0x80; b < 0x100; ++b)
        setEncoding(char16_t(placeholderBase + b), uint32_t(b), 1);

    // Everything else in the BMP goes out as GB18030; remember which four-byte sequences
    // decode back to the same character.
    for (uint32_t code = 0; code < 0x10000; ++code) {
        char16_t ch = char16_t(code);
        if (t->encodedLength[ch] != 0 || (code >= 0xD800 && code <= 0xDFFF))
            continue;
        // Low byte first, as the descriptor was opened for UTF-16LE.
        const char in[2] = {char(code & 0xFF), char(code >> 8)};
        if (!convert(bmpToGb18030, in, 2, out) || (out.size() != 2 && out.size() != 4)) {
            continue;
        }
        uint32_t packed = 0;
        for (char c : out)
            packed = (packed << 8) | uchar(c);
        if (out.size() == 2) {
            // GB18030 gives this character a pair that GBK does not decode to it: writing it
            // would read back as something else, so use the pair only if GBK leaves it invalid.
            uchar lead = uchar(out[0]), trail = uchar(out[1]);
            bool pairFree = lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE &&
                            trail != 0x7F &&
                            t->pair[(lead - 0x81) * trailCount + (trail - 0x40)] == 0;
            if (pairFree && !widgetCannotHold(ch)) {
                t->pair[(lead - 0x81) * trailCount + (trail - 0x40)] = ch;
                setEncoding(ch, packed, 2);
            }
            continue;
        }
        // The encoding is kept even for a character the widget cannot hold, but its sequence is
        // then left out of fourByte, so decode keeps those four bytes apart.
        setEncoding(ch, packed, 4);
        int index = fourByteIndex(uchar(out[0]), uchar(out[1]), uchar(out[2]), uchar(out[3]));
        if (index >= 0 && index < gb18030BmpFourByteCount && !widgetCannotHold(ch) &&
            !(ch >= placeholderBase + 0x80 && ch <= placeholderBase + 0xFF))
            t->fourByte[index] = ch;
    }
    iconv_close(toUtf16);
    iconv_close(bmpToGb18030);
    return t;
}

const Tables& tables() {
    // A local static is initialised once even when several threads arrive together; the others
    // wait until the tables are complete.
    static const std::unique_ptr<Tables> instance = buildTables();
    return *instance;
}

inline void appendPlaceholder(QChar*& out, uchar byte) {
    *out++ = QChar(char16_t(placeholderBase + byte));
}

// GB18030 four-byte form of a supplementary-plane character.
uint32_t supplementaryToFourBytes(char32_t cp) {
    // Undoes fourByteIndex from the last byte to the first. U+1F600 gives 189000 + 62976 = 251976,
    // whose digits 19, 9, 123 and 6 become 94 39 FC 36.
    uint32_t linear = 189000 + (cp - 0x10000);
    uint32_t b4 = 0x30 + linear % 10;
    linear /= 10;
    uint32_t b3 = 0x81 + linear % 126;
    linear /= 126;
    uint32_t b2 = 0x30 + linear % 10;
    uint32_t b1 = 0x81 + linear / 10;
    return (b1 << 24) | (b2 << 16) | (b3 << 8) | b4;
}

} // namespace

QString decode(QByteArrayView bytes) {
    const Tables& t = tables();
    // One unit per byte is enough room: a pair yields one unit, and a four-byte sequence at most
    // two.
    QString result(bytes.size(), Qt::Uninitialized);
    QChar* out = result.data();
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        uchar b = *p;
        if (b < 0x80) {
            *out++ = QChar(char16_t(b));
            ++p;
            continue;
        }
        if (b >= 0x81 && b <= 0xFE && end - p >= 2) {
            uchar trail = p[1];
            if (trail >= 0x40 && trail <= 0xFE) {
                char16_t ch = t.pair[(b - 0x81) * trailCount + (trail - 0x40)];
                if (ch != 0) {
                    *out++ = QChar(ch);
                    p += 2;
                    continue;
                }
            } else if (trail >= 0x30 && trail <= 0x39 && end - p >= 4 && p[2] >= 0x81 &&
                       p[2] <= 0xFE && p[3] >= 0x30 && p[3] <= 0x39) {
                int index = fourByteIndex(b, trail, p[2], p[3]);
                if (index < gb18030BmpFourByteCount) {
                    char16_t ch = t.fourByte[index];
                    if (ch != 0) {
                        *out++ = QChar(ch);
                        p += 4;
                        continue;
                    }
                } else if (index >= 189000 && index < 189000 + 0x100000) {
                    // Index 189000 is U+10000, and the 0x100000 indices from there reach U+10FFFF.
                    // Indices between the BMP range and 189000 fall through to the single-byte
                    // case below.
                    char32_t cp = char32_t(0x10000 + index - 189000);
                    *out++ = QChar::highSurrogate(cp);
                    *out++ = QChar::lowSurrogate(cp);
                    p += 4;
                    continue;
                }
            }
        }
        // Reached when no longer sequence matched. Only this one byte is consumed, so the next is
        // tried as a start of its own; a lead byte at the very end of the input becomes a
        // placeholder.
        if (t.singleByteValid[b])
            *out++ = QChar(t.singleByte[b]);
        else
            appendPlaceholder(out, b);
        ++p;
    }
    result.truncate(out - result.constData());
    return result;
}

// Moves index past the character it measures, two units for a surrogate pair, so a caller can step
// through a text with it. The index must be inside the text on entry.
int encodedLengthAt(QStringView text, qsizetype& index) {
    const Tables& t = tables();
    char16_t ch = text[index].unicode();
    ++index;
    if (QChar::isHighSurrogate(ch) && index < text.size() &&
        QChar::isLowSurrogate(text[index].unicode())) {
        ++index;
        return 4;
    }
    uint8_t length = t.encodedLength[ch];
    return length != 0 ? length : 4; // a lone surrogate goes out as U+FFFD in GB18030
}

qsizetype encodedLength(QStringView text) {
    const Tables& t = tables();
    qsizetype total = 0;
    const qsizetype size = text.size();
    const char16_t* data = text.utf16();
    for (qsizetype i = 0; i < size; ++i) {
        char16_t ch = data[i];
        if (ch < 0x80) {
            ++total;
        } else if (QChar::isHighSurrogate(ch) && i + 1 < size &&
                   QChar::isLowSurrogate(data[i + 1])) {
            total += 4;
            ++i;
        } else {
            uint8_t length = t.encodedLength[ch];
            total += length != 0 ? length : 4;
        }
    }
    return total;
}

void appendEncoded(QStringView text, QByteArray& out) {
    const Tables& t = tables();
    const qsizetype size = text.size();
    const char16_t* data = text.utf16();
    qsizetype start = out.size();
    out.resize(start + size * 2 + 8);
    char* dst = out.data() + start;
    char* dstEnd = out.data() + out.size();
    for (qsizetype i = 0; i < size; ++i) {
        // A character takes up to four bytes, so that much room is ensured before each one.
        // Resizing may move the buffer, hence both pointers are set again from the offset.
        if (dstEnd - dst < 4) {
            qsizetype used = dst - out.data();
            out.resize(out.size() + (size - i) * 2 + 8);
            dst = out.data() + used;
            dstEnd = out.data() + out.size();
        }
        char16_t ch = data[i];
        if (ch < 0x80) {
            *dst++ = char(ch);
            continue;
        }
        uint32_t bytes;
        int length;
        if (QChar::isHighSurrogate(ch) && i + 1 < size && QChar::isLowSurrogate(data[i + 1])) {
            bytes = supplementaryToFourBytes(QChar::surrogateToUcs4(ch, data[i + 1]));
            length = 4;
            ++i;
        } else if (t.encodedLength[ch] != 0) {
            bytes = t.encodedBytes[ch];
            length = t.encodedLength[ch];
        } else {
            // Lone surrogates and characters without an entry share the bytes of U+FFFD.
            bytes = t.encodedBytes[0xFFFD];
            length = t.encodedLength[0xFFFD];
        }
        // Unpacks from the highest byte down: 0xB0A1 with length 2 is shifted by 8, then by 0, and
        // goes out as B0 A1.
        for (int shift = (length - 1) * 8; shift >= 0; shift -= 8)
            *dst++ = char((bytes >> shift) & 0xFF);
    }
    out.resize(dst - out.data());
}

QByteArray encode(QStringView text) {
    QByteArray out;
    appendEncoded(text, out);
    return out;
}

} // namespace gbk
