#include "text/byte_store.h"

#include "text/byte_scan.h"
#include "text/huge_pages.h"
#include "text/parallel_work.h"
#include "text/piece_memory.h"
#include "text/splice_writer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>

namespace {

constexpr qsizetype defaultPieceBytes = 64 * 1024;
std::atomic<qsizetype> askedPieceBytes = 0;

constexpr qint64 defaultStretchBytes = 4 << 20;
std::atomic<qint64> askedStretchBytes = 0;

qsizetype largestPiece() {
    return 2 * ByteStore::pieceBytes();
}

using bytescan::countLineBreaks;

// Whether a line starts at offset p of bytes (as the store counts breaks).
bool isLineStart(QByteArrayView bytes, qsizetype p) {
    return p == 0 || bytes[p - 1] == '\n' ||
           (bytes[p - 1] == '\r' && (p == bytes.size() || bytes[p] != '\n'));
}

// The bytes at the start of `before` that `after` begins with too, up to the end of the last
// line break among them: the lines in front of the first change.
qsizetype unchangedHead(QByteArrayView before, QByteArrayView after) {
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype same =
        std::mismatch(before.begin(), before.begin() + shorter, after.begin()).first -
        before.begin();
    while (same > 0 && !isLineStart(before, same))
        --same;
    return same;
}

// The bytes at the end of `before` that `after` ends with too, at most `most`, from a line
// start behind a line break among them: the lines behind the last change.
qsizetype unchangedTail(QByteArrayView before, QByteArrayView after, qsizetype most) {
    qsizetype common = 0;
    while (common < most && before[before.size() - 1 - common] == after[after.size() - 1 - common])
        ++common;
    qsizetype same = common;
    while (same > 0 && !(same < common && isLineStart(before, before.size() - same)))
        --same;
    return same;
}

// Buffers for what stretches become, each used again for the stretches to come, so that its
// memory is faulted in once.
class StretchBuffers {
public:
    QByteArray take() {
        QByteArray out;
        {
            std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                out = std::move(m_free.back());
                m_free.pop_back();
            }
        }
        if (out.capacity() == 0) {
            out.reserve(2 * ByteStore::parallelStretchBytes());
            adviseHugePages(out.constData(), out.capacity());
        }
        return out;
    }
    void giveBack(QByteArray out) {
        out.resize(0);
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(out));
    }

private:
    std::mutex m_mutex;
    std::vector<QByteArray> m_free;
};

} // namespace

// Writes pieces of pieceBytes from whatever it is given, into the buffers of pieces let go
// where it has them: a text rebuilt piece by piece then reuses its own memory instead of
// taking as much again from the system. Where it has none, it takes memory from an arena of
// huge pages rather than from the allocator, whose 4 KiB pages cost a page fault each.
class ByteStore::PieceWriter {
public:
    PieceWriter(std::vector<Piece>& out, qint64 expectedBytes)
        : m_out(out), m_expected(expectedBytes) {}

    void recycle(QByteArray&& bytes) {
        if (bytes.isDetached() && bytes.capacity() >= m_pieceBytes && m_spare.size() < 4)
            m_spare.push_back(std::move(bytes));
        else
            bytes = QByteArray();
    }

    void write(const char* data, qsizetype size) {
        while (size > 0) {
            if (!m_data)
                start();
            const qsizetype n = std::min(size, m_pieceBytes - m_used);
            std::memcpy(m_data + m_used, data, size_t(n));
            m_used += n;
            data += n;
            size -= n;
            if (m_used == m_pieceBytes)
                flush();
        }
    }

    void flush() {
        if (!m_data)
            return;
        if (m_used > 0 && m_own.isNull()) {
            m_out.push_back(Piece{QByteArray::fromRawData(m_data, m_used), 0, m_keeper});
        } else if (m_used > 0) {
            m_own.truncate(m_used);
            m_out.push_back(Piece{std::move(m_own), 0, {}});
        }
        m_own = QByteArray();
        m_keeper.reset();
        m_data = nullptr;
        m_used = 0;
    }

private:
    void start() {
        if (!m_spare.empty()) {
            m_own = std::move(m_spare.back());
            m_spare.pop_back();
            m_own.resize(m_pieceBytes);
            m_data = m_own.data();
        } else {
            if (!m_arena)
                m_arena.emplace(m_expected);
            PieceArena::Region region = m_arena->take(m_pieceBytes);
            m_data = region.data;
            m_keeper = std::move(region.keeper);
        }
        m_used = 0;
    }

    std::vector<Piece>& m_out;
    const qint64 m_expected;
    const qsizetype m_pieceBytes = ByteStore::pieceBytes();
    std::vector<QByteArray> m_spare;
    std::optional<PieceArena> m_arena;
    QByteArray m_own; // the piece being written, when it reuses a piece let go
    std::shared_ptr<const void> m_keeper; // else the arena's
    char* m_data = nullptr;
    qsizetype m_used = 0;
};

// The history changes the text only as an edit does: every change is told to the splice
// observer.
class ByteStore::HistoryText final : public EditHistory::Text {
public:
    explicit HistoryText(ByteStore& store) : m_store(store) {}
    qint64 size() const override { return m_store.m_size; }
    QByteArray bytes(qint64 from, qint64 to) const override { return m_store.bytes(from, to); }
    Change replace(qint64 from, qint64 to, QByteArrayView bytes) override {
        return m_store.apply(from, to, bytes);
    }
    Change splice(const Splices& splices, Removed* removed) override {
        return m_store.splice(splices, removed);
    }
    Change swapPieces(qint64 from, qint64 to, std::vector<Piece>& pieces) override {
        return m_store.swapPieces(from, to, pieces);
    }

private:
    ByteStore& m_store;
};

ByteStore::ByteStore() {
    reindex(0);
}

qsizetype ByteStore::pieceBytes() {
    const qsizetype asked = askedPieceBytes.load();
    return asked > 0 ? asked : defaultPieceBytes;
}

