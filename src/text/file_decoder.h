#pragma once

#include "text/legacy_codec.h"
#include "text/text_encoding.h"
#include "text/text_model.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

// Decodes a file read in pieces from its start, in the encoding it turns out to have (see
// textencoding::detect), or in the one the user asked for. Which encoding a file has is known
// for sure only at its end, so decoding goes ahead on a good guess: a GBK file with Chinese
// text fails as UTF-8 within its first bytes, before anything was decoded, and so does not
// cost a second read; only a file that looks like UTF-8 for a while and then is not has to be
// read again from the start.
class FileDecoder {
public:
    enum class Result {
        Go,          // go on
        Restart,     // drop what was decoded and hand over the file again from its start
        NotLossless, // the encoding asked for cannot read this file as it is
    };

    // `requested` is the user's choice, or with `guessed` what a detector named, which falls
    // back to GBK when the file does not read in it.
    FileDecoder(BlockLayout layout, qint64 fileSize,
                std::optional<TextEncoding> requested = std::nullopt, bool guessed = false);

    // After Restart: the encoding to read the file in from its start, and whether that is a
    // guess (the two arguments of the next decoder).
    TextEncoding restartEncoding() const { return m_next; }
    bool restartIsGuess() const { return m_nextGuessed; }

    Result decode(QByteArrayView piece, DecodedDocument& out);
    Result finish(DecodedDocument& out);

    // Final once finish() returned Go.
    TextEncoding encoding() const { return m_encoding; }
    bool cutLongLines() const { return m_decoder.cutLongLines(); }
    // The ending U+2028 stands for, as far as the bytes so far tell.
    LineEnding usualEnding() const { return m_decoder.usualEnding(); }

private:
    enum class Mode {
        Start,       // the first bytes, until a byte-order mark can be told
        Gbk,         // GBK, as asked or found
        Sniff,       // nothing but ASCII so far
        SniffedUtf8, // UTF-8 found, with no mark: it must be clearly UTF-8 at the end
        Utf8,        // UTF-8 with a mark, or asked for
        Utf16,       // UTF-16 with a mark, turned into UTF-8 for the decoder
        Legacy,      // Big5 and the like, turned into UTF-8 for the decoder
    };
    Result start(QByteArrayView& piece);
    Result decodeStarted(QByteArrayView piece, DecodedDocument& out);
    Result giveUp();
    Result restartAs(TextEncoding encoding, bool guessed);

    BlockLayout m_layout;
    qint64 m_fileSize;
    std::optional<TextEncoding> m_requested;
    bool m_guessed = false;
    TextEncoding m_next = TextEncoding::Gbk; // what to read as after a restart
    bool m_nextGuessed = false;
    Mode m_mode = Mode::Start;
    TextEncoding m_encoding = TextEncoding::Gbk;
    DocumentDecoder m_decoder;
    textencoding::Utf8Validator m_validator;
    std::optional<textencoding::Utf16ToUtf8> m_utf16;
    std::shared_ptr<legacycodec::ToUtf8> m_legacy;
    QByteArray m_converted;
    QByteArray m_head; // the first bytes, until there are enough to look for a byte-order mark
    charsetguess::Sample m_sample; // what a detector is shown, should the bytes be unclear
};
