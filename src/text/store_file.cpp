#include "text/store_file.h"

#include "text/encoding_sniffer.h"
#include "text/gbk_codec.h"
#include "text/huge_pages.h"
#include "text/line_separator.h"
#include "text/parallel_work.h"
#include "text/piece_memory.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace storefile {

namespace {

std::atomic<qsizetype> askedStretchBytes = 0;

// A UTF-8 character read on behind the end of a stretch to finish its last character.
constexpr qsizetype lookahead = 3;

// Thread time of one phase, added up over the threads.
class PhaseClock {
public:
    void add(const QElapsedTimer& timer) { m_ns += timer.nsecsElapsed(); }
    void add(qint64 ns) { m_ns += ns; }
    double milliseconds() const { return m_ns.load() / 1e6; }

private:
    std::atomic<qint64> m_ns = 0;
};

struct Clocks {
    PhaseClock read, count, convert;
    LoadResult::Times times() const {
        return {read.milliseconds(), count.milliseconds(), convert.milliseconds()};
    }
};

// Buffers that a load's threads fill and give back, in huge pages, so that the memory a file
// passes through is faulted in once and then used again.
class BufferPool {
public:
    explicit BufferPool(qsizetype bytes) : m_bytes(bytes), m_arena(0) {}
    char* take() {
        std::lock_guard lock(m_mutex);
        if (!m_free.empty()) {
            char* buffer = m_free.back();
            m_free.pop_back();
            return buffer;
        }
        const PieceArena::Region region = m_arena.take(m_bytes);
        m_keepers.push_back(region.keeper);
        return region.data;
    }
    void giveBack(char* buffer) {
        std::lock_guard lock(m_mutex);
        m_free.push_back(buffer);
    }

private:
    const qsizetype m_bytes;
    std::mutex m_mutex;
    PieceArena m_arena; // a block per buffer: its expected bytes run out at once
    std::vector<std::shared_ptr<const void>> m_keepers;
    std::vector<char*> m_free;
};

// The four-byte sequences of GBK text that arrives in stretches cut anywhere: each stretch
// counts those between the first and the last place in it behind which a character surely
// starts (see gbk::sureCharacterStart) on its own thread, and the bytes around each edge, from
// the last such place before it to the first behind it, are counted as the stretches join.
struct FourByteParts {
    qsizetype head = -1; // the first sure start in the stretch; -1 when it has none
    qsizetype tail = -1; // the last one
    qint64 inside = 0;   // the sequences between them

    static FourByteParts of(QByteArrayView bytes) {
        FourByteParts parts;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (gbk::endsEveryCharacter(uchar(bytes[i]))) {
                parts.head = i + 1;
                break;
            }
        }
        if (parts.head < 0)
            return parts;
        for (qsizetype i = bytes.size() - 1;; --i) {
            if (gbk::endsEveryCharacter(uchar(bytes[i]))) {
                parts.tail = i + 1;
                break;
            }
        }
        parts.inside =
            gbk::countFourByteSequences(bytes.sliced(parts.head, parts.tail - parts.head));
        return parts;
    }
};

class FourByteJoin {
public:
    void add(QByteArrayView bytes, const FourByteParts& parts) {
        if (parts.head < 0) {
            m_edge.append(bytes);
            return;
        }
        m_edge.append(bytes.first(parts.head));
        m_count += gbk::countFourByteSequences(m_edge) + parts.inside;
        m_edge = bytes.sliced(parts.tail).toByteArray();
    }
    qint64 finish() { return m_count + gbk::countFourByteSequences(std::exchange(m_edge, {})); }

private:
    QByteArray m_edge; // from a sure start on: the text starts with a character
    qint64 m_count = 0;
};

