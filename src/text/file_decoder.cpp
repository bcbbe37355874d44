#include "text/file_decoder.h"

#include <utility>

FileDecoder::FileDecoder(BlockLayout layout, qint64 fileSize, std::optional<TextEncoding> requested,
                         bool guessed)
    : m_layout(layout), m_fileSize(fileSize), m_requested(requested), m_guessed(guessed),
      m_decoder(layout), m_sample(fileSize) {}

FileDecoder::Result FileDecoder::restartAs(TextEncoding encoding, bool guessed) {
    m_next = encoding;
    m_nextGuessed = guessed;
    return Result::Restart;
}

FileDecoder::Result FileDecoder::giveUp() {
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

FileDecoder::Result FileDecoder::start(QByteArrayView& piece) {
    using textencoding::byteOrderMark;
    const TextEncoding wanted = m_requested.value_or(TextEncoding::Gbk);
    auto startUtf16 = [&](TextEncoding encoding) {
        piece = piece.sliced(2);
        m_utf16.emplace(encoding == TextEncoding::Utf16Be);
        m_decoder.setLineCodec(LineCodec::Utf8);
        m_encoding = encoding;
        m_mode = Mode::Utf16;
    };
    auto startUtf8 = [&](TextEncoding encoding) {
        piece = piece.sliced(byteOrderMark(encoding).size());
        m_decoder.setLineCodec(LineCodec::Utf8);
        m_encoding = encoding;
        m_mode = Mode::Utf8;
    };
    const bool evenUtf16Size = (m_fileSize - 2) % 2 == 0;
    if (m_requested) {
        switch (wanted) {
        case TextEncoding::Gbk:
            m_mode = Mode::Gbk;
            break;
        case TextEncoding::Big5:
        case TextEncoding::Big5Hkscs:
        case TextEncoding::ShiftJis:
        case TextEncoding::EucJp:
        case TextEncoding::EucKr:
            m_legacy = std::make_shared<legacycodec::ToUtf8>(textencoding::legacyCharset(wanted));
            m_decoder.setLineCodec(LineCodec::Utf8);
            m_encoding = wanted;
            m_mode = Mode::Legacy;
            break;
        case TextEncoding::Utf8:
            startUtf8(wanted);
            break;
        case TextEncoding::Utf8Bom:
            if (!piece.startsWith(byteOrderMark(wanted)))
                return Result::NotLossless;
            startUtf8(wanted);
            break;
        case TextEncoding::Utf16Le:
        case TextEncoding::Utf16Be:
            if (!piece.startsWith(byteOrderMark(wanted)) || !evenUtf16Size)
                return Result::NotLossless;
            startUtf16(wanted);
            break;
        }
        return Result::Go;
    }
    if (piece.startsWith(byteOrderMark(TextEncoding::Utf8Bom)))
        startUtf8(TextEncoding::Utf8Bom);
    else if (piece.startsWith(byteOrderMark(TextEncoding::Utf16Le)) && evenUtf16Size)
        startUtf16(TextEncoding::Utf16Le);
    else if (piece.startsWith(byteOrderMark(TextEncoding::Utf16Be)) && evenUtf16Size)
        startUtf16(TextEncoding::Utf16Be);
    else
        m_mode = Mode::Sniff;
    return Result::Go;
}

FileDecoder::Result FileDecoder::decode(QByteArrayView piece, DecodedDocument& out) {
    if (piece.isEmpty())
        return Result::Go;
    if (!m_requested)
        m_sample.feed(piece);
    if (m_mode == Mode::Start) {
        m_head += piece;
        if (m_head.size() < std::min<qint64>(3, m_fileSize))
            return Result::Go;
        const QByteArray head = std::exchange(m_head, QByteArray());
        QByteArrayView rest = head;
        if (const Result result = start(rest); result != Result::Go)
            return result;
        return decodeStarted(rest, out);
    }
    return decodeStarted(piece, out);
}

FileDecoder::Result FileDecoder::decodeStarted(QByteArrayView piece, DecodedDocument& out) {
    switch (m_mode) {
    case Mode::Start:
    case Mode::Gbk:
    case Mode::Utf8:
    case Mode::SniffedUtf8:
        break; // as UTF-8, the decoder checks every line it decodes
    case Mode::Utf16:
        m_converted.resize(0);
        if (!m_utf16->convert(piece, m_converted))
            return giveUp();
        piece = m_converted;
        break;
    case Mode::Legacy:
        m_converted.resize(0);
        if (!m_legacy->convert(piece, m_converted))
            return giveUp();
        piece = m_converted;
        break;
    case Mode::Sniff: {
        // Until the first byte that is not ASCII, which decides whether the lines are read as
        // UTF-8 from there on.
        if (!m_validator.feed(piece)) {
            // Not UTF-8. A detector may name another legacy encoding, which is tried from the
            // start; else nothing but ASCII went before, which reads the same in GBK: no
            // second read.
            if (const auto named = charsetguess::detectLegacy(m_sample.bytes())) {
                if (const TextEncoding legacy = textencoding::fromLegacy(*named);
                    legacy != TextEncoding::Gbk)
                    return restartAs(legacy, true);
            }
            m_mode = Mode::Gbk;
            break;
        }
        if (m_validator.sawNonAscii()) {
            m_decoder.setLineCodec(LineCodec::Utf8);
            m_encoding = TextEncoding::Utf8;
            m_mode = Mode::SniffedUtf8;
        }
        break;
    }
    }
    m_decoder.decode(piece, out);
    return m_decoder.failed() ? giveUp() : Result::Go;
}

FileDecoder::Result FileDecoder::finish(DecodedDocument& out) {
    if (m_mode == Mode::Start) {
        // A file shorter than it said, or empty: a byte-order mark asked for is not there.
        const QByteArray head = std::exchange(m_head, QByteArray());
        QByteArrayView piece = head;
        if (const Result result = start(piece); result != Result::Go)
            return result;
        if (const Result result = decodeStarted(piece, out); result != Result::Go)
            return result;
    }
    if (m_mode == Mode::Utf16 && !m_utf16->finish())
        return giveUp();
    if (m_mode == Mode::Legacy && !m_legacy->finish())
        return giveUp();
    if (m_mode == Mode::Sniff)
        // ASCII only, or a sequence cut at the very end, which reads the same in both
        m_encoding = m_validator.sawNonAscii() ? TextEncoding::Gbk : textencoding::systemEncoding();
    m_decoder.finish(out);
    if (m_decoder.failed())
        return giveUp();
    if (m_mode == Mode::SniffedUtf8 &&
        !textencoding::clearlyUtf8(m_decoder.utf8Counts(), m_sample))
        return giveUp(); // valid, but it could as well be GBK: read it so
    return Result::Go;
}