void ByteStore::setPieceBytes(qsizetype bytes) {
    askedPieceBytes = std::max<qsizetype>(bytes, 0);
}

qint64 ByteStore::parallelStretchBytes() {
    const qint64 asked = askedStretchBytes.load();
    return asked > 0 ? asked : defaultStretchBytes;
}

void ByteStore::setParallelStretchBytes(qint64 bytes) {
    askedStretchBytes = std::max<qint64>(bytes, 0);
}

ByteStore::Stretch::Stretch(const char* data, qsizetype size, std::shared_ptr<const void> keeper) {
    add(data, size, std::move(keeper));
}

void ByteStore::Stretch::add(const char* data, qsizetype size, std::shared_ptr<const void> keeper) {
    const qsizetype step = pieceBytes();
    std::vector<Piece> pieces;
    pieces.reserve(size_t((size + step - 1) / step));
    for (qsizetype at = 0; at < size; at += step) {
        const qsizetype n = std::min(step, size - at);
        // A CR at the very end counts as a break until the next stretch starts with an LF.
        const char following = at + n < size ? data[at + n] : '\0';
        pieces.push_back(Piece{QByteArray::fromRawData(data + at, n),
                               countLineBreaks(data + at, n, following), keeper});
    }
    join(m_pieces, std::move(pieces));
}

qint64 ByteStore::Stretch::size() const {
    qint64 size = 0;
    for (const Piece& piece : m_pieces)
        size += piece.bytes.size();
    return size;
}

// Appends pieces counted on their own: a CR that ended the first ones was counted as a break,
// which an LF that starts the others takes over.
void ByteStore::join(std::vector<Piece>& pieces, std::vector<Piece>&& more) {
    if (more.empty())
        return;
    // Read through const: a piece that is a view would be copied to be written.
    if (!pieces.empty() && pieces.back().bytes.endsWith('\r') && more.front().bytes.startsWith('\n'))
        --pieces.back().breaks;
    if (pieces.empty()) {
        pieces = std::move(more);
        return;
    }
    pieces.insert(pieces.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
}

void ByteStore::append(Stretch stretch) {
    if (stretch.isEmpty())
        return;
    const qsizetype changed = std::max<qsizetype>(qsizetype(m_pieces.size()) - 1, 0);
    join(m_pieces, std::move(stretch.m_pieces));
    reindex(changed);
    Q_ASSERT(countsHold(changed, qsizetype(m_pieces.size()) - 1));
}

// Whether the pieces from firstPiece to lastPiece (clamped) hold bytes and the breaks they
// were counted to hold, and the index adds them up: what every change must leave behind.
bool ByteStore::countsHold(qsizetype firstPiece, qsizetype lastPiece) const {
    firstPiece = std::max<qsizetype>(firstPiece, 0);
    lastPiece = std::min<qsizetype>(lastPiece, qsizetype(m_pieces.size()) - 1);
    for (qsizetype i = firstPiece; i <= lastPiece; ++i) {
        if (m_pieces[size_t(i)].bytes.isEmpty() || m_pieces[size_t(i)].breaks != countBreaks(i))
            return false;
    }
    const size_t count = m_pieces.size();
    return m_pieceStart.size() == count + 1 && m_pieceStart[count] == m_size &&
           m_breaksBefore[count] == m_breaks;
}

void ByteStore::clear() {
    m_pieces.clear();
    reindex(0);
    m_history.clear();
    m_history.setUnmodified();
}

qint64 ByteStore::countBreaks(qsizetype piece) const {
    const QByteArray& bytes = m_pieces[size_t(piece)].bytes;
    const char following =
        size_t(piece) + 1 < m_pieces.size() ? m_pieces[size_t(piece) + 1].bytes.at(0) : '\0';
    return countLineBreaks(bytes.constData(), bytes.size(), following);
}

void ByteStore::recount(qsizetype firstPiece, qsizetype lastPiece) {
    firstPiece = std::max<qsizetype>(firstPiece, 0);
    lastPiece = std::min<qsizetype>(lastPiece, qsizetype(m_pieces.size()) - 1);
    for (qsizetype i = firstPiece; i <= lastPiece; ++i) {
        Q_ASSERT(!m_pieces[size_t(i)].bytes.isEmpty());
        m_pieces[size_t(i)].breaks = countBreaks(i);
    }
}

void ByteStore::reindex(qsizetype fromPiece) {
    static std::atomic<quint64> revisions = 0;
    m_revision = ++revisions; // every change of the bytes ends here
    const size_t count = m_pieces.size();
    m_pieceStart.resize(count + 1);
    m_breaksBefore.resize(count + 1);
    if (fromPiece <= 0) {
        fromPiece = 0;
        m_pieceStart[0] = 0;
        m_breaksBefore[0] = 0;
    }
    for (size_t i = size_t(fromPiece); i < count; ++i) {
        m_pieceStart[i + 1] = m_pieceStart[i] + m_pieces[i].bytes.size();
        m_breaksBefore[i + 1] = m_breaksBefore[i] + m_pieces[i].breaks;
    }
    m_size = m_pieceStart[count];
    m_breaks = m_breaksBefore[count];
}

void ByteStore::append(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    // Only the new bytes are counted, so that filling the store a little at a time stays
    // linear. A CR that ended the text was counted as a break; an LF behind it takes that
    // break over.
    qsizetype changed = qsizetype(m_pieces.size());
    if (!m_pieces.empty()) {
        Piece& last = m_pieces.back();
        --changed;
        if (last.bytes.endsWith('\r') && bytes.front() == '\n')
            --last.breaks;
        if (last.bytes.size() < pieceBytes()) {
            const qsizetype n = std::min(bytes.size(), pieceBytes() - last.bytes.size());
            last.breaks += countLineBreaks(bytes.data(), n, n < bytes.size() ? bytes[n] : '\0');
            last.bytes.append(bytes.first(n));
            bytes = bytes.sliced(n);
        }
    }
    while (!bytes.isEmpty()) {
        const qsizetype n = std::min(bytes.size(), pieceBytes());
        m_pieces.push_back(
            Piece{bytes.first(n).toByteArray(),
                  countLineBreaks(bytes.data(), n, n < bytes.size() ? bytes[n] : '\0'), {}});
        bytes = bytes.sliced(n);
    }
    reindex(changed);
    Q_ASSERT(countsHold(changed, qsizetype(m_pieces.size()) - 1));
}

qsizetype ByteStore::pieceAt(qint64 offset) const {
    const auto it = std::upper_bound(m_pieceStart.begin(), m_pieceStart.end() - 1, offset);
    return std::clamp<qsizetype>(qsizetype(it - m_pieceStart.begin()) - 1, 0,
                                 std::max<qsizetype>(qsizetype(m_pieces.size()) - 1, 0));
}

char ByteStore::byteAt(qint64 offset) const {
    if (offset < 0 || offset >= m_size)
        return '\0';
    const qsizetype piece = pieceAt(offset);
    return m_pieces[size_t(piece)].bytes.at(offset - m_pieceStart[size_t(piece)]);
}

qint64 ByteStore::lineStart(qint64 line) const {
    if (line <= 0)
        return 0;
    if (line > m_breaks)
        return m_size;
    // The piece that holds the line-th break.
    const auto it = std::lower_bound(m_breaksBefore.begin() + 1, m_breaksBefore.end(), line);
    const size_t piece = size_t(it - m_breaksBefore.begin()) - 1;
    qint64 wanted = line - m_breaksBefore[piece];
    const QByteArray& bytes = m_pieces[piece].bytes;
    const char* data = bytes.constData();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = data[i];
        const bool lineBreak =
            c == '\n' ||
            (c == '\r' &&
             (i + 1 < bytes.size() ? data[i + 1] : byteAt(m_pieceStart[piece + 1])) != '\n');
        if (lineBreak) {
            if (--wanted == 0)
                return m_pieceStart[piece] + i + 1;
        }
    }
    Q_ASSERT_X(false, "ByteStore::lineStart", "a piece holds fewer breaks than counted");
    return m_size;
}

