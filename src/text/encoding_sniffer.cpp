#include "text/encoding_sniffer.h"

#include <algorithm>

EncodingSniffer::EncodingSniffer(qint64 fileSize, Utf8Check check,
                                 std::optional<TextEncoding> requested, bool guessed)
    : m_fileSize(fileSize), m_check(check), m_requested(requested), m_guessed(guessed),
      m_sample(fileSize) {}

bool EncodingSniffer::handsOnUtf8() const {
    return m_mode == Mode::SniffedUtf8 || m_mode == Mode::Utf8 || m_mode == Mode::Utf16 ||
           m_mode == Mode::Legacy;
}

EncodingSniffer::Result EncodingSniffer::restartAs(TextEncoding encoding, bool guessed) {
    m_next = encoding;
    m_nextGuessed = guessed;
    return Result::Restart;
}

EncodingSniffer::Result EncodingSniffer::giveUp() {
    if (m_requested && !m_guessed)
        return Result::NotLossless;
    // Whatever was read so far, the file is not what it looked like: read it again from the
    // start as the next candidate a detector's guess leaves, and at last as GBK.
    if (m_requested && textencoding::isLegacy(*m_requested)) {
        const TextEncoding next = textencoding::nextLegacyCandidate(*m_requested);
        return restartAs(next, next != TextEncoding::Gbk);
    }
    return restartAs(TextEncoding::Gbk, false);
}

// As when the sniffer finds the bytes are not UTF-8 itself: a detector may name a legacy
// encoding to read the file in from its start.
EncodingSniffer::Result EncodingSniffer::reject() {
    if (!m_requested) {
        if (const auto named = charsetguess::detectLegacy(m_sample.bytes())) {
            if (const TextEncoding legacy = textencoding::fromLegacy(*named);
                legacy != TextEncoding::Gbk)
                return restartAs(legacy, true);
        }
    }
    return giveUp();
}

EncodingSniffer::Result EncodingSniffer::start(QByteArrayView& head) {
    using textencoding::byteOrderMark;
    const bool evenUtf16Size = (m_fileSize - 2) % 2 == 0;
    auto hasMark = [&](TextEncoding candidate) {
        const bool utf16 = candidate == TextEncoding::Utf16Le || candidate == TextEncoding::Utf16Be;
        return head.startsWith(byteOrderMark(candidate)) && (!utf16 || evenUtf16Size);
    };
    auto startUnicode = [&](TextEncoding encoding) {
        head = head.sliced(byteOrderMark(encoding).size());
        m_encoding = encoding;
        if (encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be) {
            m_utf16.emplace(encoding == TextEncoding::Utf16Be);
            m_mode = Mode::Utf16;
        } else {
            m_mode = Mode::Utf8;
        }
    };
    if (m_requested) {
        const TextEncoding wanted = *m_requested;
        if (wanted == TextEncoding::Gbk) {
            m_mode = Mode::Gbk;
        } else if (textencoding::isLegacy(wanted)) {
            m_legacy = std::make_shared<legacycodec::ToUtf8>(textencoding::legacyCharset(wanted));
            m_encoding = wanted;
            m_mode = Mode::Legacy;
        } else if (wanted == TextEncoding::Utf8 || hasMark(wanted)) {
            startUnicode(wanted);
        } else {
            return Result::NotLossless; // the mark it needs is not there
        }
        return Result::Go;
    }
    for (TextEncoding candidate :
         {TextEncoding::Utf8Bom, TextEncoding::Utf16Le, TextEncoding::Utf16Be}) {
        if (hasMark(candidate)) {
            startUnicode(candidate);
            return Result::Go;
        }
    }
    m_mode = Mode::Sniff;
    return Result::Go;
}

EncodingSniffer::Result EncodingSniffer::feed(QByteArrayView piece, QByteArrayView& kept) {
    kept = {};
    if (piece.isEmpty())
        return Result::Go;
    if (!m_requested)
        m_sample.feed(piece);
    if (m_mode != Mode::Start) {
        m_head = QByteArray(); // what was handed on of it has been kept
        return take(piece, kept);
    }
    m_head += piece;
    if (m_head.size() < std::min<qint64>(3, m_fileSize))
        return Result::Go;
    QByteArrayView rest = m_head;
    if (const Result result = start(rest); result != Result::Go)
        return result;
    return take(rest, kept);
}