// What became of one stretch of the file on a worker thread.
struct ReadStretch {
    bool read = false; // false: the file could not be read
    ByteStore::Stretch stretch;
    // The file's bytes of the stretch, for the sniffer: in the store's memory (kept as they
    // stand) or in a pool buffer (turned into GBK), which `buffer` then is.
    QByteArrayView bytes;
    char* buffer = nullptr;
    FourByteParts fourByte; // kept as they stand
    // Turned into GBK: where the first character that starts in the stretch starts and where the
    // last one ends, in the file (no character may start in a stretch of a few bytes, which
    // the character before then covers up to `to`); whether they were all strict UTF-8.
    qint64 firstStart = 0;
    qint64 end = 0;
    qint64 to = 0;
    bool startsNone = false;
    bool valid = true;
    Utf8Counts counts;
    qint64 fourByteCharacters = 0;
};

// How the stretches of one read of a file are cut and what is done with them: the first, which
// tells the sniffer what the file is, on the calling thread; the others on the workers.
class StretchReader {
public:
    StretchReader(textfile::Reader& reader, qint64 firstBytes, Clocks& clocks)
        : m_reader(reader), m_size(reader.size()), m_first(std::min(m_size, firstBytes)),
          m_step(stretchBytes()), m_clocks(clocks) {}

    qint64 size() const { return m_size; }
    qint64 firstBytes() const { return m_first; }
    qsizetype count() const {
        return m_size == 0 ? 0 : 1 + qsizetype((m_size - m_first + m_step - 1) / m_step);
    }
    qint64 from(qsizetype index) const {
        return index == 0 ? 0 : std::min(m_size, m_first + (index - 1) * m_step);
    }
    qint64 to(qsizetype index) const { return from(index + 1); }

    // The stretch's bytes, kept as they stand in memory from `arena`, counted.
    ReadStretch keep(qsizetype index, PieceArena& arena) {
        ReadStretch made;
        const qint64 from = this->from(index);
        const qsizetype length = qsizetype(to(index) - from);
        QElapsedTimer timer;
        timer.start();
        const PieceArena::Region region = arena.take(length);
        made.read = m_reader.readAt(from, region.data, length);
        m_clocks.read.add(timer);
        if (!made.read)
            return made;
        timer.start();
        made.bytes = QByteArrayView(region.data, length);
        made.stretch = ByteStore::Stretch(region.data, length, region.keeper);
        made.fourByte = FourByteParts::of(made.bytes);
        m_clocks.count.add(timer);
        return made;
    }

    // The characters of UTF-8 that start in the stretch (from textStart on for the first),
    // turned into GBK in memory from `arena`, and counted.
    ReadStretch convert(qsizetype index, qint64 textStart, BufferPool& input, BufferPool& output,
                        PieceArena& arena) {
        ReadStretch made;
        const qint64 from = std::max(this->from(index), textStart);
        const qint64 to = this->to(index);
        const qsizetype length = qsizetype(std::min(m_size, to + lookahead) - from);
        QElapsedTimer timer;
        timer.start();
        made.buffer = input.take();
        made.read = m_reader.readAt(from, made.buffer, length);
        m_clocks.read.add(timer);
        if (!made.read)
            return made;
        made.bytes = QByteArrayView(made.buffer, qsizetype(to - from));
        timer.start();
        // The continuation bytes it starts with finish the character the stretch before
        // started; the joining checks that they do.
        qsizetype skip = 0;
        if (index > 0) {
            while (skip < lookahead && skip < made.bytes.size() &&
                   (uchar(made.bytes[skip]) & 0xC0) == 0x80)
                ++skip;
        }
        char* const gbkStart = output.take();
        char* gbk = gbkStart;
        const textencoding::Utf8ToGbk converted = textencoding::utf8ToGbk(
            QByteArrayView(made.buffer + skip, length - skip), made.bytes.size() - skip, gbk,
            made.counts, made.fourByteCharacters);
        made.valid = converted.valid;
        made.startsNone = skip == made.bytes.size();
        made.to = to;
        made.firstStart = from + skip;
        made.end = made.firstStart + converted.used;
        m_clocks.convert.add(timer);
        timer.start();
        for (qsizetype done = 0, got = 0; done < gbk - gbkStart; done += got) {
            const PieceArena::Region region = arena.takeSome(gbk - gbkStart - done, got);
            std::memcpy(region.data, gbkStart + done, size_t(got));
            made.stretch.add(region.data, got, region.keeper);
        }
        output.giveBack(gbkStart);
        m_clocks.count.add(timer);
        return made;
    }

