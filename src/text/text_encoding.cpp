#include "text/text_encoding.h"

#include "text/gbk_codec.h"
#include "text/legacy_codec.h"

#include <QStringDecoder>
#include <QtEndian>

#include <bit>
#include <cstring>
#include <vector>

#ifdef Q_OS_UNIX
#include <clocale>
#include <langinfo.h>
#include <locale.h>
#endif

namespace textencoding {
namespace {

constexpr char utf8Mark[] = "\xEF\xBB\xBF";
constexpr char utf16LeMark[] = "\xFF\xFE";
constexpr char utf16BeMark[] = "\xFE\xFF";

// Characters that QPlainTextEdit turns into something else (paragraph and frame markers, the
// line separator the editor joins lines with), and the private-use block whose characters
// stand for undecodable GBK bytes: a file holding one could not be written back as it was.
bool unkeepable(char32_t cp) {
    return cp == 0x2028 || cp == 0x2029 || cp == 0xFDD0 || cp == 0xFDD1 || cp == 0xFFFC ||
           (cp >= gbk::placeholderBase + 0x80 && cp <= gbk::placeholderBase + 0xFF);
}

enum class Scan { Done, Incomplete, Invalid };

// What a scan writes besides checking: nothing, or GBK bytes. Characters GBK cannot hold (four
// GB18030 bytes each) are counted in fourByte.
enum class Target { None, Gbk };
struct DecodeSink {
    char* gbkOut = nullptr;
    qsizetype fourByte = 0;
};

// Scans whole UTF-8 sequences that start from p on up to limit, strictly: no overlong forms,
// no surrogates, nothing above U+10FFFF, no character unkeepable() refuses; the bytes up to end
// (at or behind limit) may be read to finish the last one. p stops at limit or behind it, at the
// start of a sequence that end cuts, or at the first bad byte. With a target, every character
// is written into the sink as well, into a buffer with room for two bytes per byte and 16 more.
template <Target To>
Scan scanUtf8(const uchar*& pointer, const uchar* limit, const uchar* end, Utf8Counts& counts,
              DecodeSink* sink) {
    constexpr bool Decode = To != Target::None;
    const uchar* p = pointer;
    const uint32_t* forms = Decode ? gbk::shortForms() : nullptr;
    char* g = Decode ? sink->gbkOut : nullptr;
    qsizetype fourByte = 0, twoByteCount = 0, longerCount = 0;
    // Writes a character that is not ASCII.
    auto put = [&](char32_t cp) {
        if constexpr (Decode) {
            const uint32_t form = cp < 0x10000 ? forms[cp] : 0;
            if (form != 0) {
                g[0] = char(form);
                g[1] = char(form >> 8);
                g += form >> 16;
                return;
            }
            const uint32_t bytes = qToBigEndian(gbk::fourByteForm(cp));
            std::memcpy(g, &bytes, 4);
            g += 4;
            ++fourByte;
        }
    };
    Scan result = Scan::Done;
    while (p < limit) {
        if (limit - p >= 8) {
            // ASCII goes up to eight bytes at a time: the run up to the first byte that is not.
            uint64_t word;
            std::memcpy(&word, p, 8);
            const uint64_t high = word & 0x8080808080808080ull;
            const int run = high == 0 ? 8 : std::countr_zero(high) >> 3;
            if constexpr (Decode) {
                std::memcpy(g, &word, 8);
                g += run;
            }
            p += run;
            if (run != 0)
                continue;
        } else if (*p < 0x80) {
            if constexpr (Decode)
                *g++ = char(*p);
            ++p;
            continue;
        }
        const uchar b = *p;
        const qsizetype available = end - p;
        if ((b & 0xF0) == 0xE0 && available >= 3) {
            // Chinese text is mostly three-byte sequences, each checked all at once, and a run
            // of them goes on without looking for ASCII.
            bool bad = false;
            do {
                const uchar lead = p[0], c1 = p[1], c2 = p[2];
                const char32_t cp =
                    char32_t(((lead & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F));
                if (((c1 & 0xC0) | ((c2 & 0xC0) >> 2)) != 0xA0 || cp < 0x800 ||
                    (cp >= 0xD800 && cp <= 0xDFFF) ||
                    ((lead == 0xE2 || lead == 0xEF) && unkeepable(cp))) {
                    bad = true;
                    break;
                }
                if constexpr (Decode)
                    put(cp);
                ++longerCount;
                p += 3;
            } while (p < limit && end - p >= 3 && (*p & 0xF0) == 0xE0);
            if (bad) {
                result = Scan::Invalid;
                break;
            }
            continue;
        }
        // The ranges of the second byte exclude overlong forms, surrogates and code points
        // above U+10FFFF.
        int length;
        uchar low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            result = Scan::Invalid;
            break;
        }
        if (available >= 2 && (p[1] < low || p[1] > high)) {
            result = Scan::Invalid;
            break;
        }
        bool bad = false;
        for (int k = 2; k < length && k < available; ++k)
            bad |= (p[k] & 0xC0) != 0x80;
        if (bad) {
            result = Scan::Invalid;
            break;
        }
        if (available < length) {
            result = Scan::Incomplete;
            break;
        }
        // A three-byte sequence comes here only when the end cuts it.
        if (length == 2) {
            ++twoByteCount;
            if constexpr (Decode)
                put(char32_t(((b & 0x1F) << 6) | (p[1] & 0x3F)));
        } else {
            ++longerCount;
            if constexpr (Decode)
                put(char32_t(((b & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) |
                             (p[3] & 0x3F)));
        }
        p += length;
    }
    pointer = p;
    counts.twoByte += twoByteCount;
    counts.longer += longerCount;
    if constexpr (Decode) {
        sink->gbkOut = g;
        sink->fourByte += fourByte;
    }
    return result;
}

Scan scanUtf8(const uchar*& p, const uchar* end, Utf8Counts& counts) {
    return scanUtf8<Target::None>(p, end, end, counts, nullptr);
}

// Room for `needed` more bytes at the end of out, without copying a large buffer often.
char* extend(QByteArray& out, qsizetype needed) {
    const qsizetype size = out.size();
    if (out.capacity() - size < needed)
        out.reserve(std::max(out.capacity() * 2, size + needed));
    out.resize(size + needed);
    return out.data() + size;
}

// The UTF-8 of every character of the Basic Multilingual Plane as it lies in memory, with its
// length in bits 24..31; 0 for the ones written otherwise (surrogates, the line separator,
// placeholders of undecodable GBK bytes).
const uint32_t* utf8Forms() {
    static const std::vector<uint32_t> forms = [] {
        std::vector<uint32_t> table(0x10000);
        for (uint32_t ch = 0; ch < 0x10000; ++ch) {
            if (QChar::isSurrogate(ch) || ch == lineSeparator || gbk::isPlaceholder(QChar(ch)))
                continue;
            if (ch < 0x80)
                table[ch] = ch | (1u << 24);
            else if (ch < 0x800)
                table[ch] = (0xC0 | (ch >> 6)) | ((0x80 | (ch & 0x3F)) << 8) | (2u << 24);
            else
                table[ch] = (0xE0 | (ch >> 12)) | ((0x80 | ((ch >> 6) & 0x3F)) << 8) |
                            ((0x80 | (ch & 0x3F)) << 16) | (3u << 24);
        }
        return table;
    }();
    return forms.data();
}

void appendUtf8(QStringView text, QByteArrayView lineBreak, QByteArray& out) {
    // Room for three bytes a character and the four that each store below writes.
    char* dst = extend(out, text.size() * 3 + 8);
    const uint32_t* forms = utf8Forms();
    const char16_t* data = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t ch = data[i];
        const uint32_t form = forms[ch];
        if (form != 0) {
            // No branch between ASCII and Chinese, whose mix is unpredictable.
            const uint32_t bytes = qToLittleEndian(form);
            std::memcpy(dst, &bytes, 4);
            dst += form >> 24;
        } else if (ch == lineSeparator) {
            std::memcpy(dst, lineBreak.data(), size_t(lineBreak.size()));
            dst += lineBreak.size();
        } else if (gbk::isPlaceholder(QChar(ch))) {
            *dst++ = char(ch - gbk::placeholderBase);
        } else if (QChar::isHighSurrogate(ch) && i + 1 < size &&
                   QChar::isLowSurrogate(data[i + 1])) {
            const char32_t cp = QChar::surrogateToUcs4(ch, data[++i]);
            *dst++ = char(0xF0 | (cp >> 18));
            *dst++ = char(0x80 | ((cp >> 12) & 0x3F));
            *dst++ = char(0x80 | ((cp >> 6) & 0x3F));
            *dst++ = char(0x80 | (cp & 0x3F));
        } else {
            // A lone surrogate, which UTF-8 cannot hold.
            *dst++ = char(0xEF);
            *dst++ = char(0xBF);
            *dst++ = char(0xBD);
        }
    }
    out.resize(dst - out.constData());
}

void appendUtf16(QStringView text, bool bigEndian, LineEnding lineBreak, QByteArray& out) {
    char* dst = extend(out, text.size() * 4 + 8);
    auto put = [&](char16_t unit) {
        dst[bigEndian ? 0 : 1] = char(unit >> 8);
        dst[bigEndian ? 1 : 0] = char(unit & 0xFF);
        dst += 2;
    };
    const QByteArrayView breakBytes = lineEndingBytes(lineBreak);
    for (const QChar c : text) {
        const char16_t ch = c.unicode();
        if (ch == lineSeparator) {
            for (char b : breakBytes)
                put(char16_t(uchar(b)));
        } else if (gbk::isPlaceholder(c)) {
            *dst++ = char(ch - gbk::placeholderBase); // as it was read, whatever its alignment
        } else {
            put(ch);
        }
    }
    out.resize(dst - out.constData());
}

// Calls run() for each stretch of ordinary characters and special() for each line separator
// or placeholder between them, in order.
template <typename Run, typename Special>
void forEachLegacyRun(QStringView text, Run run, Special special) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch.unicode() != lineSeparator && !gbk::isPlaceholder(ch))
            continue;
        if (i > start)
            run(text.sliced(start, i - start));
        special(ch.unicode());
        start = i + 1;
    }
    if (start < text.size())
        run(text.sliced(start));
}

