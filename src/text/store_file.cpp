#include "text/store_file.h"

#include "text/gbk_codec.h"
#include "text/legacy_codec.h"
#include "text/line_separator.h"

#include <QStringDecoder>

#include <algorithm>
#include <memory>
#include <utility>

namespace storefile {

namespace {

// Bytes gathered into one piece of a Unicode save.
constexpr qsizetype savePieceBytes = 1 << 20;

// Replaces the UTF-8 text a store holds with the same text in GBK. A U+FEFF that starts a run
// is a character of the text like any other (the byte-order mark is off already).
void utf8ToGbk(ByteStore& store) {
    store.transform([](QByteArrayView run, QByteArray& out) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        gbk::appendEncoded(QString(decoder.decode(run)), out);
    });
}

// Encodes GBK text in a Unicode or legacy encoding. U+2028 is a character like any other here.
void appendUnicode(QByteArrayView gbkText, TextEncoding encoding, QByteArray& out) {
    const QString text = gbk::decode(gbkText);
    QStringView rest = text;
    for (qsizetype at; (at = rest.indexOf(QChar(lineSeparator))) >= 0; rest = rest.sliced(at + 1)) {
        textencoding::appendEncoded(rest.first(at), encoding, LineEnding::Lf, out);
        if (encoding == TextEncoding::Utf16Le)
            out.append("\x28\x20", 2);
        else if (encoding == TextEncoding::Utf16Be)
            out.append("\x20\x28", 2);
        else
            out.append("\xE2\x80\xA8", 3);
    }
    textencoding::appendEncoded(rest, encoding, LineEnding::Lf, out);
}

} // namespace

