#include "text/legacy_codec.h"

#include <QString>

#include <cerrno>
#include <iconv.h>

namespace legacycodec {

namespace {

// An iconv descriptor that closes itself; invalid when the C library lacks the charset.
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_descriptor(iconv_open(to, from)) {}
    ~Iconv() {
        if (valid())
            iconv_close(m_descriptor);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool valid() const { return m_descriptor != iconv_t(-1); }

    enum class Stop { Done, Invalid, Incomplete };
    // Converts as much of input as forms whole characters, appending to out; `used` is set to
    // the bytes of input consumed.
    Stop convert(QByteArrayView input, QByteArray& out, qsizetype& used) {
        used = 0;
        if (!valid())
            return Stop::Invalid;
        iconv(m_descriptor, nullptr, nullptr, nullptr, nullptr); // a stateless start
        char* in = const_cast<char*>(input.data());
        size_t inLeft = size_t(input.size());
        while (inLeft > 0) {
            const qsizetype start = out.size();
            const size_t room = inLeft * 4 + 16;
            out.resize(start + qsizetype(room));
            char* dst = out.data() + start;
            size_t outLeft = room;
            const size_t result = iconv(m_descriptor, &in, &inLeft, &dst, &outLeft);
            out.resize(qsizetype(dst - out.constData()));
            used = input.size() - qsizetype(inLeft);
            if (result != size_t(-1))
                continue;
            if (errno == E2BIG)
                continue;
            return errno == EINVAL ? Stop::Incomplete : Stop::Invalid;
        }
        return Stop::Done;
    }

private:
    iconv_t m_descriptor;
};

} // namespace

struct ToUtf8::Converters {
    explicit Converters(Charset charset) : decode("UTF-8", charset), encode(charset, "UTF-8") {}
    Iconv decode;
    Iconv encode;
    QByteArray again; // the round trip of the last piece, kept for its buffer
};

ToUtf8::ToUtf8(Charset charset) : m_converters(std::make_unique<Converters>(charset)) {
    m_valid = m_converters->decode.valid() && m_converters->encode.valid();
}

ToUtf8::~ToUtf8() = default;

bool ToUtf8::convert(QByteArrayView bytes, QByteArray& utf8) {
    if (!m_valid)
        return false;
    QByteArray joined;
    if (!m_tail.isEmpty()) {
        joined = m_tail + bytes.toByteArray();
        bytes = joined;
        m_tail.clear();
    }
    const qsizetype start = utf8.size();
    qsizetype used = 0;
    const Iconv::Stop stop = m_converters->decode.convert(bytes, utf8, used);
    if (stop == Iconv::Stop::Invalid)
        return m_valid = false;
    if (stop == Iconv::Stop::Incomplete)
        m_tail = bytes.sliced(used).toByteArray();
    // Every character must come back as the bytes it was read from: a character with two
    // forms (a duplicate, a vendor's extension) would be written in the other one.
    QByteArray& again = m_converters->again;
    again.resize(0);
    qsizetype usedAgain = 0;
    if (m_converters->encode.convert(QByteArrayView(utf8).sliced(start), again, usedAgain) !=
            Iconv::Stop::Done ||
        again != bytes.first(used))
        return m_valid = false;
    return true;
}

bool appendEncoded(QStringView text, Charset charset, QByteArray& out) {
    Iconv encode(charset, "UTF-8");
    const QByteArray utf8 = text.toUtf8();
    const qsizetype start = out.size();
    qsizetype used = 0;
    if (encode.convert(utf8, out, used) != Iconv::Stop::Done) {
        out.truncate(start);
        return false;
    }
    return true;
}

std::optional<char32_t> firstUnencodable(QStringView text, Charset charset) {
    Iconv encode(charset, "UTF-8");
    const QByteArray utf8 = text.toUtf8();
    QByteArray sink;
    qsizetype used = 0;
    if (encode.convert(utf8, sink, used) == Iconv::Stop::Done)
        return std::nullopt;
    // The character that starts at the byte where the conversion stopped.
    const QString rest = QString::fromUtf8(QByteArrayView(utf8).sliced(used));
    if (rest.isEmpty())
        return std::nullopt;
    return rest.at(0).isHighSurrogate() && rest.size() > 1
               ? QChar::surrogateToUcs4(rest.at(0), rest.at(1))
               : char32_t(rest.at(0).unicode());
}

} // namespace legacycodec
