#pragma once

#include "text/encoding_sniffer.h"
#include "text/text_encoding.h"
#include "text/text_model.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Decodes a file read in pieces from its start into the document's lines, in the encoding it
// turns out to have (see textencoding::detect) or in the one the user asked for, as its
// EncodingSniffer tells: it decodes each line as it goes, so a file that looks like UTF-8 for
// a while and then is not has to be read again from the start (Restart).
class FileDecoder {
public:
    using Result = EncodingSniffer::Result;

    // `requested` is the user's choice, or with `guessed` what a detector named, which falls
    // back to GBK when the file does not read in it.
    FileDecoder(BlockLayout layout, qint64 fileSize,
                std::optional<TextEncoding> requested = std::nullopt, bool guessed = false);

    // After Restart: the encoding to read the file in from its start, and whether that is a
    // guess (the two arguments of the next decoder).
    TextEncoding restartEncoding() const { return m_sniffer.restartEncoding(); }
    bool restartIsGuess() const { return m_sniffer.restartIsGuess(); }

    Result decode(QByteArrayView piece, DecodedDocument& out);
    Result finish(DecodedDocument& out);

    // Final once finish() returned Go.
    TextEncoding encoding() const { return m_sniffer.encoding(); }
    bool cutLongLines() const { return m_decoder.cutLongLines(); }
    // The ending U+2028 stands for, as far as the bytes so far tell.
    LineEnding usualEnding() const { return m_decoder.usualEnding(); }

private:
    // Decodes what the sniffer handed on, as UTF-8 once it does so.
    Result decodeKept(QByteArrayView kept, DecodedDocument& out);

    EncodingSniffer m_sniffer;
    DocumentDecoder m_decoder;
};