qint64 ByteStore::lineStartFrom(qint64 offset) const {
    if (offset <= 0)
        return 0;
    if (offset >= m_size)
        return m_size;
    // The line after the one that holds the byte before: offset itself when that byte ends a
    // line.
    return lineStart(lineAt(offset - 1) + 1);
}

std::vector<qint64> ByteStore::lineStretches(qint64 bytes) const {
    std::vector<qint64> cuts{0};
    bytes = std::max<qint64>(bytes, 1);
    for (qint64 at = lineStartFrom(bytes); at < m_size; at = lineStartFrom(at + bytes))
        cuts.push_back(at);
    cuts.push_back(m_size);
    return cuts;
}

qint64 ByteStore::lineAt(qint64 offset) const {
    if (offset >= m_size)
        return m_breaks;
    if (offset <= 0)
        return 0;
    const qsizetype piece = pieceAt(offset);
    const qint64 start = m_pieceStart[size_t(piece)];
    const QByteArray& bytes = m_pieces[size_t(piece)].bytes;
    // Breaks that end before offset; the byte at offset follows the last byte looked at.
    return m_breaksBefore[size_t(piece)] +
           countLineBreaks(bytes.constData(), offset - start, bytes.at(offset - start));
}

void ByteStore::forEachPiece(qint64 from, qint64 to,
                             const std::function<void(QByteArrayView)>& visit) const {
    from = std::clamp<qint64>(from, 0, m_size);
    to = std::clamp<qint64>(to, from, m_size);
    for (qsizetype piece = pieceAt(from); from < to; ++piece) {
        const QByteArray& bytes = m_pieces[size_t(piece)].bytes;
        const qint64 start = m_pieceStart[size_t(piece)];
        const qint64 end = std::min<qint64>(to, start + bytes.size());
        visit(QByteArrayView(bytes).sliced(from - start, end - from));
        from = end;
    }
}

QByteArray ByteStore::bytes(qint64 from, qint64 to) const {
    QByteArray out;
    from = std::clamp<qint64>(from, 0, m_size);
    to = std::clamp<qint64>(to, from, m_size);
    out.reserve(to - from);
    forEachPiece(from, to, [&out](QByteArrayView piece) { out.append(piece); });
    return out;
}

ByteStore::LineRuns::LineRuns(const ByteStore& store, qint64 from, qint64 to)
    : m_store(store), m_at(std::clamp<qint64>(from, 0, store.size())),
      m_to(std::clamp<qint64>(to, m_at, store.size())), m_offset(m_at) {
    m_piece = m_at < store.size() ? size_t(store.pieceAt(m_at)) : store.m_pieces.size();
}

QByteArrayView ByteStore::LineRuns::next() {
    const std::vector<Piece>& pieces = m_store.m_pieces;
    while (m_at < m_to) {
        const size_t i = m_piece;
        const QByteArrayView piece = pieces[i].bytes;
        const qint64 start = m_store.m_pieceStart[i];
        const qsizetype from = m_at - start;
        const qsizetype to = qsizetype(std::min<qint64>(piece.size(), m_to - start));
        const QByteArrayView part = piece.sliced(from, to - from);
        qsizetype end = part.size(); // the range ends on a line start
        if (start + to < m_to) {
            // Behind the last LF, or behind a CR whose next byte is known not to be an LF.
            end = part.lastIndexOf('\n') + 1;
            const qsizetype cr = part.lastIndexOf('\r');
            if (cr >= end && (cr + 1 < part.size() || pieces[i + 1].bytes.at(0) != '\n'))
                end = cr + 1;
        }
        if (to == piece.size())
            ++m_piece;
        m_at = start + to;
        if (end == 0) { // no line ends in this part
            if (m_crossing.isEmpty())
                m_crossingAt = start + from;
            m_crossing.append(part);
            continue;
        }
        QByteArrayView run = part.first(end);
        m_offset = start + from;
        if (!m_crossing.isEmpty()) {
            std::swap(m_run, m_crossing);
            m_run.append(run);
            run = m_run;
            m_offset = m_crossingAt;
            m_crossing.resize(0);
        }
        if (end < part.size()) {
            m_crossingAt = start + from + end;
            m_crossing.append(part.sliced(end));
        }
        return run;
    }
    Q_ASSERT(m_crossing.isEmpty());
    m_offset = m_to;
    return {};
}

