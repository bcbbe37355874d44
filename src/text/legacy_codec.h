#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <memory>
#include <optional>

// The legacy CJK encodings other than GBK (Big5, Big5-HKSCS, Shift_JIS, EUC-JP, EUC-KR),
// through the C library's converters (iconv). A file is read in one of them only when every
// byte comes back from the round trip: its characters are decoded, and encoding them again
// must give the same bytes. So an unedited save is identical, and a file with bytes that do
// not decode, or with a character that has two forms, reads as GBK byte for byte instead.
namespace legacycodec {

// The converter's name of an encoding, as iconv takes it.
using Charset = const char*;

// Turns text of a legacy encoding that arrives in pieces into UTF-8, which the document
// decoder reads. False from the first byte that does not decode or does not come back.
class ToUtf8 {
public:
    explicit ToUtf8(Charset charset);
    ~ToUtf8();
    ToUtf8(const ToUtf8&) = delete;
    ToUtf8& operator=(const ToUtf8&) = delete;

    bool convert(QByteArrayView bytes, QByteArray& utf8);
    // False also when a character is cut by the end.
    bool finish() const { return m_valid && m_tail.isEmpty(); }

private:
    struct Converters;
    std::unique_ptr<Converters> m_converters;
    QByteArray m_tail; // the start of a character cut by the end of a piece
    bool m_valid = true;
};

// Appends the text, UTF-16 without line separators or placeholders, in the legacy encoding;
// false (with nothing appended) when a character cannot be written in it.
bool appendEncoded(QStringView text, Charset charset, QByteArray& out);

// The first character of the text that the encoding cannot hold, if any.
std::optional<char32_t> firstUnencodable(QStringView text, Charset charset);

} // namespace legacycodec