void appendLegacy(QStringView text, const char* charset, QByteArrayView lineBreak,
                  QByteArray& out) {
    forEachLegacyRun(
        text,
        [&](QStringView run) {
            if (legacycodec::appendEncoded(run, charset, out))
                return;
            // A character the encoding lacks: saving asks first (firstUnencodable), so this
            // is not reached from a save; write what can be written, never a stand-in.
            for (qsizetype i = 0; i < run.size(); ++i) {
                const qsizetype length =
                    run[i].isHighSurrogate() && i + 1 < run.size() ? 2 : 1;
                legacycodec::appendEncoded(run.sliced(i, length), charset, out);
                i += length - 1;
            }
        },
        [&](char16_t special) {
            if (special == lineSeparator)
                out.append(lineBreak);
            else
                out.append(char(special - gbk::placeholderBase));
        });
}

} // namespace

QString name(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Gbk:
        return QStringLiteral("GBK");
    case TextEncoding::Utf8:
        return QStringLiteral("UTF-8");
    case TextEncoding::Utf8Bom:
        return QStringLiteral("UTF-8 BOM");
    case TextEncoding::Utf16Le:
        return QStringLiteral("UTF-16LE");
    case TextEncoding::Utf16Be:
        return QStringLiteral("UTF-16BE");
    case TextEncoding::Big5:
        return QStringLiteral("Big5");
    case TextEncoding::Big5Hkscs:
        return QStringLiteral("Big5-HKSCS");
    case TextEncoding::ShiftJis:
        return QStringLiteral("Shift_JIS");
    case TextEncoding::EucJp:
        return QStringLiteral("EUC-JP");
    case TextEncoding::EucKr:
        return QStringLiteral("EUC-KR");
    }
    return {};
}