void ByteStore::transform(const std::function<void(QByteArrayView, QByteArray&)>& transform) {
    std::vector<Piece> made;
    PieceWriter writer(made, m_size);
    LineRuns runs(*this);
    QByteArray out;
    size_t released = 0;
    for (QByteArrayView run = runs.next(); !run.isEmpty(); run = runs.next()) {
        out.resize(0);
        transform(run, out);
        writer.write(out.constData(), out.size());
        for (; released < runs.piecesPassed(); ++released) {
            writer.recycle(std::move(m_pieces[released].bytes));
            m_pieces[released].keeper.reset();
        }
    }
    writer.flush();
    takePieces(made);
    clearHistory();
}

bool ByteStore::transformInParallel(
    const std::function<bool(QByteArrayView, QByteArray&)>& transform) {
    const std::vector<qint64> cuts = lineStretches(parallelStretchBytes());
    const qsizetype count = qsizetype(cuts.size()) - 1;
    PieceArena arena(m_size);
    std::atomic<bool> failed = false;
    // What a stretch becomes gathers in a buffer, then goes into the arena in one copy of
    // exactly its size.
    StretchBuffers buffers;
    auto makeStretch = [&](qsizetype index) -> std::optional<Stretch> {
        QByteArray out = buffers.take();
        LineRuns runs(*this, cuts[size_t(index)], cuts[size_t(index) + 1]);
        for (QByteArrayView run = runs.next(); !run.isEmpty() && !failed; run = runs.next()) {
            if (!transform(run, out))
                failed = true;
        }
        std::optional<Stretch> made;
        if (!failed) {
            made.emplace();
            for (qsizetype done = 0, got = 0; done < out.size(); done += got) {
                const PieceArena::Region region = arena.takeSome(out.size() - done, got);
                std::memcpy(region.data, out.constData() + done, size_t(got));
                made->add(region.data, got, region.keeper);
            }
        }
        buffers.giveBack(std::move(out));
        return made;
    };
    std::vector<Piece> pieces;
    bool done = true;
    {
        parallelwork::InOrder<std::optional<Stretch>> made(count, makeStretch);
        size_t released = 0;
        while (!made.atEnd()) {
            std::optional<Stretch> next = made.next();
            if (!next) {
                done = false;
                break;
            }
            join(pieces, std::move(next->m_pieces));
            // The stretches to come start in this piece or a later one: the earlier ones go.
            const size_t needed =
                made.atEnd() ? m_pieces.size() : size_t(pieceAt(cuts[size_t(made.taken())]));
            for (; released < needed; ++released)
                m_pieces[released] = Piece{};
        }
    } // the workers are done with the pieces
    if (!done) {
        clear();
        return false;
    }
    m_pieces = std::move(pieces);
    reindex(0);
    clearHistory();
    Q_ASSERT(countsHold(0, qsizetype(m_pieces.size()) - 1));
    return true;
}

std::optional<std::vector<ByteStore::Rewrite>> ByteStore::rewritesInParallel(
    const std::function<bool(QByteArrayView, QByteArray&)>& transform) const {
    const std::vector<qint64> cuts = lineStretches(parallelStretchBytes());
    const qsizetype count = qsizetype(cuts.size()) - 1;
    PieceArena arena(m_size);
    std::atomic<bool> failed = false;
    // As in transformInParallel: the lines that changed are copied into the arena in exactly
    // their size.
    StretchBuffers buffers;
    auto makeRewrite = [&](qsizetype index) -> std::optional<Rewrite> {
        QByteArray out = buffers.take();
        const qint64 from = cuts[size_t(index)];
        qint64 head = -1;      // the bytes of the stretch in front of the first change
        qint64 changedTo = 0;  // behind the last run that changed, in the stretch
        qint64 madeTo = 0;     // and in what the stretch became
        qsizetype tail = 0;    // the bytes of that run behind its last change
        LineRuns runs(*this, from, cuts[size_t(index) + 1]);
        for (QByteArrayView run = runs.next(); !run.isEmpty() && !failed; run = runs.next()) {
            const qsizetype before = out.size();
            if (!transform(run, out)) {
                failed = true;
                break;
            }
            const QByteArrayView made = QByteArrayView(out).sliced(before);
            if (made == run)
                continue;
            const qsizetype runHead = head < 0 ? unchangedHead(run, made) : 0;
            if (head < 0)
                head = runs.offset() - from + runHead;
            tail = unchangedTail(run, made, std::min(run.size(), made.size()) - runHead);
            changedTo = runs.offset() - from + run.size();
            madeTo = out.size();
        }
        std::optional<Rewrite> rewrite;
        if (!failed && head >= 0) {
            rewrite.emplace();
            rewrite->from = from + head;
            rewrite->to = from + changedTo - tail;
            const qsizetype size = qsizetype(madeTo - tail - head);
            for (qsizetype done = 0, got = 0; done < size; done += got) {
                const PieceArena::Region region = arena.takeSome(size - done, got);
                std::memcpy(region.data, out.constData() + head + done, size_t(got));
                rewrite->with.add(region.data, got, region.keeper);
            }
        }
        buffers.giveBack(std::move(out));
        return rewrite;
    };
    std::vector<Rewrite> rewrites;
    {
        parallelwork::InOrder<std::optional<Rewrite>> made(count, makeRewrite);
        while (!made.atEnd() && !failed) {
            std::optional<Rewrite> next = made.next();
            if (next)
                rewrites.push_back(std::move(*next));
        }
    } // the workers are done with the store
    if (failed)
        return std::nullopt;
    return rewrites;
}