    // The largest of the stretches with the bytes read on behind it.
    qsizetype largestRead() const {
        return qsizetype(std::max(m_first, qint64(m_step))) + lookahead;
    }

private:
    textfile::Reader& m_reader;
    const qint64 m_size;
    const qint64 m_first;
    const qint64 m_step;
    Clocks& m_clocks;
};

// Replaces the UTF-8 text a store holds with the same text in GBK, checking it as strict
// UTF-8 (false when it is not) and counting its sequences. A U+FEFF that starts a run is a
// character of the text like any other (the byte-order mark is off already).
bool utf8ToGbk(ByteStore& store, Utf8Counts& counts, qint64& fourByteCharacters,
               Clocks& clocks) {
    std::atomic<qint64> twoByte = 0, longer = 0, fourByte = 0, convertNs = 0;
    const bool converted = store.transformInParallel([&](QByteArrayView run, QByteArray& out) {
        QElapsedTimer timer;
        timer.start();
        const qsizetype start = out.size();
        out.resize(start + 2 * run.size() + 16);
        char* gbk = out.data() + start;
        Utf8Counts runCounts;
        qsizetype fours = 0;
        const textencoding::Utf8ToGbk result =
            textencoding::utf8ToGbk(run, run.size(), gbk, runCounts, fours);
        out.resize(gbk - out.constData());
        twoByte += runCounts.twoByte;
        longer += runCounts.longer;
        fourByte += fours;
        convertNs += timer.nsecsElapsed();
        return result.valid && result.used == run.size();
    });
    counts.twoByte += twoByte;
    counts.longer += longer;
    fourByteCharacters = fourByte;
    clocks.convert.add(convertNs.load());
    return converted;
}

// Writes characters that are not ASCII nor a GBK pair in UTF-8, as appendUnicode does.
void appendOtherUtf8(QStringView text, QByteArray& out) {
    if (text == QChar(lineSeparator))
        out.append("\xE2\x80\xA8", 3);
    else
        textencoding::appendEncoded(text, TextEncoding::Utf8, LineEnding::Lf, out);
}

