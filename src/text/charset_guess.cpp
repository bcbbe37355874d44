#include "text/charset_guess.h"

#include <uchardet/uchardet.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace charsetguess {

void Sample::feed(QByteArrayView piece) {
    const qint64 start = m_offset;
    m_offset += piece.size();
    if (m_head.size() < headBytes)
        m_head.append(piece.first(std::min<qsizetype>(piece.size(), headBytes - m_head.size())));
    // The middle piece: the bytes from the middle of the file on, when the head does not
    // reach that far.
    const qint64 middle = std::max<qint64>(m_fileSize / 2, headBytes);
    const qint64 from = std::max(start, middle);
    const qint64 to = std::min(m_offset, middle + middleBytes);
    if (from < to)
        m_middle.append(piece.sliced(from - start, to - from));
}

namespace {

// The charset uchardet names for the bytes, in upper case; empty when it does not know.
QByteArray detectorSays(QByteArrayView sample) {
    const std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(
        uchardet_new(), uchardet_delete);
    if (!detector)
        return {};
    if (uchardet_handle_data(detector.get(), sample.data(), size_t(sample.size())) != 0)
        return {};
    uchardet_data_end(detector.get());
    const char* name = uchardet_get_charset(detector.get());
    return name ? QByteArray(name).toUpper() : QByteArray();
}

// Lead C2..DF lies within GB2312's hanzi rows (B0..F7), trail A1..BF within its columns.
bool isGb2312HanziInUtf8Range(uchar lead, uchar trail) {
    return lead >= 0xC2 && lead <= 0xDF && trail >= 0xA1 && trail <= 0xBF;
}

enum class Runs { NoneSeen, AllHanziWords, Other };

// The runs of non-ASCII bytes of one stretch of the sample. A run cut by either end of the
// stretch says nothing.
Runs runsOf(QByteArrayView stretch, bool cutAtStart, bool cutAtEnd) {
    const auto* p = reinterpret_cast<const uchar*>(stretch.data());
    const auto* end = p + stretch.size();
    while (cutAtStart && p < end && *p >= 0x80)
        ++p;
    Runs found = Runs::NoneSeen;
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const uchar* run = p;
        while (p < end && *p >= 0x80)
            ++p;
        if (p == end && cutAtEnd)
            break;
        const qsizetype length = p - run;
        if (length % 2 != 0 || length < 4)
            return Runs::Other;
        for (const uchar* q = run; q < p; q += 2) {
            if (!isGb2312HanziInUtf8Range(q[0], q[1]))
                return Runs::Other;
        }
        found = Runs::AllHanziWords;
    }
    return found;
}

} // namespace

bool twoByteUtf8IsGbk(const Sample& sample) {
    const Runs head = runsOf(sample.head(), false, !sample.headIsWholeFile());
    const Runs middle = runsOf(sample.middle(), true, !sample.middleReachesEnd());
    if (head != Runs::Other && middle != Runs::Other &&
        (head == Runs::AllHanziWords || middle == Runs::AllHanziWords))
        return true;
    return detectorSays(sample.bytes()) == "GB18030";
}

std::optional<Legacy> detectLegacy(QByteArrayView sample) {
    const QByteArray name = detectorSays(sample);
    if (name == "BIG5")
        return Legacy::Big5;
    if (name == "BIG5-HKSCS")
        return Legacy::Big5Hkscs;
    if (name == "SHIFT_JIS" || name == "SJIS" || name == "CP932")
        return Legacy::ShiftJis;
    if (name == "EUC-JP")
        return Legacy::EucJp;
    if (name == "EUC-KR" || name == "UHC" || name == "CP949")
        return Legacy::EucKr;
    if (name == "GB18030" || name == "GB2312" || name == "GBK")
        return Legacy::Gbk;
    return std::nullopt;
}

} // namespace charsetguess