EncodingSniffer::Result EncodingSniffer::take(QByteArrayView piece, QByteArrayView& kept) {
    const bool sniffing = m_check == Utf8Check::BySniffer;
    switch (m_mode) {
    case Mode::Start:
    case Mode::Gbk:
        break;
    case Mode::Utf8:
        if (sniffing && !m_validator.feed(piece))
            return giveUp();
        break;
    case Mode::Utf16:
        m_converted.resize(0);
        if (!m_utf16->convert(piece, m_converted))
            return giveUp();
        piece = m_converted;
        break;
    case Mode::Legacy:
        m_converted.resize(0);
        // Nor may it hold a character the editor keeps for itself.
        if (!m_legacy->convert(piece, m_converted) ||
            (sniffing && !m_validator.feed(m_converted)))
            return giveUp();
        piece = m_converted;
        break;
    case Mode::SniffedUtf8:
        if (!sniffing)
            break; // the reader checks every line it decodes
        [[fallthrough]];
    case Mode::Sniff:
        // Until the first byte that is not ASCII, which decides whether the bytes are handed
        // on as UTF-8 from there on; with the sniffer checking, up to the end.
        if (!m_validator.feed(piece)) {
            // Not UTF-8. A detector may name another legacy encoding, which is tried from the
            // start; else what went before reads the same in GBK (ASCII, or bytes the reader
            // kept as they stand): no second read.
            if (const auto named = charsetguess::detectLegacy(m_sample.bytes())) {
                if (const TextEncoding legacy = textencoding::fromLegacy(*named);
                    legacy != TextEncoding::Gbk)
                    return restartAs(legacy, true);
            }
            m_mode = Mode::Gbk;
            m_encoding = TextEncoding::Gbk;
            break;
        }
        if (m_mode == Mode::Sniff && m_validator.sawNonAscii()) {
            m_encoding = TextEncoding::Utf8;
            m_mode = Mode::SniffedUtf8;
        }
        break;
    }
    kept = piece;
    return Result::Go;
}

EncodingSniffer::Result EncodingSniffer::finish(QByteArrayView& kept) {
    kept = {};
    if (m_mode == Mode::Start) {
        // A file shorter than it said, or one of fewer bytes than a mark: a mark asked for is
        // not there.
        QByteArrayView head = m_head;
        if (const Result result = start(head); result != Result::Go)
            return result;
        if (const Result result = take(head, kept); result != Result::Go)
            return result;
    }
    if (m_mode == Mode::Utf16 && !m_utf16->finish())
        return giveUp();
    if (m_mode == Mode::Legacy && !m_legacy->finish())
        return giveUp();
    return Result::Go;
}

EncodingSniffer::Result EncodingSniffer::decide() {
    Q_ASSERT(m_check == Utf8Check::BySniffer);
    return decide(nullptr);
}

EncodingSniffer::Result EncodingSniffer::decide(const Utf8Counts& readerCounts) {
    Q_ASSERT(m_check == Utf8Check::ByReader);
    return decide(&readerCounts);
}

EncodingSniffer::Result EncodingSniffer::decide(const Utf8Counts* readerCounts) {
    switch (m_mode) {
    case Mode::Start:
    case Mode::Gbk:
    case Mode::Utf16:
        break;
    case Mode::Sniff:
        // ASCII only, or a sequence cut at the very end, which reads the same in both.
        m_encoding = m_validator.sawNonAscii() ? TextEncoding::Gbk : textencoding::systemEncoding();
        break;
    case Mode::Utf8:
    case Mode::Legacy:
        if (!readerCounts && !m_validator.finish())
            return giveUp(); // the end cuts a sequence
        break;
    case Mode::SniffedUtf8:
        if (readerCounts) {
            if (!textencoding::clearlyUtf8(*readerCounts, m_sample))
                return giveUp(); // valid, but it could as well be GBK: read it so
            break;
        }
        // The reader kept the bytes as they stand, which are GBK as well.
        if (!m_validator.finish() || !textencoding::clearlyUtf8(m_validator.counts(), m_sample)) {
            m_mode = Mode::Gbk;
            m_encoding = TextEncoding::Gbk;
        }
        break;
    }
    return Result::Go;
}