ByteStore::Change ByteStore::rewrite(std::vector<Rewrite> rewrites) {
    if (rewrites.empty())
        return Change{};
    HistoryText text(*this);
    m_history.beginStep();
    qint64 grown = 0; // by the rewrites before
    qint64 end = 0;
    for (Rewrite& rewrite : rewrites) {
        Q_ASSERT(rewrite.from >= end && rewrite.to >= rewrite.from && rewrite.to + grown <= m_size);
        end = rewrite.to;
        const Change change = m_history.replacePieces(
            text, rewrite.from + grown, rewrite.to + grown, std::move(rewrite.with.m_pieces));
        grown += change.newEnd - change.oldEnd;
    }
    m_history.endStep();
    return Change{rewrites.front().from, end, end + grown};
}

ByteStore::Change ByteStore::swapPieces(qint64 from, qint64 to, std::vector<Piece>& pieces) {
    if (m_spliceObserver) {
        // The pieces one after the other, each behind the one before, each with what keeps its
        // bytes: a piece that holds its own shares them with the observer.
        if (pieces.empty())
            m_spliceObserver(from, to - from, {}, {});
        for (size_t i = 0; i < pieces.size(); ++i) {
            const Piece& piece = pieces[i];
            const std::shared_ptr<const void> keeper =
                piece.keeper ? piece.keeper : std::make_shared<const QByteArray>(piece.bytes);
            m_spliceObserver(i == 0 ? from : to, i == 0 ? to - from : 0, piece.bytes, keeper);
        }
        m_spliceObserver(-1, 0, {}, {});
    }
    return movePieces(from, to, pieces);
}

ByteStore::Change ByteStore::movePieces(qint64 from, qint64 to, std::vector<Piece>& pieces) {
    Q_ASSERT(from >= 0 && from <= to && to <= m_size);
    qint64 inserted = 0;
    for (const Piece& piece : pieces)
        inserted += piece.bytes.size();
    // Pieces first .. end-1 hold the bytes that go, or the place the new ones go to when that
    // is inside a piece; what they hold in front of `from` and behind `to` stays, as views.
    const size_t count = m_pieces.size();
    const size_t first = from < m_size ? size_t(pieceAt(from)) : count;
    size_t end = first;
    if (to > from)
        end = size_t(pieceAt(to - 1)) + 1;
    else if (first < count && from > m_pieceStart[first])
        end = first + 1;
    std::vector<Piece> taken;
    std::optional<Piece> head;
    std::optional<Piece> tail;
    for (size_t i = first; i < end; ++i) {
        Piece& old = m_pieces[i];
        const qint64 start = m_pieceStart[i];
        const qint64 size = old.bytes.size();
        const qint64 low = std::max<qint64>(from - start, 0);
        const qint64 high = std::min<qint64>(to - start, size);
        if (low == 0 && high == size) {
            taken.push_back(std::move(old));
            continue;
        }
        const auto keeper = std::make_shared<const Piece>(old);
        const auto view = [&keeper](qint64 a, qint64 b) {
            return Piece{QByteArray::fromRawData(keeper->bytes.constData() + a, qsizetype(b - a)),
                         0, keeper};
        };
        if (low > 0)
            head = view(0, low);
        if (high > low)
            taken.push_back(view(low, high));
        if (high < size)
            tail = view(high, size);
    }
    std::vector<Piece> run;
    run.reserve(pieces.size() + 2);
    if (head)
        run.push_back(std::move(*head));
    std::move(pieces.begin(), pieces.end(), std::back_inserter(run));
    if (tail)
        run.push_back(std::move(*tail));
    m_pieces.erase(m_pieces.begin() + qsizetype(first), m_pieces.begin() + qsizetype(end));
    m_pieces.insert(m_pieces.begin() + qsizetype(first), std::make_move_iterator(run.begin()),
                    std::make_move_iterator(run.end()));
    // Only the pieces at the edges of the run can count wrong: those whose follower changed,
    // and the views cut here.
    const qsizetype runStart = qsizetype(first);
    const qsizetype runEnd = runStart + qsizetype(run.size());
    recount(runStart - 1, runStart + 1);
    recount(runEnd - 2, runEnd - 1);
    reindex(std::max<qsizetype>(runStart - 1, 0));
    Q_ASSERT(countsHold(runStart - 1, runEnd));
    pieces = std::move(taken);
    return Change{from, to, from + inserted};
}

