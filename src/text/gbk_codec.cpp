#include "text/gbk_codec.h"

#include <array>
#include <bit>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <string>

namespace gbk {
namespace {

constexpr int gb18030BmpFourByteCount = 39420;

// GB18030 four-byte sequence b1 b2 b3 b4 as a linear index.
int fourByteIndex(uchar b1, uchar b2, uchar b3, uchar b4) {
    return (((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 + (b4 - 0x30);
}

// A character the text widget would not keep as it is (paragraph and frame markers, the line
// separator the editor uses between lines of one block).
bool widgetCannotHold(char32_t ch) {
    return ch == lineSeparator || ch == 0x2029 || ch == 0xFDD0 || ch == 0xFDD1 || ch == 0xFFFC ||
           (ch >= 0xD800 && ch <= 0xDFFF);
}

bool isPlaceholderCode(char32_t ch) {
    return ch >= placeholderBase + 0x80 && ch <= placeholderBase + 0xFF;
}

struct Tables {
    // Decoding. A byte pair, indexed by (lead << 8) | trail: its character, 0 when the pair is
    // not one (every pair whose lead is below 0x80 is 0, so the lookup needs no range test).
    std::vector<char16_t> pair = std::vector<char16_t>(0x10000, 0);
    // Single bytes 0x80..0xFF that are characters on their own (0 = not one).
    std::array<char16_t, 256> singleByte{};
    // GB18030 four-byte BMP index -> character (0 = does not round-trip).
    std::vector<char16_t> fourByte = std::vector<char16_t>(gb18030BmpFourByteCount, 0);
    // Encoding of every BMP code unit: the bytes, big-endian packed, and how many there are
    // (0 for surrogates, which are encoded by pairs).
    std::vector<uint32_t> encodedBytes = std::vector<uint32_t>(0x10000, 0);
    std::vector<uint8_t> encodedLength = std::vector<uint8_t>(0x10000, 0);
    // The same for the one- and two-byte encodings, as they lie in memory, with the length in
    // bits 16..23; 0 for every character that needs the slow path (four bytes, surrogates).
    std::vector<uint32_t> shortForm = std::vector<uint32_t>(0x10000, 0);
};

// Converts with the C library's converter; returns false when the input is not valid there.
bool convert(iconv_t cd, const char* in, size_t inLength, std::string& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.assign(inLength * 4 + 16, '\0');
    char* inPtr = const_cast<char*>(in);
    char* outPtr = out.data();
    size_t outLeft = out.size();
    size_t result = iconv(cd, &inPtr, &inLength, &outPtr, &outLeft);
    if (result == size_t(-1) || inLength != 0)
        return false;
    out.resize(out.size() - outLeft);
    return true;
}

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

    for (int b = 0; b < 0x80; ++b)
        setEncoding(char16_t(b), uint32_t(b), 1);
    for (int b = 0x80; b < 0x100; ++b) {
        const char in = char(b);
        if (isLeadByte(uchar(b)))
            continue; // lead bytes never stand alone
        if (convert(toUtf16, &in, 1, out) && out.size() == 2) {
            char16_t ch = char16_t(uchar(out[0]) | (uchar(out[1]) << 8));
            if (!widgetCannotHold(ch) && setEncoding(ch, uint32_t(b), 1))
                t->singleByte[b] = ch;
        }
    }
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (!isTrailByte(uchar(trail)))
                continue;
            const char in[2] = {char(lead), char(trail)};
            if (!convert(toUtf16, in, 2, out) || out.size() != 2)
                continue;
            char16_t ch = char16_t(uchar(out[0]) | (uchar(out[1]) << 8));
            if (widgetCannotHold(ch) || isPlaceholderCode(ch))
                continue;
            if (setEncoding(ch, uint32_t((lead << 8) | trail), 2))
                t->pair[(lead << 8) | trail] = ch;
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
        const char in[2] = {char(code & 0xFF), char(code >> 8)};
        if (!convert(bmpToGb18030, in, 2, out) || (out.size() != 2 && out.size() != 4))
            continue;
        uint32_t packed = 0;
        for (char c : out)
            packed = (packed << 8) | uchar(c);
        if (out.size() == 2) {
            // GB18030 gives this character a pair that GBK does not decode to it: writing it
            // would read back as something else, so use the pair only if GBK leaves it invalid.
            uchar lead = uchar(out[0]), trail = uchar(out[1]);
            bool pairFree =
                isLeadByte(lead) && isTrailByte(trail) && t->pair[(lead << 8) | trail] == 0;
            if (pairFree && !widgetCannotHold(ch)) {
                t->pair[(lead << 8) | trail] = ch;
                setEncoding(ch, packed, 2);
            }
            continue;
        }
        setEncoding(ch, packed, 4);
        int index = fourByteIndex(uchar(out[0]), uchar(out[1]), uchar(out[2]), uchar(out[3]));
        if (index >= 0 && index < gb18030BmpFourByteCount && !widgetCannotHold(ch) &&
            !isPlaceholderCode(ch))
            t->fourByte[index] = ch;
    }
    iconv_close(toUtf16);
    iconv_close(bmpToGb18030);

    // GB18030-2005 gave these private-use characters pairs that later versions give to the
    // characters they stood for, and the C library may then have no form for them at all.
    // Each keeps one that decodes back to it: the four bytes that GB18030-2022 gives it (the
    // old form of the character it stood for), or, for those that stood for supplementary
    // ideographs (written as four bytes of their own), the old pair. A form that the library
    // does give something is left to it.
    struct KeptForm {
        char16_t ch;
        uint32_t bytes;
        uint8_t length;
    };
    static constexpr KeptForm keptForms[] = {
        {0xE78D, 0x84318236, 4}, {0xE78E, 0x84318238, 4}, {0xE78F, 0x84318237, 4},
        {0xE790, 0x84318239, 4}, {0xE791, 0x84318330, 4}, {0xE792, 0x84318331, 4},
        {0xE793, 0x84318332, 4}, {0xE794, 0x84318333, 4}, {0xE795, 0x84318334, 4},
        {0xE796, 0x84318335, 4}, {0xE81E, 0x82359037, 4}, {0xE826, 0x82359038, 4},
        {0xE82B, 0x82359039, 4}, {0xE82C, 0x82359130, 4}, {0xE832, 0x82359131, 4},
        {0xE843, 0x82359132, 4}, {0xE854, 0x82359133, 4}, {0xE864, 0x82359134, 4},
        {0xE816, 0xFE51, 2},     {0xE817, 0xFE52, 2},     {0xE818, 0xFE53, 2},
        {0xE831, 0xFE6C, 2},     {0xE83B, 0xFE76, 2},     {0xE855, 0xFE91, 2},
    };
    for (const KeptForm& form : keptForms) {
        if (t->encodedLength[form.ch] != 0)
            continue;
        char16_t* decodesTo;
        if (form.length == 2) {
            decodesTo = &t->pair[form.bytes];
        } else {
            decodesTo = &t->fourByte[fourByteIndex(uchar(form.bytes >> 24), uchar(form.bytes >> 16),
                                                   uchar(form.bytes >> 8), uchar(form.bytes))];
        }
        if (*decodesTo == 0) {
            *decodesTo = form.ch;
            setEncoding(form.ch, form.bytes, form.length);
        }
    }

    for (uint32_t code = 0; code < 0x10000; ++code) {
        const uint8_t length = t->encodedLength[code];
        const uint32_t bytes = t->encodedBytes[code];
        if (length == 1)
            t->shortForm[code] = bytes | (1u << 16);
        else if (length == 2)
            t->shortForm[code] = (bytes >> 8) | ((bytes & 0xFF) << 8) | (2u << 16);
    }
    return t;
}

const Tables& tables() {
    static const std::unique_ptr<Tables> instance = buildTables();
    return *instance;
}

// GB18030 four-byte form of a supplementary-plane character.
uint32_t supplementaryToFourBytes(char32_t cp) {
    uint32_t linear = 189000 + (cp - 0x10000);
    uint32_t b4 = 0x30 + linear % 10;
    linear /= 10;
    uint32_t b3 = 0x81 + linear % 126;
    linear /= 126;
    uint32_t b2 = 0x30 + linear % 10;
    uint32_t b1 = 0x81 + linear / 10;
    return (b1 << 24) | (b2 << 16) | (b3 << 8) | b4;
}

// Decodes what the pair table does not cover at p: a GB18030 four-byte sequence, a single byte
// that is a character, or a placeholder for one byte. Returns the bytes consumed.
int decodeSlow(const Tables& t, const uchar* p, const uchar* end, QChar*& out) {
    const uchar b = *p;
    if (end - p >= 4 && isFourByteSequence(p)) {
        int index = fourByteIndex(b, p[1], p[2], p[3]);
        if (index < gb18030BmpFourByteCount) {
            if (char16_t ch = t.fourByte[index]) {
                *out++ = QChar(ch);
                return 4;
            }
        } else if (index >= 189000 && index < 189000 + 0x100000) {
            char32_t cp = char32_t(0x10000 + index - 189000);
            *out++ = QChar::highSurrogate(cp);
            *out++ = QChar::lowSurrogate(cp);
            return 4;
        }
    }
    if (b < 0x80)
        *out++ = QChar(char16_t(b));
    else if (t.singleByte[b])
        *out++ = QChar(t.singleByte[b]);
    else
        *out++ = QChar(char16_t(placeholderBase + b));
    return 1;
}

// Encodes the character at data[i] the slow way; returns how many code units it took.
int encodeSlow(const Tables& t, const char16_t* data, qsizetype i, qsizetype size,
               QByteArrayView lineBreak, char*& dst) {
    char16_t ch = data[i];
    if (ch == lineSeparator && lineBreak.data()) {
        std::memcpy(dst, lineBreak.data(), size_t(lineBreak.size()));
        dst += lineBreak.size();
        return 1;
    }
    uint32_t bytes;
    int length;
    int used = 1;
    if (QChar::isHighSurrogate(ch) && i + 1 < size && QChar::isLowSurrogate(data[i + 1])) {
        bytes = supplementaryToFourBytes(QChar::surrogateToUcs4(ch, data[i + 1]));
        length = 4;
        used = 2;
    } else if (t.encodedLength[ch] != 0) {
        bytes = t.encodedBytes[ch];
        length = t.encodedLength[ch];
    } else {
        bytes = t.encodedBytes[0xFFFD]; // a lone surrogate
        length = t.encodedLength[0xFFFD];
    }
    for (int shift = (length - 1) * 8; shift >= 0; shift -= 8)
        *dst++ = char((bytes >> shift) & 0xFF);
    return used;
}

} // namespace

QString decode(QByteArrayView bytes) {
    QString result(bytes.size(), Qt::Uninitialized);
    QChar* out = result.data();
    appendDecoded(bytes, out);
    result.truncate(out - result.constData());
    return result;
}

void appendDecoded(QByteArrayView bytes, QChar*& out) {
    qsizetype fourByteSequences = 0;
    appendDecoded(bytes, out, fourByteSequences);
}

void appendDecoded(QByteArrayView bytes, QChar*& out, qsizetype& fourByteSequences) {
    const Tables& t = tables();
    const char16_t* pair = t.pair.data();
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const auto* end = p + bytes.size();
    QChar* o = out; // a local pointer: stores through `out` would be reloaded each time
    while (end - p > 8) {
        // Runs of ASCII go eight bytes at a time.
        uint64_t word;
        std::memcpy(&word, p, 8);
        if ((word & 0x8080808080808080ull) == 0) {
            for (int k = 0; k < 8; ++k)
                o[k] = QChar(char16_t(p[k]));
            o += 8;
            p += 8;
            continue;
        }
        // Then character by character up to the next chance of such a run, without a branch
        // between ASCII and pairs, whose mix in Chinese text is unpredictable.
        const auto* stop = p + 8;
        while (p < stop) {
            const uchar b = p[0];
            const bool ascii = b < 0x80;
            const char16_t ch = pair[ascii ? 0 : (b << 8) | p[1]];
            if (!ascii && ch == 0) {
                const int used = decodeSlow(t, p, end, o);
                fourByteSequences += used == 4;
                p += used;
                continue;
            }
            *o++ = QChar(ascii ? char16_t(b) : ch);
            p += ascii ? 1 : 2;
        }
    }
    while (p < end) {
        const uchar b = p[0];
        if (b >= 0x81 && end - p >= 2) {
            if (char16_t ch = pair[(b << 8) | p[1]]) {
                *o++ = QChar(ch);
                p += 2;
                continue;
            }
        }
        const int used = decodeSlow(t, p, end, o);
        fourByteSequences += used == 4;
        p += used;
    }
    out = o;
}

void appendDecodedAsUtf8(QByteArrayView bytes, QByteArray& out,
                         void (*other)(QStringView text, QByteArray& out)) {
    const Tables& t = tables();
    const char16_t* pair = t.pair.data();
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const auto* end = p + bytes.size();
    // Room for three bytes a byte (a single byte such as 0x80 becomes U+20AC) and the eight
    // that an ASCII run writes at once; `other` appends on its own.
    qsizetype used = out.size();
    auto room = [&] {
        out.resize(used + 3 * (end - p) + 8);
        return out.data() + used;
    };
    char* o = room();
    while (p < end) {
        if (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            const uint64_t high = word & 0x8080808080808080ull;
            const int run = high == 0 ? 8 : std::countr_zero(high) >> 3;
            std::memcpy(o, &word, 8);
            o += run;
            p += run;
            if (run != 0)
                continue;
        } else if (*p < 0x80) {
            *o++ = char(*p++);
            continue;
        }
        // A pair's character is never a surrogate, a placeholder or the line separator.
        const char16_t ch = end - p >= 2 ? pair[(p[0] << 8) | p[1]] : 0;
        if (ch >= 0x800) {
            o[0] = char(0xE0 | (ch >> 12));
            o[1] = char(0x80 | ((ch >> 6) & 0x3F));
            o[2] = char(0x80 | (ch & 0x3F));
            o += 3;
            p += 2;
            continue;
        }
        if (ch != 0) {
            o[0] = char(0xC0 | (ch >> 6));
            o[1] = char(0x80 | (ch & 0x3F));
            o += 2;
            p += 2;
            continue;
        }
        QChar decoded[2];
        QChar* decodedEnd = decoded;
        p += decodeSlow(t, p, end, decodedEnd);
        out.resize(o - out.constData());
        other(QStringView(decoded, decodedEnd - decoded), out);
        used = out.size();
        o = room();
    }
    out.resize(o - out.constData());
}

const uint32_t* shortForms() {
    return tables().shortForm.data();
}

uint32_t fourByteForm(char32_t character) {
    if (character >= 0x10000)
        return supplementaryToFourBytes(character);
    // As encodeSlow() writes them: a character without bytes of its own (a lone surrogate) as
    // U+FFFD.
    const Tables& t = tables();
    const char16_t ch = t.encodedLength[character] != 0 ? char16_t(character) : char16_t(0xFFFD);
    Q_ASSERT(t.encodedLength[ch] == 4);
    return t.encodedBytes[ch];
}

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
    return encodedLength(text, 4);
}

qsizetype encodedLength(QStringView text, int lineSeparatorLength) {
    qsizetype fourByteCharacters = 0;
    return encodedLength(text, lineSeparatorLength, fourByteCharacters);
}

qsizetype encodedLength(QStringView text, int lineSeparatorLength, qsizetype& fourByteCharacters) {
    const Tables& t = tables();
    const uint32_t* shortForm = t.shortForm.data();
    qsizetype total = 0;
    const qsizetype size = text.size();
    const char16_t* data = text.utf16();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t ch = data[i];
        const uint32_t length = shortForm[ch] >> 16;
        if (length != 0) {
            total += length;
        } else if (ch == lineSeparator) {
            total += lineSeparatorLength;
        } else {
            // Four bytes: a character outside GBK, a surrogate pair, or a lone surrogate.
            total += 4;
            ++fourByteCharacters;
            if (QChar::isHighSurrogate(ch) && i + 1 < size && QChar::isLowSurrogate(data[i + 1]))
                ++i;
        }
    }
    return total;
}

