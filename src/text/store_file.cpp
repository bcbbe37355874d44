#include "text/store_file.h"

#include "text/encoding_sniffer.h"
#include "text/gbk_codec.h"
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
    store.clear();
    textfile::Reader reader;
    if (const textfile::ReadFailure failure = reader.open(path);
        failure.kind != textfile::ReadFailure::None)
        return LoadResult{Outcome::Unreadable, TextEncoding::Gbk, failure};
    const qint64 size = reader.size();
    auto fail = [&](Outcome outcome) {
        store.clear();
        return LoadResult{outcome, TextEncoding::Gbk,
                          outcome == Outcome::Unreadable ? reader.failure()
                                                         : textfile::ReadFailure{}};
    };

    // A file that a detector calls Big5 or the like is read again in that, and as GBK when it
    // does not read in it; one that looked like Unicode for a while and then was not, as GBK.
    std::optional<TextEncoding> wanted = requested;
    bool guessed = false;
    for (;;) {
        using Result = EncodingSniffer::Result;
        EncodingSniffer sniffer(size, EncodingSniffer::Utf8Check::BySniffer, wanted, guessed);
        store.clear();
        if (!reader.rewind())
            return fail(Outcome::Unreadable);
        Result result = Result::Go;
        QByteArrayView kept;
        qint64 done = 0;
        while (result == Result::Go) {
            const std::optional<QByteArrayView> piece = reader.nextPiece();
            if (!piece)
                return fail(Outcome::Unreadable);
            if (piece->isEmpty())
                break;
            done += piece->size();
            if (keepGoing && !keepGoing(done))
                return fail(Outcome::Cancelled);
            result = sniffer.feed(*piece, kept);
            if (result == Result::Go)
                store.append(kept);
        }
        if (result == Result::Go && (result = sniffer.finish(kept)) == Result::Go)
            store.append(kept);
        if (result == Result::Go)
            result = sniffer.decide();
        if (result == Result::Go) {
            const TextEncoding encoding = sniffer.encoding();
            if (sniffer.handsOnUtf8()) // UTF-8, which the store kept as it came
                utf8ToGbk(store);
            store.clearHistory();
            store.setUnmodified();
            return LoadResult{Outcome::Loaded, encoding, {}};
        }
        if (result == Result::NotLossless)
            return fail(Outcome::NotLossless);
        wanted = sniffer.restartEncoding();
        guessed = sniffer.restartIsGuess();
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