void ByteStore::spliceAll(const SpliceSource& nextSplice) {
    // Pieces that no splice touches stay as they are, bytes, counts and all; the bytes kept
    // around a splice become views of the pieces they were in, and only the bytes put in are
    // new. Ten thousand edits spread over a big text then copy next to nothing of it. Where the
    // splices crowd (a change of many places), the stretch between two pieces kept whole is
    // copied instead, into pieces of the usual size.
    constexpr size_t newPiece = std::numeric_limits<size_t>::max();
    std::vector<Piece> out;
    std::vector<size_t> origin; // of each piece of out: its index in m_pieces, or newPiece
    out.reserve(m_pieces.size());
    origin.reserve(m_pieces.size());
    const auto put = [&](Piece piece, size_t from) {
        out.push_back(std::move(piece));
        origin.push_back(from);
    };
    std::vector<Piece> stretch; // views and new bytes since the last piece kept whole
    qint64 stretchBytes = 0;
    const auto endStretch = [&] {
        if (stretchBytes >= qint64(stretch.size()) * (pieceBytes() / 16)) {
            for (Piece& part : stretch)
                put(std::move(part), newPiece);
        } else {
            QByteArray joined;
            for (const Piece& part : stretch) {
                for (QByteArrayView bytes = part.bytes; !bytes.isEmpty();) {
                    if (joined.isEmpty())
                        joined.reserve(pieceBytes());
                    const qsizetype n = std::min(bytes.size(), pieceBytes() - joined.size());
                    joined.append(bytes.first(n));
                    bytes = bytes.sliced(n);
                    if (joined.size() == pieceBytes())
                        put(Piece{std::exchange(joined, {}), 0, {}}, newPiece);
                }
            }
            if (!joined.isEmpty())
                put(Piece{std::move(joined), 0, {}}, newPiece);
        }
        stretch.clear();
        stretchBytes = 0;
    };
    const auto addToStretch = [&](Piece part) {
        stretchBytes += part.bytes.size();
        stretch.push_back(std::move(part));
    };
    size_t piece = 0;
    qint64 within = 0; // in m_pieces[piece]
    qint64 at = 0;     // in the old text
    // What keeps the bytes of m_pieces[piece] alive for its views: the piece itself, whose
    // bytes are its own or a view of what its keeper keeps.
    std::shared_ptr<const void> held;
    size_t heldPiece = newPiece;
    // Passes the old bytes up to `to`, keeping them or (keep false) leaving them out.
    const auto advance = [&](qint64 to, bool keep) {
        while (at < to && piece < m_pieces.size()) {
            Piece& old = m_pieces[piece];
            const qint64 size = old.bytes.size();
            const qint64 n = std::min(to - at, size - within);
            if (keep && n == size) {
                endStretch();
                put(std::move(old), piece);
            } else if (keep) {
                if (heldPiece != piece) {
                    held = std::make_shared<const Piece>(old);
                    heldPiece = piece;
                }
                addToStretch(
                    Piece{QByteArray::fromRawData(old.bytes.constData() + within, n), 0, held});
            }
            within += n;
            at += n;
            if (within == size) {
                ++piece;
                within = 0;
            }
        }
    };
    qint64 end = 0;
    qint64 spliceAt = 0;
    qint64 length = 0;
    QByteArrayView with;
    while (nextSplice(spliceAt, length, with)) {
        Q_ASSERT(spliceAt >= end && length >= 0 && spliceAt + length <= m_size);
        end = spliceAt + length;
        advance(spliceAt, true);
        advance(spliceAt + length, false);
        if (!with.isEmpty())
            addToStretch(Piece{with.toByteArray(), 0, {}});
    }
    advance(m_size, true);
    endStretch();
    const size_t oldCount = m_pieces.size();
    m_pieces = std::move(out);
    // A piece's breaks depend on the byte that follows it: new pieces are counted, and so is a
    // piece kept whose follower is no longer the one it had.
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        const size_t follower = i + 1 < m_pieces.size() ? origin[i + 1] : oldCount;
        if (origin[i] == newPiece || follower == newPiece || follower != origin[i] + 1)
            m_pieces[i].breaks = countBreaks(qsizetype(i));
    }
    reindex(0);
    Q_ASSERT(countsHold(0, qsizetype(m_pieces.size()) - 1));
    clearHistory();
}

// The pieces a rebuild wrote become the text.
void ByteStore::takePieces(std::vector<Piece>& made) {
    m_pieces = std::move(made);
    recount(0, qsizetype(m_pieces.size()) - 1);
    reindex(0);
}

void ByteStore::forEachLineRun(const std::function<bool(QByteArrayView, qint64)>& visit) const {
    LineRuns runs(*this);
    for (QByteArrayView run = runs.next(); !run.isEmpty(); run = runs.next()) {
        if (!visit(run, runs.offset()))
            return;
    }
}

ByteStore::Change ByteStore::apply(qint64 from, qint64 to, QByteArrayView bytes) {
    const Change change = applyUntold(from, to, bytes);
    if (m_spliceObserver) {
        m_spliceObserver(from, to - from, bytes, {});
        m_spliceObserver(-1, 0, {}, {});
    }
    return change;
}

ByteStore::Change ByteStore::applyUntold(qint64 from, qint64 to, QByteArrayView bytes) {
    if (m_pieces.empty()) {
        append(bytes);
        return Change{0, 0, bytes.size()};
    }
    const qsizetype first = pieceAt(from);
    const qsizetype last = to > from ? pieceAt(to - 1) : first;
    const QByteArray& head = m_pieces[size_t(first)].bytes;
    const QByteArray& tail = m_pieces[size_t(last)].bytes;
    const qint64 headLength = from - m_pieceStart[size_t(first)];
    const qint64 tailFrom = to - m_pieceStart[size_t(last)];
    const qint64 length = headLength + bytes.size() + (tail.size() - tailFrom);

    std::vector<Piece> made;
    if (length <= largestPiece()) {
        QByteArray joined;
        joined.reserve(length);
        joined.append(QByteArrayView(head).first(headLength));
        joined.append(bytes);
        joined.append(QByteArrayView(tail).sliced(tailFrom));
        if (!joined.isEmpty())
            made.push_back(Piece{std::move(joined), 0, {}});
    } else {
        PieceWriter writer(made, length);
        writer.write(head.constData(), headLength);
        writer.write(bytes.data(), bytes.size());
        writer.write(tail.constData() + tailFrom, tail.size() - tailFrom);
        writer.flush();
    }
    const auto begin = m_pieces.begin() + first;
    const qsizetype kept = std::min<qsizetype>(qsizetype(made.size()), last - first + 1);
    for (qsizetype i = 0; i < kept; ++i)
        begin[i] = std::move(made[size_t(i)]);
    if (qsizetype(made.size()) > kept) {
        m_pieces.insert(begin + kept, std::make_move_iterator(made.begin() + kept),
                        std::make_move_iterator(made.end()));
    } else {
        m_pieces.erase(begin + kept, begin + (last - first + 1));
    }
    recount(first - 1, first + qsizetype(made.size()) - 1);
    reindex(std::max<qsizetype>(first - 1, 0));
    Q_ASSERT(countsHold(first - 1, first + qsizetype(made.size())));
    return Change{from, to, from + bytes.size()};
}