// Encodes GBK text in a Unicode or legacy encoding. U+2028 is a character like any other here.
void appendUnicode(QByteArrayView gbkText, TextEncoding encoding, QByteArray& out) {
    if (encoding == TextEncoding::Utf8 || encoding == TextEncoding::Utf8Bom) {
        gbk::appendDecodedAsUtf8(gbkText, out, appendOtherUtf8);
        return;
    }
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

using Result = EncodingSniffer::Result;

// What one read of the file came to.
struct ReadOutcome {
    Result result = Result::Go;
    bool cancelled = false;
    bool unreadable = false;
};

// Raises a figure that only the loading thread writes.
void raise(std::atomic<qint64>& figure, qint64 value) {
    if (value > figure.load(std::memory_order_relaxed))
        figure.store(value, std::memory_order_relaxed);
}

class Load {
public:
    Load(textfile::Reader& reader, ByteStore& store, EncodingSniffer& sniffer,
         const std::function<bool(qint64)>& keepGoing, LoadCounts* counts, Clocks& clocks)
        : m_reader(reader), m_store(store), m_sniffer(sniffer), m_keepGoing(keepGoing),
          m_counts(counts), m_clocks(clocks),
          // Enough for a byte-order mark to be told.
          m_stretches(reader, std::max<qint64>(stretchBytes(), 4), clocks) {}

    ReadOutcome run(qint64& fourByteSequences) {
        if (m_stretches.count() == 0)
            return finish(fourByteSequences);
        // The first stretch tells the sniffer what the file is, and so how to read the rest. It
        // is read where the store keeps it should the bytes stay as they stand; its first bytes
        // are shown to the sniffer on their own, which keeps them until a byte-order mark can be
        // told.
        auto arena = std::make_unique<PieceArena>(m_stretches.size());
        const qsizetype firstBytes = qsizetype(m_stretches.firstBytes());
        PieceArena::Region first = arena->take(firstBytes);
        QElapsedTimer timer;
        timer.start();
        if (!m_reader.readAt(0, first.data, firstBytes))
            return unreadable();
        m_clocks.read.add(timer);
        if (!goOn(firstBytes))
            return cancelled();
        const QByteArrayView bytes(first.data, firstBytes);
        // The sniffer sees the whole first stretch at once: a detector asked about bytes that
        // are not UTF-8 is shown all of them, not only the first few.
        const qsizetype headBytes = std::min<qsizetype>(firstBytes, 4);
        QByteArrayView kept;
        if (const Result result = m_sniffer.feed(bytes, kept); result != Result::Go)
            return ReadOutcome{result};
        if (!m_sniffer.handsOnFileBytes())
            return readThroughSniffer(kept.toByteArray(), {}, fourByteSequences);
        const qsizetype markBytes = firstBytes - kept.size();
        Q_ASSERT(markBytes <= headBytes);
        if (m_sniffer.handsOnUtf8()) {
            first = {};
            arena.reset(); // read again, to be turned into GBK
            return readUtf8(markBytes, fourByteSequences);
        }
        Q_ASSERT(markBytes == 0);
        return readAsTheyStand(*arena, first, firstBytes, fourByteSequences);
    }

private:
    static ReadOutcome unreadable() { return ReadOutcome{Result::Go, false, true}; }

    static ReadOutcome cancelled() { return ReadOutcome{Result::Go, true, false}; }

    // Tells keepGoing of the next bytes read; false to stop.
    bool goOn(qsizetype bytes) {
        m_done += bytes;
        return !m_keepGoing || m_keepGoing(m_done);
    }

    // Tells the counts of what the store holds: its line breaks, and its bytes up to
    // `bytesAtMost` (see LoadCounts).
    void publish(qint64 bytesAtMost) {
        if (!m_counts)
            return;
        raise(m_counts->lineBreaks, m_store.lineCount() - 1);
        raise(m_counts->bytes, std::min(m_store.size(), bytesAtMost));
    }

    // Tells keepGoing and the sniffer of the next bytes read.
    ReadOutcome feed(QByteArrayView bytes, QByteArrayView& kept) {
        if (!goOn(bytes.size()))
            return cancelled();
        kept = bytes;
        if (m_sniffer.settled())
            return {};
        return ReadOutcome{m_sniffer.feed(bytes, kept)};
    }

    // GBK, or nothing but ASCII so far: every stretch goes into the store as it stands. A file
    // that turns out to be UTF-8 further on is turned into GBK once it is in.
    ReadOutcome readAsTheyStand(PieceArena& arena, const PieceArena::Region& first,
                                qsizetype firstBytes, qint64& fourByteSequences) {
        FourByteJoin fourByte;
        {
            QElapsedTimer timer;
            timer.start();
            const QByteArrayView bytes(first.data, firstBytes);
            m_store.append(ByteStore::Stretch(first.data, firstBytes, first.keeper));
            fourByte.add(bytes, FourByteParts::of(bytes));
            m_clocks.count.add(timer);
        }
        // Bytes as they stand are the document's while they are GBK or ASCII.
        auto publishKept = [&] { publish(m_sniffer.handsOnUtf8() ? 0 : m_store.size()); };
        publishKept();
        parallelwork::InOrder<ReadStretch> stretches(
            m_stretches.count() - 1,
            [&](qsizetype index) { return m_stretches.keep(index + 1, arena); });
        while (!stretches.atEnd()) {
            ReadStretch next = stretches.next();
            if (!next.read)
                return unreadable();
            QByteArrayView kept;
            if (const ReadOutcome outcome = feed(next.bytes, kept);
                outcome.result != Result::Go || outcome.cancelled)
                return outcome;
            Q_ASSERT(kept.size() == next.bytes.size());
            QElapsedTimer timer;
            timer.start();
            m_store.append(std::move(next.stretch));
            fourByte.add(next.bytes, next.fourByte);
            m_clocks.count.add(timer);
            publishKept();
        }
        fourByteSequences = fourByte.finish();
        return finish(fourByteSequences);
    }

    // UTF-8 from its first bytes on: each stretch is turned into GBK on the thread that read
    // it. textStart is where the text starts, behind a byte-order mark.
    ReadOutcome readUtf8(qint64 textStart, qint64& fourByteSequences) {
        // GBK takes fewer bytes than UTF-8 for Chinese, as many for ASCII.
        PieceArena arena(m_stretches.size() - textStart);
        BufferPool input(m_stretches.largestRead());
        BufferPool output(2 * m_stretches.largestRead() + 16);
        Utf8Counts counts;
        qint64 fourByte = 0;
        qint64 end = textStart; // where the characters so far end
        // Each stretch waiting to be joined holds a buffer of the file's bytes: one ahead per
        // thread is enough to keep them busy.
        parallelwork::InOrder<ReadStretch> stretches(
            m_stretches.count(),
            [&](qsizetype index) {
                return m_stretches.convert(index, textStart, input, output, arena);
            },
            parallelwork::threads() + 1);
        while (!stretches.atEnd()) {
            const qsizetype index = stretches.taken();
            ReadStretch next = stretches.next();
            if (!next.read)
                return unreadable();
            if (index > 0) { // the first was shown to the sniffer already
                QByteArrayView kept;
                const ReadOutcome outcome = feed(next.bytes, kept);
                if (outcome.result != Result::Go || outcome.cancelled)
                    return outcome;
            }
            input.giveBack(next.buffer);
            if (next.startsNone) {
                if (end < next.to)
                    return ReadOutcome{m_sniffer.reject()};
                continue;
            }
            if (!next.valid || next.firstStart != end)
                return ReadOutcome{m_sniffer.reject()};
            end = next.end;
            counts.twoByte += next.counts.twoByte;
            counts.longer += next.counts.longer;
            fourByte += next.fourByteCharacters;
            m_store.append(std::move(next.stretch));
            // Read again as GBK or in a legacy encoding, the file's bytes come to at least as
            // many bytes of GBK.
            publish(end - textStart);
        }
        if (end != m_stretches.size()) // the end cuts a character
            return ReadOutcome{m_sniffer.reject()};
        fourByteSequences = fourByte;
        QByteArrayView kept;
        if (const Result result = m_sniffer.finish(kept); result != Result::Go)
            return ReadOutcome{result};
        return ReadOutcome{m_sniffer.decide(counts)};
    }

    // UTF-16 or a legacy encoding, which the sniffer turns into UTF-8 one piece after another;
    // that is turned into GBK once it is all in.
    // headKept is what the sniffer handed on of the first bytes, firstRest the rest of the
    // first stretch.
    ReadOutcome readThroughSniffer(const QByteArray& headKept, QByteArrayView firstRest,
                                   qint64& fourByteSequences) {
        PieceArena arena(2 * m_stretches.size());
        auto keep = [&](QByteArrayView kept) {
            for (qsizetype done = 0, got = 0; done < kept.size(); done += got) {
                const PieceArena::Region region = arena.takeSome(kept.size() - done, got);
                std::memcpy(region.data, kept.data() + done, size_t(got));
                m_store.append(ByteStore::Stretch(region.data, got, region.keeper));
            }
            publish(0); // UTF-8 until it is all in
        };
        keep(headKept);
        QByteArrayView restKept;
        if (const Result result = m_sniffer.feed(firstRest, restKept); result != Result::Go)
            return ReadOutcome{result};
        keep(restKept);
        std::vector<char> buffer(size_t(m_stretches.largestRead()));
        for (qsizetype index = 1; index < m_stretches.count(); ++index) {
            const qint64 from = m_stretches.from(index);
            const qsizetype length = qsizetype(m_stretches.to(index) - from);
            QElapsedTimer timer;
            timer.start();
            if (!m_reader.readAt(from, buffer.data(), length))
                return unreadable();
            m_clocks.read.add(timer);
            QByteArrayView kept;
            timer.start();
            const ReadOutcome outcome = feed(QByteArrayView(buffer.data(), length), kept);
            m_clocks.convert.add(timer);
            if (outcome.result != Result::Go || outcome.cancelled)
                return outcome;
            keep(kept);
        }
        return finish(fourByteSequences);
    }

    // After the last stretch: what is held back, then UTF-8 turned into GBK where the sniffer
    // handed it on.
    ReadOutcome finish(qint64& fourByteSequences) {
        QByteArrayView kept;
        if (const Result result = m_sniffer.finish(kept); result != Result::Go)
            return ReadOutcome{result};
        if (!kept.isEmpty())
            m_store.append(kept);
        if (!m_sniffer.handsOnUtf8()) {
            if (m_stretches.count() == 0)
                fourByteSequences = gbk::countFourByteSequences(m_store.toByteArray());
            return ReadOutcome{m_sniffer.decide(Utf8Counts{})};
        }
        Utf8Counts counts;
        if (!utf8ToGbk(m_store, counts, fourByteSequences, m_clocks))
            return ReadOutcome{m_sniffer.reject()};
        return ReadOutcome{m_sniffer.decide(counts)};
    }

    textfile::Reader& m_reader;
    ByteStore& m_store;
    EncodingSniffer& m_sniffer;
    const std::function<bool(qint64)>& m_keepGoing;
    LoadCounts* m_counts;
    Clocks& m_clocks;
    StretchReader m_stretches;
    qint64 m_done = 0;
};

} // namespace

