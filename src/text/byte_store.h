#pragma once

#include "text/edit_history.h"
#include "text/text_piece.h"

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Where the occurrences of a pattern stand in a text, in four bytes each: the distance of each
// from the end of the one before it (from the start of the text for the first).
class OccurrenceList {
public:
    OccurrenceList() = default;
    // exact: the bytes of every occurrence are the pattern's (a search that respects case);
    // otherwise each occurrence's own bytes are read when they are replaced.
    OccurrenceList(QByteArrayView pattern, bool exact)
        : m_pattern(pattern.toByteArray()), m_exact(exact) {}

    // Offsets come in ascending order and occurrences do not overlap.
    void add(qint64 offset) {
        m_gaps.add(offset - m_end);
        m_end = offset + m_pattern.size();
    }
    void reserve(qsizetype count) { m_gaps.reserve(count); }
    qsizetype count() const { return m_gaps.size(); }
    bool isEmpty() const { return m_gaps.isEmpty(); }
    const QByteArray& pattern() const { return m_pattern; }
    std::vector<qint64> offsets() const;
    // Where an offset of the text goes when every occurrence is replaced by replacementLength
    // bytes: it moves with the text before it, and from inside an occurrence to its end.
    qint64 offsetAfterReplacing(qint64 offset, qint64 replacementLength) const;

private:
    friend class ByteStore;
    QByteArray m_pattern;
    bool m_exact = true;
    OccurrenceGaps m_gaps;
    qint64 m_end = 0; // behind the last occurrence
};

// A document's bytes held in pieces of a few dozen kilobytes, with the line breaks of every
// piece counted, and the history of its edits for undo and redo (EditHistory, which undoes and
// redoes its steps through the store).
//
// An edit copies one or two pieces, never the whole text, and finding a line or an offset
// takes a binary search over the pieces and a scan inside one.
//
// Line breaks are LF, CR LF and CR, as in a file: a CR directly followed by an LF breaks the
// line once, at the LF.
//
// A piece holds its own bytes, or is a view of memory that something else owns and the piece
// keeps alive, as the blocks that a file is read into on several threads at once (Stretch).
class ByteStore {
    using Piece = TextPiece;

public:
    ByteStore();

    // The size pieces are filled to (an edit splits a piece that grows past twice as much).
    // Tests make it small so that a small text has edges everywhere; stores made before keep
    // their pieces.
    static qsizetype pieceBytes();
    static void setPieceBytes(qsizetype bytes); // 0: the default
    // About the size of the stretches of whole lines that work spread over threads takes one at a
    // time (see lineStretches): a few megabytes, so that every core has work to the end and what
    // waits to be joined stays small. Tests make it small to put stretch edges everywhere.
    static qint64 parallelStretchBytes();
    static void setParallelStretchBytes(qint64 bytes); // 0: the default

    // Empties the store, its history included, and marks it unmodified.
    void clear();
    // Adds bytes at the end, outside the history: how a document is filled as it is read.
    void append(QByteArrayView bytes);

    // Bytes cut into pieces and their line breaks counted away from any store, on whatever
    // thread, to be appended to one in order: how a file read on several threads at once fills
    // its store. The pieces are views of the bytes, not copies.
    class Stretch {
    public:
        Stretch() = default;
        // The `size` bytes at data, which `keeper` keeps alive for as long as a piece needs them.
        Stretch(const char* data, qsizetype size, std::shared_ptr<const void> keeper);
        // Adds the bytes that follow, kept by a keeper of their own.
        void add(const char* data, qsizetype size, std::shared_ptr<const void> keeper);
        bool isEmpty() const { return m_pieces.empty(); }
        qint64 size() const;

    private:
        friend class ByteStore;
        std::vector<Piece> m_pieces;
    };
    // Adds a stretch at the end, outside the history (a CR that ended the text and an LF that
    // starts the stretch make one break).
    void append(Stretch stretch);

    qint64 size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // Lines as the line breaks count them: one more than there are breaks.
    qint64 lineCount() const { return 1 + m_breaks; }
    // The offset of the first byte of a line (0-based); size() for a line past the last.
    qint64 lineStart(qint64 line) const;
    // The line that holds the byte at offset (0-based); a line break belongs to the line it
    // ends. An offset at or past the end gives the last line.
    qint64 lineAt(qint64 offset) const;

    // The first line start at or behind offset (0 and size() count as line starts).
    qint64 lineStartFrom(qint64 offset) const;
    // Line starts that cut the text into stretches of whole lines of about `bytes` each (more
    // where a line is longer), for work spread over threads: 0 first, size() last, ascending.
    std::vector<qint64> lineStretches(qint64 bytes) const;