ByteStore::Change ByteStore::replace(qint64 from, qint64 to, QByteArrayView bytes, Merge merge) {
    from = std::clamp<qint64>(from, 0, m_size);
    to = std::clamp<qint64>(to, from, m_size);
    QByteArray removed = this->bytes(from, to);
    if (removed == bytes)
        return Change{from, from, from};
    m_history.recordReplace(from, std::move(removed), bytes.size(), merge);
    return apply(from, to, bytes);
}

ByteStore::Change ByteStore::splice(const Splices& splices, Removed* removed) {
    const qsizetype count = splices.count();
    if (count == 0)
        return Change{};
    // The new text is made on worker threads a stretch of pieces at a time, while the store
    // is only read: a stretch without a splice keeps its pieces as they are, one with splices
    // is written anew, in exactly its size, into memory of huge pages. A stretch begins where
    // the last splice of the one before ends, so that no splice is cut in two. The stretches
    // go into the store a batch at a time, here, with no work running, and the old pieces of
    // each batch are let go: the text is never held twice, and whoever reads the store while
    // a batch is made reads a whole text. The observer hears of the change at the end, at once,
    // written as the journal keeps it, stretch by stretch on the worker threads.
    const bool toldAtOnce = m_spliceObserver && count > 1;
    const qint64 withSize = splices.withEach > 0 ? splices.withEach : splices.with.size();
    // Offsets, pieces and splices are those of the text before the change.
    struct Part {
        size_t firstPiece = 0;
        size_t endPiece = 0;
        qint64 from = 0;
        qint64 to = 0;
        qsizetype firstSplice = 0;
        qsizetype endSplice = 0;
        OccurrenceGaps::Walk::Position walk; // before the gap of the first splice
        qint64 previousEnd = 0;              // of the splice before the first
        bool kept = false;                   // its pieces as they are
    };
    struct Made {
        std::vector<Piece> pieces;
        QByteArray journal;
        QByteArray removed;
    };
    std::vector<Part> parts;
    Change change{-1, 0, 0};
    const qint64 oldSize = m_size;
    // Where the pieces begin in the text before the change.
    const std::vector<qint64> oldStart = m_pieceStart;

    const auto plan = [&](std::atomic<qint64>&) {
        const qint64 partBytes =
            std::clamp<qint64>(m_size / (8 * std::max(parallelwork::threads(), 1)), pieceBytes(),
                               parallelStretchBytes());
        const size_t pieceCount = m_pieces.size();
        OccurrenceGaps::Walk walk(splices.gaps);
        OccurrenceGaps::Walk::Position position;
        qsizetype next = 0;  // the next splice
        qint64 nextAt = 0;   // where it begins, once peeked
        bool peeked = false;
        qint64 lastEnd = 0;  // where the splice before it ends
        const auto peek = [&] {
            if (!peeked && next < count) {
                position = walk.position();
                nextAt = lastEnd + walk.next();
                peeked = true;
            }
        };
        size_t piece = 0;
        qint64 from = 0;
        do {
            Part part{piece, piece, from, 0, next, next, {}, lastEnd, false};
            qint64 bytes = 0;
            while (part.endPiece < pieceCount && bytes < partBytes)
                bytes += m_pieces[part.endPiece++].bytes.size();
            const bool last = part.endPiece == pieceCount;
            qint64 to = std::max(oldStart[part.endPiece], from);
            peek();
            part.walk = position;
            while (next < count && (last || nextAt < to)) {
                if (change.from < 0)
                    change.from = nextAt;
                lastEnd = nextAt + splices.length;
                to = std::max(to, lastEnd);
                ++next;
                peeked = false;
                peek();
            }
            part.endSplice = next;
            part.to = to;
            // Not where the splice before reached into it.
            part.kept = part.firstSplice == part.endSplice &&
                        part.from == oldStart[part.firstPiece];
            parts.push_back(part);
            piece = part.endPiece;
            from = to;
        } while (piece < pieceCount);
        Q_ASSERT(next == count && from == m_size && lastEnd <= m_size);
        change.oldEnd = lastEnd;
    };
    runWork(m_size, plan);

    // Makes part `index` from the store as it stands: the old bytes of the parts not yet put
    // in are where they were, `grown` bytes further on.
    qint64 grown = 0;
    PieceArena arena(m_size);
    const auto makePart = [&](qsizetype index) -> Made {
        const Part& part = parts[size_t(index)];
        Made out;
        if (part.kept) {
            // The same pieces, sharing their bytes.
            const size_t first = size_t(pieceAt(part.from + grown));
            for (size_t i = first; i < first + (part.endPiece - part.firstPiece); ++i)
                out.pieces.push_back(m_pieces[i]);
            return out;
        }
        const qsizetype splicesHere = part.endSplice - part.firstSplice;
        const qint64 size = part.to - part.from + splicesHere * (withSize - splices.length);
        const PieceArena::Region region =
            size > 0 ? arena.take(qsizetype(size)) : PieceArena::Region{};
        char* to = region.data;
        size_t inPiece = size_t(pieceAt(part.from + grown));
        // Copies the old bytes from `start` to `end` into `into`, from the piece inPiece or
        // those behind it.
        const auto copy = [&](qint64 start, qint64 end, char* into) {
            start += grown;
            end += grown;
            while (start < end) {
                while (m_pieceStart[inPiece + 1] <= start)
                    ++inPiece;
                const qint64 n = std::min(end, m_pieceStart[inPiece + 1]) - start;
                std::memcpy(into,
                            m_pieces[inPiece].bytes.constData() + (start - m_pieceStart[inPiece]),
                            size_t(n));
                into += n;
                start += n;
            }
            return into;
        };
        std::optional<editjournal::SpliceWriter> journal;
        if (toldAtOnce)
            journal.emplace(part.previousEnd, part.firstSplice > 0
                                                  ? splices.withAt(part.firstSplice - 1)
                                                  : QByteArrayView());
        if (removed)
            out.removed.resize(splicesHere * splices.length);
        char* removedTo = out.removed.data();
        OccurrenceGaps::Walk gaps(splices.gaps, part.walk);
        qint64 at = part.from;
        qint64 end = part.previousEnd;
        for (qsizetype i = part.firstSplice; i < part.endSplice; ++i) {
            const qint64 spliceAt = end + gaps.next();
            end = spliceAt + splices.length;
            const QByteArrayView with = splices.withAt(i);
            to = copy(at, spliceAt, to);
            if (removed)
                removedTo = copy(spliceAt, end, removedTo);
            if (!with.isEmpty())
                std::memcpy(to, with.data(), size_t(with.size()));
            to += with.size();
            if (journal)
                journal->add(spliceAt, splices.length, with);
            at = end;
        }
        to = copy(at, part.to, to);
        Q_ASSERT(to == region.data + size);
        if (size > 0)
            out.pieces = Stretch(region.data, qsizetype(size), region.keeper).m_pieces;
        if (journal)
            out.journal = journal->take();
        return out;
    };

    QByteArray journal;
    const qint64 batchBytes = 4 * parallelStretchBytes();
    for (size_t first = 0; first < parts.size();) {
        size_t end = first;
        qint64 bytes = 0;
        while (end < parts.size() && (end == first || bytes < batchBytes)) {
            bytes += parts[end].to - parts[end].from;
            ++end;
        }
        std::vector<Made> made;
        made.reserve(end - first);
        runWork(m_size, [&](std::atomic<qint64>& progress) {
            parallelwork::InOrder<Made> making(
                qsizetype(end - first), [&](qsizetype i) { return makePart(qsizetype(first) + i); });
            while (!making.atEnd()) {
                made.push_back(making.next());
                progress.fetch_add(parts[first + made.size() - 1].to -
                                   parts[first + made.size() - 1].from);
            }
        });
        // The batch goes in; the old pieces it replaces go.
        std::vector<Piece> pieces;
        for (Made& part : made) {
            std::move(part.pieces.begin(), part.pieces.end(), std::back_inserter(pieces));
            journal.append(part.journal);
            if (removed)
                removed->addClosed(part.removed, splices.length);
        }
        made.clear();
        // A piece's breaks were counted with the byte that followed it then; only a CR at its
        // end depends on that byte. The last one's follower is the store's next piece.
        for (size_t i = 0; i + 1 < pieces.size(); ++i) {
            const QByteArray& own = pieces[i].bytes;
            if (own.endsWith('\r'))
                pieces[i].breaks =
                    countLineBreaks(own.constData(), own.size(), pieces[i + 1].bytes.at(0));
        }
        qint64 newBytes = 0;
        for (const Piece& piece : pieces)
            newBytes += piece.bytes.size();
        const qint64 from = parts[first].from;
        const qint64 to = parts[end - 1].to;
        movePieces(from + grown, to + grown, pieces);
        grown += newBytes - (to - from);
        first = end;
    }
    Q_ASSERT(countsHold(0, qsizetype(m_pieces.size()) - 1));

    if (m_spliceObserver) {
        if (toldAtOnce) {
            const auto held = std::make_shared<const QByteArray>(std::move(journal));
            m_spliceObserver(-2, count, *held, held);
        } else {
            OccurrenceGaps::Walk gaps(splices.gaps);
            for (qsizetype i = 0, end = 0; i < count; ++i) {
                const qint64 at = end + gaps.next();
                m_spliceObserver(at, splices.length, splices.withAt(i), {});
                end = at + splices.length;
            }
        }
        m_spliceObserver(-1, 0, {}, {});
    }
    change.newEnd = change.oldEnd + (m_size - oldSize);
    return change;
}