LoadResult load(const QString& path, ByteStore& store, std::optional<TextEncoding> requested,
                const std::function<bool(qint64)>& keepGoing) {
    using textencoding::byteOrderMark;
    store.clear();
    textfile::Reader reader;
    if (!reader.open(path))
        return LoadResult{Outcome::Unreadable};
    const qint64 size = reader.size();
    const bool evenUtf16Size = (size - 2) % 2 == 0;
    auto fail = [&](Outcome outcome) {
        store.clear();
        return LoadResult{outcome};
    };

    // A file that looked like Unicode for a while and then was not is read again as GBK, byte
    // for byte; one that a detector calls Big5 or the like is read again in that, and as GBK
    // when it does not read in it.
    std::optional<TextEncoding> wanted = requested;
    bool guessed = false;
    for (;;) {
        enum class Mode {
            Gbk,   // the bytes as they are
            Sniff, // the bytes as they are, while they may still turn out to be UTF-8
            Utf8,  // UTF-8 kept as it is and turned into GBK at the end
            Utf16, // UTF-16 turned into UTF-8 on the way, and into GBK at the end
            Legacy, // Big5 and the like, the same way
        };
        Mode mode = Mode::Sniff;
        TextEncoding encoding = TextEncoding::Gbk;
        textencoding::Utf8Validator validator;
        charsetguess::Sample sample(size);
        std::optional<textencoding::Utf16ToUtf8> utf16;
        std::unique_ptr<legacycodec::ToUtf8> legacy;
        std::optional<TextEncoding> named; // what a detector calls a file that is not UTF-8
        QByteArray converted;

        // The mode the first bytes tell, the byte-order mark taken off them; NotLossless when
        // the encoding asked for needs a mark that is not there.
        auto start = [&](QByteArrayView& head) {
            auto startUnicode = [&](TextEncoding found) {
                head = head.sliced(byteOrderMark(found).size());
                encoding = found;
                if (found == TextEncoding::Utf16Le || found == TextEncoding::Utf16Be) {
                    utf16.emplace(found == TextEncoding::Utf16Be);
                    mode = Mode::Utf16;
                } else {
                    mode = Mode::Utf8;
                }
            };
            auto hasMark = [&](TextEncoding candidate) {
                const bool utf16Candidate =
                    candidate == TextEncoding::Utf16Le || candidate == TextEncoding::Utf16Be;
                return head.startsWith(byteOrderMark(candidate)) &&
                       (!utf16Candidate || evenUtf16Size);
            };
            if (wanted) {
                if (*wanted == TextEncoding::Gbk) {
                    mode = Mode::Gbk;
                } else if (textencoding::isLegacy(*wanted)) {
                    legacy = std::make_unique<legacycodec::ToUtf8>(
                        textencoding::legacyCharset(*wanted));
                    encoding = *wanted;
                    mode = Mode::Legacy;
                } else if (*wanted == TextEncoding::Utf8 || hasMark(*wanted)) {
                    startUnicode(*wanted);
                } else {
                    return false;
                }
                return true;
            }
            for (TextEncoding candidate :
                 {TextEncoding::Utf8Bom, TextEncoding::Utf16Le, TextEncoding::Utf16Be}) {
                if (hasMark(candidate)) {
                    startUnicode(candidate);
                    return true;
                }
            }
            mode = Mode::Sniff;
            return true;
        };
        // Takes the next bytes; false gives up on the encoding.
        auto feed = [&](QByteArrayView piece) {
            switch (mode) {
            case Mode::Gbk:
                break;
            case Mode::Sniff:
                sample.feed(piece);
                if (!validator.feed(piece)) {
                    if (const auto legacyNamed = charsetguess::detectLegacy(sample.bytes());
                        legacyNamed && textencoding::fromLegacy(*legacyNamed) != TextEncoding::Gbk) {
                        named = textencoding::fromLegacy(*legacyNamed);
                        return false;
                    }
                    mode = Mode::Gbk; // what was read so far is GBK as it stands
                }
                break;
            case Mode::Utf8:
                if (!validator.feed(piece))
                    return false;
                break;
            case Mode::Utf16:
                converted.resize(0);
                if (!utf16->convert(piece, converted))
                    return false;
                piece = converted;
                break;
            case Mode::Legacy:
                converted.resize(0);
                // Nor may it hold a character the editor keeps for itself.
                if (!legacy->convert(piece, converted) || !validator.feed(converted))
                    return false;
                piece = converted;
                break;
            }
            store.append(piece);
            return true;
        };

        store.clear();
        if (!reader.rewind())
            return fail(Outcome::Unreadable);
        QByteArray head; // the first bytes, until there are enough to look for a mark
        bool started = false;
        bool gaveUp = false;
        qint64 done = 0;
        for (;;) {
            const std::optional<QByteArrayView> piece = reader.nextPiece();
            if (!piece)
                return fail(Outcome::Unreadable);
            if (piece->isEmpty())
                break;
            done += piece->size();
            if (keepGoing && !keepGoing(done))
                return fail(Outcome::Cancelled);
            QByteArrayView bytes = *piece;
            if (!started) {
                head += bytes;
                if (head.size() < std::min<qint64>(3, size))
                    continue;
                bytes = head;
                if (!start(bytes))
                    return fail(Outcome::NotLossless);
                started = true;
            }
            if (!feed(bytes)) {
                gaveUp = true;
                break;
            }
        }
        if (!started) { // a file of fewer bytes than a mark, or one that shrank
            QByteArrayView bytes = head;
            if (!start(bytes))
                return fail(Outcome::NotLossless);
            gaveUp = !feed(bytes);
        }
        if (!gaveUp) {
            switch (mode) {
            case Mode::Gbk:
                encoding = TextEncoding::Gbk;
                break;
            case Mode::Sniff:
                // Valid UTF-8 throughout; read as such only when it is clearly UTF-8.
                if (!validator.finish())
                    encoding = TextEncoding::Gbk;
                else if (!validator.sawNonAscii())
                    encoding = textencoding::systemEncoding();
                else
                    encoding = textencoding::clearlyUtf8(validator.counts(), sample)
                                   ? TextEncoding::Utf8
                                   : TextEncoding::Gbk;
                break;
            case Mode::Utf8:
                gaveUp = !validator.finish();
                break;
            case Mode::Utf16:
                gaveUp = !utf16->finish();
                break;
            case Mode::Legacy:
                gaveUp = !legacy->finish() || !validator.finish();
                break;
            }
        }
        if (!gaveUp) {
            // Text of nothing but ASCII is the same bytes in GBK.
            if (encoding != TextEncoding::Gbk && (mode != Mode::Sniff || validator.sawNonAscii()))
                utf8ToGbk(store);
            store.clearHistory();
            store.setUnmodified();
            return LoadResult{Outcome::Loaded, encoding};
        }
        if (requested)
            return fail(Outcome::NotLossless);
        if (named) {
            wanted = named;
            guessed = true;
        } else if (guessed && wanted) {
            wanted = textencoding::nextLegacyCandidate(*wanted);
            guessed = *wanted != TextEncoding::Gbk;
        } else {
            wanted = TextEncoding::Gbk;
        }
    }
}

textfile::PieceSource pieces(const ByteStore& store, TextEncoding encoding) {
    struct Progress {
        explicit Progress(const ByteStore& store) : runs(store) {}
        ByteStore::LineRuns runs;
        QByteArray piece;
        bool started = false;
    };
    auto progress = std::make_shared<Progress>(store);
    return [progress, encoding]() -> QByteArrayView {
        const bool first = !std::exchange(progress->started, true);
        if (encoding == TextEncoding::Gbk)
            return progress->runs.next(); // no mark, and the bytes as they stand
        QByteArray& out = progress->piece;
        out.resize(0);
        if (first)
            out.append(textencoding::byteOrderMark(encoding));
        while (out.size() < savePieceBytes) {
            const QByteArrayView run = progress->runs.next();
            if (run.isEmpty())
                break;
            appendUnicode(run, encoding, out);
        }
        return out;
    };
}

} // namespace storefile