QByteArrayView byteOrderMark(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8Bom:
        return utf8Mark;
    case TextEncoding::Utf16Le:
        return utf16LeMark;
    case TextEncoding::Utf16Be:
        return utf16BeMark;
    default:
        break;
    }
    return QByteArrayView("", 0);
}

bool isUnicode(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
        return true;
    default:
        return false;
    }
}

bool isLegacy(TextEncoding encoding) {
    return legacyCharset(encoding) != nullptr;
}

const char* legacyCharset(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Big5:
        return "BIG5";
    case TextEncoding::Big5Hkscs:
        return "BIG5-HKSCS";
    case TextEncoding::ShiftJis:
        return "SHIFT_JIS";
    case TextEncoding::EucJp:
        return "EUC-JP";
    case TextEncoding::EucKr:
        return "CP949"; // EUC-KR and the Unified Hangul Code that extends it byte for byte
    default:
        return nullptr;
    }
}

TextEncoding fromLegacy(charsetguess::Legacy legacy) {
    switch (legacy) {
    case charsetguess::Legacy::Big5:
        return TextEncoding::Big5;
    case charsetguess::Legacy::Big5Hkscs:
        return TextEncoding::Big5Hkscs;
    case charsetguess::Legacy::ShiftJis:
        return TextEncoding::ShiftJis;
    case charsetguess::Legacy::EucJp:
        return TextEncoding::EucJp;
    case charsetguess::Legacy::EucKr:
        return TextEncoding::EucKr;
    case charsetguess::Legacy::Gbk:
        break;
    }
    return TextEncoding::Gbk;
}