void ByteStore::runWork(qint64 bytes, const std::function<void(std::atomic<qint64>&)>& work) {
    if (m_workRunner) {
        m_workRunner(bytes, work);
    } else {
        std::atomic<qint64> progress = 0;
        work(progress);
    }
}

std::vector<qint64> OccurrenceList::offsets() const {
    std::vector<qint64> offsets;
    offsets.reserve(m_gaps.size());
    qint64 end = 0;
    for (OccurrenceGaps::Walk gaps(m_gaps); !gaps.atEnd();) {
        const qint64 gap = gaps.next();
        offsets.push_back(end + gap);
        end += gap + m_pattern.size();
    }
    return offsets;
}

qint64 OccurrenceList::offsetAfterReplacing(qint64 offset, qint64 replacementLength) const {
    const qint64 growth = replacementLength - m_pattern.size();
    qint64 start = 0;
    qint64 moved = 0;
    for (OccurrenceGaps::Walk gaps(m_gaps); !gaps.atEnd();) {
        start += gaps.next();
        if (start >= offset)
            break;
        if (start + m_pattern.size() > offset)
            return start + moved + replacementLength; // inside this occurrence
        moved += growth;
        start += m_pattern.size();
    }
    return offset + moved;
}

ByteStore::Change ByteStore::replaceAt(OccurrenceList list, QByteArrayView replacement) {
    if (list.isEmpty() || list.m_pattern.isEmpty())
        return Change{};
    const qint64 first = OccurrenceGaps::Walk(list.m_gaps).next();
    const qint64 end = list.m_end;
    const qint64 oldSize = m_size;
    HistoryText text(*this);
    m_history.replaceOccurrences(text, std::move(list.m_gaps), list.m_pattern, list.m_exact,
                                 replacement);
    return Change{first, end, end + (m_size - oldSize)};
}

ByteStore::Change ByteStore::undo() {
    HistoryText text(*this);
    return m_history.undo(text);
}

ByteStore::Change ByteStore::redo() {
    HistoryText text(*this);
    return m_history.redo(text);
}