qsizetype stretchBytes() {
    const qsizetype asked = askedStretchBytes.load();
    return asked > 0 ? asked : textfile::pieceBytes;
}

void setStretchBytes(qsizetype bytes) {
    askedStretchBytes = std::max<qsizetype>(bytes, 0);
}

LoadResult load(const QString& path, ByteStore& store, std::optional<TextEncoding> requested,
                const std::function<bool(qint64)>& keepGoing, LoadCounts* counts) {
    store.clear();
    if (counts) {
        counts->bytes = 0;
        counts->lineBreaks = 0;
    }
    textfile::Reader reader;
    if (const textfile::ReadFailure failure = reader.open(path);
        failure.kind != textfile::ReadFailure::None)
        return LoadResult{Outcome::Unreadable, TextEncoding::Gbk, failure};
    Clocks clocks;
    auto fail = [&](Outcome outcome) {
        store.clear();
        LoadResult result{outcome, TextEncoding::Gbk,
                          outcome == Outcome::Unreadable ? reader.failure()
                                                         : textfile::ReadFailure{}};
        result.times = clocks.times();
        return result;
    };

    // A file that a detector calls Big5 or the like is read again in that, and as GBK when it
    // does not read in it; one that looked like Unicode for a while and then was not, as GBK.
    std::optional<TextEncoding> wanted = requested;
    bool guessed = false;
    for (;;) {
        EncodingSniffer sniffer(reader.size(), EncodingSniffer::Utf8Check::ByReader, wanted,
                                guessed);
        store.clear();
        qint64 fourByteSequences = 0;
        const ReadOutcome outcome =
            Load(reader, store, sniffer, keepGoing, counts, clocks).run(fourByteSequences);
        if (outcome.unreadable)
            return fail(Outcome::Unreadable);
        if (outcome.cancelled)
            return fail(Outcome::Cancelled);
        if (outcome.result == Result::Go) {
            store.clearHistory();
            store.setUnmodified();
            Q_ASSERT(fourByteSequences == countFourByteSequences(store));
            if (counts) {
                Q_ASSERT(counts->bytes <= store.size() && counts->lineBreaks < store.lineCount());
                counts->bytes = store.size();
                counts->lineBreaks = store.lineCount() - 1;
            }
            LoadResult result{Outcome::Loaded, sniffer.encoding(), {}};
            result.fourByteSequences = fourByteSequences;
            result.times = clocks.times();
            return result;
        }
        if (outcome.result == Result::NotLossless)
            return fail(Outcome::NotLossless);
        wanted = sniffer.restartEncoding();
        guessed = sniffer.restartIsGuess();
    }
}

