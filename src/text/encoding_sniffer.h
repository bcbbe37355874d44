#pragma once

#include "text/charset_guess.h"
#include "text/legacy_codec.h"
#include "text/text_encoding.h"
#include "text/utf8_counts.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

// Tells the encoding of a file read in pieces from its start, by textencoding::detect's rules,
// or reads it in the one the user asked for, and hands its bytes on as the reader keeps them:
// as they stand (GBK, and ASCII, which reads the same in every encoding) or as UTF-8 (UTF-8
// itself, and UTF-16 and the legacy encodings turned into it). Which encoding a file has is
// known for sure only at its end, so the bytes go on with a good guess: a GBK file with
// Chinese text fails as UTF-8 within its first bytes; only a file that looks like UTF-8 for a
// while and then is not may have to be read again from its start (Restart).
//
// The reader calls feed() for every piece and keeps what it hands on, then finish() and keeps
// that too, then decide().
class EncodingSniffer {
public:
    enum class Result {
        Go,          // go on
        Restart,     // drop what was kept and read the file again from its start, in
                     // restartEncoding()
        NotLossless, // the encoding asked for cannot read this file as it is
    };

    // Who checks the UTF-8 handed on, once the bytes are known to be UTF-8. A reader that
    // turns it into GBK checks it in the same pass (textencoding::utf8ToGbk) and tells the
    // sniffer of bad bytes (reject()) and, at the end, of the sequences it counted; it
    // cannot go on with bytes it took for UTF-8 as GBK, and reads them again instead. A reader
    // that keeps the bytes as they stand leaves the checking to the sniffer.
    enum class Utf8Check { BySniffer, ByReader };

    // `requested` is the user's choice, or with `guessed` what a detector named, which falls
    // back to GBK when the file does not read in it.
    EncodingSniffer(qint64 fileSize, Utf8Check check,
                    std::optional<TextEncoding> requested = std::nullopt, bool guessed = false);

    // Takes the next piece. On Go, `kept` is what the reader keeps of it (valid until the next
    // call): nothing while the first bytes wait for a byte-order mark to be told, then the
    // bytes after the mark.
    Result feed(QByteArrayView piece, QByteArrayView& kept);
    // After the last piece: what is still held back (a file shorter than a mark), and whether
    // a conversion ended on a whole character.
    Result finish(QByteArrayView& kept);
    // With Utf8Check::ByReader: the UTF-8 handed on was not strict UTF-8.
    Result reject();
    // At the very end: whether the file is what it looked like; encoding() is then final. With
    // Utf8Check::ByReader, the sequences of the UTF-8 the reader decoded.
    Result decide();
    Result decide(const Utf8Counts& readerCounts);

    // Whether what is handed on is UTF-8, from the mark or from the first character that is
    // not ASCII on; else the bytes as they stand are the text in GBK. Final once decide()
    // returned Go: a file that only looked like UTF-8 is GBK then.
    bool handsOnUtf8() const;
    TextEncoding encoding() const { return m_encoding; }
    // GBK for good, as asked or found: the bytes from here on are kept as they stand, whatever
    // they are, and need not be fed any more.
    bool settled() const { return m_mode == Mode::Gbk; }
    // Whether what is handed on are the file's own bytes (behind a byte-order mark), as opposed
    // to UTF-8 turned out of UTF-16 or a legacy encoding. Once the first piece was fed.
    bool handsOnFileBytes() const { return m_mode != Mode::Utf16 && m_mode != Mode::Legacy; }
    // After Restart: the encoding to read the file in from its start, and whether that is a
    // guess (the last two arguments of the next sniffer).
    TextEncoding restartEncoding() const { return m_next; }
    bool restartIsGuess() const { return m_nextGuessed; }

private:
    enum class Mode {
        Start,       // the first bytes, until a byte-order mark can be told
        Gbk,         // GBK, as asked or found
        Sniff,       // nothing but ASCII so far
        SniffedUtf8, // UTF-8 found, with no mark: it must be clearly UTF-8 at the end
        Utf8,        // UTF-8 with a mark, or asked for
        Utf16,       // UTF-16 with a mark, turned into UTF-8
        Legacy,      // Big5 and the like, turned into UTF-8
    };
    Result start(QByteArrayView& head);
    Result take(QByteArrayView piece, QByteArrayView& kept);
    Result decide(const Utf8Counts* readerCounts);
    Result giveUp();
    Result restartAs(TextEncoding encoding, bool guessed);

    qint64 m_fileSize;
    Utf8Check m_check;
    std::optional<TextEncoding> m_requested;
    bool m_guessed;
    TextEncoding m_next = TextEncoding::Gbk; // what to read as after a restart
    bool m_nextGuessed = false;
    Mode m_mode = Mode::Start;
    TextEncoding m_encoding = TextEncoding::Gbk;
    textencoding::Utf8Validator m_validator;
    std::optional<textencoding::Utf16ToUtf8> m_utf16;
    std::shared_ptr<legacycodec::ToUtf8> m_legacy;
    QByteArray m_converted;
    QByteArray m_head; // the first bytes, until there are enough to look for a byte-order mark
    charsetguess::Sample m_sample; // what a detector is shown, should the bytes be unclear
};