    // The pieces as they stand, for tests that check how a text was cut: their number, and the
    // bytes and line breaks of each.
    qsizetype pieceCount() const { return qsizetype(m_pieces.size()); }
    QByteArrayView piece(qsizetype index) const { return m_pieces[size_t(index)].bytes; }
    qint64 pieceBreaks(qsizetype index) const { return m_pieces[size_t(index)].breaks; }

    // The bytes from `from` to `to`, clamped to the store.
    QByteArray bytes(qint64 from, qint64 to) const;
    QByteArray toByteArray() const { return bytes(0, m_size); }
    // Calls visit with the bytes from `from` to `to` in order, a piece at a time, without
    // copying them.
    void forEachPiece(qint64 from, qint64 to,
                      const std::function<void(QByteArrayView)>& visit) const;
    // Calls visit with the whole text in order, in contiguous runs of whole lines (the last
    // run ends where the text does; see LineRuns). visit gets the run and its offset and
    // returns false to stop.
    void forEachLineRun(const std::function<bool(QByteArrayView, qint64)>& visit) const;

    // The whole text in order, in contiguous runs of whole lines: the lines within each piece
    // where they stand, a line that crosses the edge of a piece copied together with the
    // pieces it passes through. A character always begins behind a line break, so each run
    // decodes on its own. Valid while the store does not change.
    //
    // Or only the lines from `from` to `to`, two line starts (see lineStretches): runs of
    // different stretches may be read on different threads at once.
    class LineRuns {
    public:
        explicit LineRuns(const ByteStore& store) : LineRuns(store, 0, store.size()) {}
        LineRuns(const ByteStore& store, qint64 from, qint64 to);
        // The next run, empty at the end; offset() is where it begins. A run stays valid
        // until the next call.
        QByteArrayView next();
        qint64 offset() const { return m_offset; }
        // Pieces read whole so far: the runs to come need none of them.
        size_t piecesPassed() const { return m_piece; }

    private:
        const ByteStore& m_store;
        size_t m_piece = 0;
        qint64 m_at = 0; // what the runs so far took, up to here
        qint64 m_to = 0;
        QByteArray m_crossing; // the start of a line that goes on in the next piece
        qint64 m_crossingAt = 0;
        QByteArray m_run;
        qint64 m_offset = 0;
    };

    // Rebuilds the text run by run (see LineRuns): transform appends what a run becomes. Each
    // piece is let go once it has been read, so the store never holds both texts whole. Not
    // an edit: the history is cleared.
    void transform(const std::function<void(QByteArrayView, QByteArray&)>& transform);
    // The same with stretches of whole lines of a few megabytes (see lineStretches) transformed
    // on several threads at once, and what they become joined in order, in memory of huge pages.
    // transform is called on those threads, for the runs of one stretch at a time on each, in
    // order within a stretch; it returns false to give up, which empties the store.
    bool transformInParallel(const std::function<bool(QByteArrayView, QByteArray&)>& transform);

    // New bytes, made away from the store, for the bytes from `from` to `to`.
    struct Rewrite {
        qint64 from = 0;
        qint64 to = 0;
        Stretch with;
    };
    // Transforms the text as transformInParallel does, but leaves the store as it is: what comes
    // back are the lines that changed, a rewrite for each stretch in which some did, for
    // rewrite(). The store must not change meanwhile (other threads may read it). nullopt when
    // transform gave up.
    std::optional<std::vector<Rewrite>>
    rewritesInParallel(const std::function<bool(QByteArrayView, QByteArray&)>& transform) const;

    // Replaces many places in one pass over the text, as a recovery puts back thousands of
    // edits at the cost of one copy: nextSplice gives each as `length` bytes at `at` of the
    // text as it stands and the bytes `with` that take their place (valid until the next
    // call), in ascending order and not overlapping, and returns false after the last. Not an
    // edit: the history is cleared, and the splice observer is not told.
    using SpliceSource = std::function<bool(qint64& at, qint64& length, QByteArrayView& with)>;
    void spliceAll(const SpliceSource& nextSplice);

    // A number that changes with every change of the bytes (edits, undo, redo, transform,
    // clear, append), and that no other store ever has.
    quint64 revision() const { return m_revision; }

    // What an edit, an undo or a redo changed (see EditHistory::Change), and how an edit joins
    // the history (EditHistory::Merge).
    using Change = EditHistory::Change;
    using Merge = EditHistory::Merge;

    // Replaces the bytes from `from` to `to` (clamped) with bytes. No step is recorded when
    // nothing changes.
    Change replace(qint64 from, qint64 to, QByteArrayView bytes, Merge merge = Merge::No);
    // Replaces every occurrence with replacement, in one pass over the text, as one step of
    // the history, which keeps the list.
    Change replaceAt(OccurrenceList occurrences, QByteArrayView replacement);
    // Puts rewrites (see rewritesInParallel; ascending, not overlapping, offsets of the text as
    // it stands) in place as one step of the history. Their pieces go into the text as they
    // are, and the pieces they replace into the history: converting the whole of a big text
    // copies none of it, and undo puts the old pieces back. The splice observer is told each
    // rewrite as a change of its own.
    Change rewrite(std::vector<Rewrite> rewrites);

