#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <optional>

// What a statistical detector (uchardet) makes of a file's bytes, for the cases that the
// byte-order marks and strict UTF-8 leave open. It sees a bounded sample: the start of the
// file and a piece of its middle, so that asking costs the same for a file of any size.
namespace charsetguess {

// The legacy CJK encodings a detector may name for a file that is not UTF-8.
enum class Legacy { Gbk, Big5, Big5Hkscs, ShiftJis, EucJp, EucKr };

// Gathers the sample while a file is read in pieces, in order.
class Sample {
public:
    static constexpr qsizetype headBytes = 256 << 10;
    static constexpr qsizetype middleBytes = 64 << 10;

    explicit Sample(qint64 fileSize) : m_fileSize(fileSize) {}
    void feed(QByteArrayView piece);
    // The head and the middle piece, joined (a character may be cut where they meet).
    QByteArray bytes() const { return m_head + m_middle; }
    QByteArrayView head() const { return m_head; }
    QByteArrayView middle() const { return m_middle; }
    bool headIsWholeFile() const { return m_fileSize <= headBytes; }
    bool middleReachesEnd() const { return m_fileSize <= std::max<qint64>(m_fileSize / 2, headBytes) + middleBytes; }

private:
    qint64 m_fileSize;
    qint64 m_offset = 0;
    QByteArray m_head;
    QByteArray m_middle;
};

// For strict UTF-8 whose only non-ASCII characters are two-byte sequences: whether the bytes
// are rather GBK Chinese text. A hanzi of GB2312 whose lead byte is C2..DF and whose trail
// byte is A1..BF is a valid two-byte UTF-8 sequence, so a short GBK sentence can be valid UTF-8
// by chance; but Chinese comes in words of several hanzi, while an accented letter or a symbol
// such as © in UTF-8 stands among ASCII letters. GBK when the detector calls the sample
// Chinese, or when every run of non-ASCII bytes in it is two or more sequences that are all
// GB2312 hanzi in GBK.
bool twoByteUtf8IsGbk(const Sample& sample);

// For bytes that are not UTF-8 and carry no mark: the legacy encoding the detector names, when
// it names one of these; nothing when it is unsure or names something else (GBK then).
std::optional<Legacy> detectLegacy(QByteArrayView sample);

} // namespace charsetguess