void appendEncoded(QStringView text, QByteArray& out) {
    appendEncoded(text, out, {});
}

void appendEncoded(QStringView text, QByteArray& out, QByteArrayView lineSeparatorBytes) {
    const Tables& t = tables();
    const uint32_t* shortForm = t.shortForm.data();
    const qsizetype size = text.size();
    const char16_t* data = text.utf16();
    const qsizetype start = out.size();
    const qsizetype slack = 8 + std::max<qsizetype>(0, lineSeparatorBytes.size());
    // Room for the worst case, two bytes a unit, unless the caller reserved less: the loop
    // checks its room as it goes, and growing a reserved buffer would copy all of it.
    out.resize(std::max(std::min(start + size * 2 + slack, out.capacity()), start + slack + 2));
    char* dst = out.data() + start;
    char* dstEnd = out.data() + out.size();
    qsizetype i = 0;
    while (i < size) {
        // Every unit of the loop below writes two bytes (and keeps one or both); the slow
        // path writes at most `slack` bytes.
        const qsizetype room = (dstEnd - dst - slack) / 2;
        if (room <= 0) {
            const qsizetype used = dst - out.data();
            out.resize(out.size() + (size - i) * 2 + slack);
            dst = out.data() + used;
            dstEnd = out.data() + out.size();
            continue;
        }
        const qsizetype stop = std::min(size, i + room);
        while (i < stop) {
            const char16_t ch = data[i];
            const uint32_t form = shortForm[ch];
            if (form == 0) {
                i += encodeSlow(t, data, i, size, lineSeparatorBytes, dst);
                break; // it may have written more than two bytes: check the room again
            }
            dst[0] = char(form);
            dst[1] = char(form >> 8);
            dst += form >> 16;
            ++i;
        }
    }
    out.resize(dst - out.data());
}

QByteArray encode(QStringView text) {
    QByteArray out;
    appendEncoded(text, out);
    return out;
}

} // namespace gbk