    // The edits between the two calls (which may nest) make one step of the history.
    void beginStep() { m_history.beginStep(); }
    void endStep() { m_history.endStep(); }
    // The next typing starts a step of its own.
    void breakTyping() { m_history.breakTyping(); }

    bool canUndo() const { return m_history.canUndo(); }
    bool canRedo() const { return m_history.canRedo(); }
    // Steps that undo and redo can take back and do again.
    qsizetype undoSteps() const { return m_history.undoSteps(); }
    qsizetype redoSteps() const { return m_history.redoSteps(); }
    // Takes back the last step, or does again the last one taken back; the change is empty
    // (from == oldEnd == newEnd == 0) when there was none.
    Change undo();
    Change redo();
    void clearHistory() { m_history.clear(); }

    // Whether the bytes differ from those of the last setUnmodified() (undoing back to them
    // makes the store unmodified again).
    bool isModified() const { return m_history.isModified(); }
    void setUnmodified() { m_history.setUnmodified(); }
    // Modified until the next setUnmodified(), whatever undo and redo do.
    void setModified() { m_history.setModified(); }

    // Memory the history holds, in bytes.
    qint64 historyBytes() const { return m_history.memory(); }

    // Told of every change that an edit, a Replace All, an undo or a redo makes, as the
    // splices that make it: each replaces `length` bytes at `at` of the text before the change
    // with `with`, in ascending order, and a call with `at` -1 ends the change. Reading a file
    // in (append, transform, clear) is not told. `with` is valid during the call; or, where
    // `keeper` is set (pieces moved into the text as they are, by a rewrite or its undo), for
    // as long as a copy of keeper lives, unchanged: an observer may hold on to it instead of
    // copying it. A change of very many places comes as one call with `at` -2 instead of one a
    // place: `length` places, written in `with` as an editjournal::SpliceWriter writes them.
    using SpliceObserver =
        std::function<void(qint64 at, qint64 length, QByteArrayView with,
                           const std::shared_ptr<const void>& keeper)>;
    void setSpliceObserver(SpliceObserver observer) { m_spliceObserver = std::move(observer); }

    // Runs the work of a change of many places (a Replace All, its undo and redo) of a text of
    // `bytes` bytes, which reads the store but does not change it, and returns once it is
    // done: on a worker thread while the window goes on repainting, say. `progress` counts
    // bytes done. Without one, the work runs where the change was asked for.
    using WorkRunner = std::function<void(qint64 bytes,
                                          const std::function<void(std::atomic<qint64>& progress)>&)>;
    void setWorkRunner(WorkRunner runner) { m_workRunner = std::move(runner); }

private:
    using Splices = EditHistory::Splices;
    using Removed = EditHistory::Removed;
    // What the history undoes and redoes its steps through.
    class HistoryText;

    Change apply(qint64 from, qint64 to, QByteArrayView bytes);
    Change applyUntold(qint64 from, qint64 to, QByteArrayView bytes);
    // Rebuilds the text from the splices: the stretches of pieces that they fall in are
    // written anew on worker threads, the others kept as they are.
    Change splice(const Splices& splices, Removed* removed = nullptr);
    // Takes the pieces that hold the bytes from `from` to `to` out of the text (cutting views
    // of the pieces at either end) and puts `pieces` in their place; `pieces` gets those taken
    // out.
    Change swapPieces(qint64 from, qint64 to, std::vector<Piece>& pieces);
    // The same, untold.
    Change movePieces(qint64 from, qint64 to, std::vector<Piece>& pieces);
    void runWork(qint64 bytes, const std::function<void(std::atomic<qint64>&)>& work);
    class PieceWriter;
    void takePieces(std::vector<Piece>& made);
    static void join(std::vector<Piece>& pieces, std::vector<Piece>&& more);
    bool countsHold(qsizetype firstPiece, qsizetype lastPiece) const;
    void recount(qsizetype firstPiece, qsizetype lastPiece);
    void reindex(qsizetype fromPiece);
    qsizetype pieceAt(qint64 offset) const;
    qint64 countBreaks(qsizetype piece) const;
    char byteAt(qint64 offset) const;

    std::vector<Piece> m_pieces;
    // Offset and breaks before each piece; one more entry for the end.
    std::vector<qint64> m_pieceStart;
    std::vector<qint64> m_breaksBefore;
    qint64 m_size = 0;
    qint64 m_breaks = 0;
    quint64 m_revision = 0;

    EditHistory m_history;
    SpliceObserver m_spliceObserver;
    WorkRunner m_workRunner;
};