qint64 countFourByteSequences(const ByteStore& store) {
    const std::vector<qint64> cuts = store.lineStretches(4 << 20);
    std::atomic<qint64> count = 0;
    parallelwork::forEach(qsizetype(cuts.size()) - 1, [&](qsizetype index) {
        qint64 stretch = 0;
        ByteStore::LineRuns runs(store, cuts[size_t(index)], cuts[size_t(index) + 1]);
        for (QByteArrayView run = runs.next(); !run.isEmpty(); run = runs.next())
            stretch += gbk::countFourByteSequences(run);
        count += stretch;
    });
    return count;
}

textfile::PieceSource pieces(const ByteStore& store, TextEncoding encoding) {
    if (encoding == TextEncoding::Gbk) {
        // No mark, and the bytes as they stand.
        auto runs = std::make_shared<ByteStore::LineRuns>(store);
        return [runs]() { return runs->next(); };
    }
    // The encoded stretches go into buffers that come back once written, faulted in once.
    struct Progress {
        std::vector<qint64> cuts;
        std::mutex buffersMutex;
        std::vector<QByteArray> buffers;
        std::unique_ptr<parallelwork::InOrder<QByteArray>> encoded;
        QByteArray piece;
        bool started = false;
    };
    auto progress = std::make_shared<Progress>();
    return [progress, encoding, &store]() -> QByteArrayView {
        Progress& p = *progress;
        if (!std::exchange(p.started, true)) {
            // Started at the first call, so that a source never called starts no threads.
            p.cuts = store.lineStretches(stretchBytes());
            p.encoded = std::make_unique<parallelwork::InOrder<QByteArray>>(
                qsizetype(p.cuts.size()) - 1, [&store, encoding, &p](qsizetype index) {
                    QByteArray out;
                    {
                        std::lock_guard lock(p.buffersMutex);
                        if (!p.buffers.empty()) {
                            out = std::move(p.buffers.back());
                            p.buffers.pop_back();
                        }
                    }
                    if (out.capacity() == 0) {
                        out.reserve(3 * stretchBytes() + (1 << 20));
                        adviseHugePages(out.constData(), out.capacity());
                    }
                    ByteStore::LineRuns runs(store, p.cuts[size_t(index)],
                                             p.cuts[size_t(index) + 1]);
                    for (QByteArrayView run = runs.next(); !run.isEmpty(); run = runs.next())
                        appendUnicode(run, encoding, out);
                    return out;
                });
            p.piece = textencoding::byteOrderMark(encoding).toByteArray();
            if (!p.encoded->atEnd())
                p.piece += p.encoded->next();
            return p.piece;
        }
        QByteArray written = std::exchange(p.piece, QByteArray());
        if (written.isDetached() && written.capacity() > 0) {
            written.resize(0);
            std::lock_guard lock(p.buffersMutex);
            p.buffers.push_back(std::move(written));
        }
        if (!p.encoded->atEnd())
            p.piece = p.encoded->next();
        return p.piece;
    };
}

} // namespace storefile