bool Utf8Validator::feed(QByteArrayView bytes) {
    if (!m_valid)
        return false;
    if (!m_tail.isEmpty()) {
        // Finish the sequence the last piece cut, then go on with the rest of this one.
        const uchar lead = uchar(m_tail[0]);
        const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const qsizetype taken = std::min<qsizetype>(length - m_tail.size(), bytes.size());
        m_tail += bytes.first(taken);
        bytes = bytes.sliced(taken);
        const auto* begin = reinterpret_cast<const uchar*>(m_tail.constData());
        const uchar* p = begin;
        const Scan scan = scanUtf8(p, begin + m_tail.size(), m_counts);
        if (scan == Scan::Invalid)
            return m_valid = false;
        if (scan == Scan::Incomplete)
            return true; // a piece shorter than the rest of the sequence
        m_tail.clear();
    }
    const auto* begin = reinterpret_cast<const uchar*>(bytes.data());
    const uchar* p = begin;
    const Scan scan = scanUtf8(p, begin + bytes.size(), m_counts);
    if (scan == Scan::Invalid)
        return m_valid = false;
    if (scan == Scan::Incomplete)
        m_tail = QByteArray(reinterpret_cast<const char*>(p), begin + bytes.size() - p);
    return true;
}

bool clearlyUtf8(const Utf8Counts& counts, const charsetguess::Sample& sample) {
    if (counts.longer >= 1)
        return true;
    return counts.twoByte >= 1 && !charsetguess::twoByteUtf8IsGbk(sample);
}

TextEncoding systemEncoding() {
    QByteArray name;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = qgetenv(variable);
        if (!name.isEmpty())
            break;
    }
    if (name.isEmpty() || name == "C" || name == "POSIX")
        return TextEncoding::Gbk;
    QByteArray codeset;
#ifdef Q_OS_UNIX
    if (const locale_t locale = newlocale(LC_CTYPE_MASK, name.constData(), locale_t(0))) {
        codeset = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
    }
#endif
    if (codeset.isEmpty()) {
        // A locale that is not installed still names its character set: zh_CN.UTF-8@latin.
        const qsizetype dot = name.indexOf('.');
        if (dot >= 0) {
            codeset = name.sliced(dot + 1);
            codeset.truncate(codeset.indexOf('@') >= 0 ? codeset.indexOf('@') : codeset.size());
        }
    }
    codeset = codeset.toUpper().replace('-', "").replace('_', "");
    return codeset == "UTF8" ? TextEncoding::Utf8 : TextEncoding::Gbk;
}

