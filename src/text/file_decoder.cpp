/*
 * Passes each piece through the sniffer and then the line decoder; either can end the read with a
 * result other than Go.
 */
#include "text/file_decoder.h"

// With ByReader the UTF-8 check falls to m_decoder, whose failures and counts go back to the
// sniffer.
FileDecoder::FileDecoder(BlockLayout layout, qint64 fileSize, std::optional<TextEncoding> requested,
                         bool guessed)
    : m_sniffer(fileSize, EncodingSniffer::Utf8Check::ByReader, requested, guessed),
      m_decoder(layout) {}

FileDecoder::Result FileDecoder::decodeKept(QByteArrayView kept, DecodedDocument& out) {
    // As UTF-8, the decoder checks every line it decodes.
    if (m_sniffer.handsOnUtf8())
        m_decoder.setLineCodec(LineCodec::Utf8);
    m_decoder.decode(kept, out);
    return m_decoder.failed() ? m_sniffer.reject() : Result::Go;
}

FileDecoder::Result FileDecoder::decode(QByteArrayView piece, DecodedDocument& out) {
    QByteArrayView kept;
    if (const Result result = m_sniffer.feed(piece, kept); result != Result::Go)
        return result;
    return decodeKept(kept, out);
}

FileDecoder::Result FileDecoder::finish(DecodedDocument& out) {
    QByteArrayView kept;
    if (const Result result = m_sniffer.finish(kept); result != Result::Go)
        return result;
    // What the sniffer hands on last must be decoded before m_decoder is finished.
    if (const Result result = decodeKept(kept, out); result != Result::Go)
        return result;
    m_decoder.finish(out);
    // Asked again because finishing comes after the check in decodeKept().
    if (m_decoder.failed())
        return m_sniffer.reject();
    // Comes last, when the counts take in the whole file.
    return m_sniffer.decide(m_decoder.utf8Counts());
}