bool Utf16ToUtf8::convert(QByteArrayView bytes, QByteArray& utf8) {
    if (!m_valid)
        return false;
    QByteArray joined;
    if (!m_tail.isEmpty()) {
        joined = m_tail + bytes.toByteArray();
        bytes = joined;
        m_tail.clear();
    }
    const qsizetype unitCount = bytes.size() / 2;
    QString units(unitCount, Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(units.data());
    const auto* src = reinterpret_cast<const uchar*>(bytes.data());
    for (qsizetype i = 0; i < unitCount; ++i) {
        const uchar first = src[2 * i], second = src[2 * i + 1];
        dst[i] = m_bigEndian ? char16_t((first << 8) | second) : char16_t((second << 8) | first);
    }
    qsizetype whole = unitCount;
    for (qsizetype i = 0; i < unitCount; ++i) {
        const char16_t ch = dst[i];
        if (QChar::isHighSurrogate(ch)) {
            if (i + 1 == unitCount) {
                whole = i; // its partner may start the next piece
                break;
            }
            if (!QChar::isLowSurrogate(dst[i + 1]))
                return m_valid = false;
            ++i;
        } else if (QChar::isLowSurrogate(ch) || unkeepable(ch)) {
            return m_valid = false;
        }
    }
    m_tail = QByteArray(bytes.data() + 2 * whole, bytes.size() - 2 * whole);
    utf8 += QStringView(units).first(whole).toUtf8();
    return true;
}

TextEncoding detect(QByteArrayView bytes) {
    if (bytes.startsWith(utf8Mark)) {
        Utf8Validator validator;
        validator.feed(bytes.sliced(3));
        if (validator.finish())
            return TextEncoding::Utf8Bom;
    }
    const bool littleEndian = bytes.startsWith(utf16LeMark);
    if ((littleEndian || bytes.startsWith(utf16BeMark)) && bytes.size() % 2 == 0) {
        Utf16ToUtf8 converter(!littleEndian);
        QByteArray sink;
        if (converter.convert(bytes.sliced(2), sink) && converter.finish())
            return littleEndian ? TextEncoding::Utf16Le : TextEncoding::Utf16Be;
    }
    Utf8Validator validator;
    validator.feed(bytes);
    charsetguess::Sample sample(bytes.size());
    sample.feed(bytes);
    if (!validator.finish()) {
        const std::optional<charsetguess::Legacy> named = charsetguess::detectLegacy(sample.bytes());
        for (TextEncoding candidate = named ? fromLegacy(*named) : TextEncoding::Gbk;
             candidate != TextEncoding::Gbk; candidate = nextLegacyCandidate(candidate)) {
            if (decode(bytes, candidate))
                return candidate;
        }
        return TextEncoding::Gbk;
    }
    if (!validator.sawNonAscii())
        return systemEncoding();
    return clearlyUtf8(validator.counts(), sample) ? TextEncoding::Utf8 : TextEncoding::Gbk;
}

TextEncoding nextLegacyCandidate(TextEncoding failed) {
    // A detector does not tell Big5 from its Hong Kong extension.
    return failed == TextEncoding::Big5 ? TextEncoding::Big5Hkscs : TextEncoding::Gbk;
}

std::optional<QString> decode(QByteArrayView bytes, TextEncoding encoding) {
    const QByteArrayView mark = byteOrderMark(encoding);
    if (!bytes.startsWith(mark))
        return std::nullopt;
    bytes = bytes.sliced(mark.size());
    switch (encoding) {
    case TextEncoding::Gbk:
        return gbk::decode(bytes);
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom: {
        Utf8Validator validator;
        validator.feed(bytes);
        if (!validator.finish())
            return std::nullopt;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return QString(decoder.decode(bytes));
    }
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: {
        Utf16ToUtf8 converter(encoding == TextEncoding::Utf16Be);
        QByteArray utf8;
        if (!converter.convert(bytes, utf8) || !converter.finish())
            return std::nullopt;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return QString(decoder.decode(utf8));
    }
    default: {
        legacycodec::ToUtf8 converter(legacyCharset(encoding));
        QByteArray utf8;
        if (!converter.convert(bytes, utf8) || !converter.finish())
            return std::nullopt;
        Utf8Validator validator; // no character the editor keeps for itself
        if (!validator.feed(utf8) || !validator.finish())
            return std::nullopt;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return QString(decoder.decode(utf8));
    }
    }
}

void appendEncoded(QStringView text, TextEncoding encoding, LineEnding lineBreak, QByteArray& out) {
    switch (encoding) {
    case TextEncoding::Gbk:
        gbk::appendEncoded(text, out, lineEndingBytes(lineBreak));
        return;
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
        appendUtf8(text, lineEndingBytes(lineBreak), out);
        return;
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
        appendUtf16(text, encoding == TextEncoding::Utf16Be, lineBreak, out);
        return;
    default:
        appendLegacy(text, legacyCharset(encoding), lineEndingBytes(lineBreak), out);
        return;
    }
}

std::optional<char32_t> firstUnencodable(QStringView text, TextEncoding encoding) {
    if (!isLegacy(encoding))
        return std::nullopt;
    std::optional<char32_t> found;
    forEachLegacyRun(text, [&](QStringView run) {
        if (!found)
            found = legacycodec::firstUnencodable(run, legacyCharset(encoding));
    }, [](char16_t) {});
    return found;
}

void appendLineEnding(LineEnding ending, TextEncoding encoding, QByteArray& out) {
    const QByteArrayView bytes = lineEndingBytes(ending);
    if (encoding != TextEncoding::Utf16Le && encoding != TextEncoding::Utf16Be) {
        out.append(bytes);
        return;
    }
    for (char b : bytes) {
        const char pair[2] = {encoding == TextEncoding::Utf16Be ? '\0' : b,
                              encoding == TextEncoding::Utf16Be ? b : '\0'};
        out.append(pair, 2);
    }
}

Utf8ToGbk utf8ToGbk(QByteArrayView utf8, qsizetype limit, char*& out, Utf8Counts& counts,
                    qsizetype& fourByteCharacters) {
    const auto* begin = reinterpret_cast<const uchar*>(utf8.data());
    const uchar* p = begin;
    DecodeSink sink;
    sink.gbkOut = out;
    const Scan scan = scanUtf8<Target::Gbk>(p, begin + std::min(limit, utf8.size()),
                                            begin + utf8.size(), counts, &sink);
    out = sink.gbkOut;
    fourByteCharacters += sink.fourByte;
    return Utf8ToGbk{qsizetype(p - begin), scan != Scan::Invalid};
}

bool holdsPlaceholders(QStringView text) {
    for (const QChar c : text) {
        if (gbk::isPlaceholder(c))
            return true;
    }
    return false;
}

} // namespace textencoding
