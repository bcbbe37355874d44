#pragma once

#include "text/text_piece.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <vector>

// The distances between occurrences in a text, in order, in four bytes each. A distance of
// 4 GiB or more, which a text of that size can hold a few of at most, takes a mark there and
// its eight bytes beside the others.
class OccurrenceGaps {
public:
    void add(qint64 gap) {
        if (gap >= farMark) {
            m_near.push_back(farMark);
            m_far.push_back(gap);
        } else {
            m_near.push_back(uint32_t(gap));
        }
    }
    qsizetype size() const { return qsizetype(m_near.size()); }
    bool isEmpty() const { return m_near.empty(); }
    void reserve(qsizetype count) { m_near.reserve(size_t(count)); }
    // Gives back room left over, where it is more than a quarter of what is used: a copy of
    // megabytes into fresh memory is not worth less.
    void squeeze() {
        if (m_near.capacity() - m_near.size() > m_near.size() / 4)
            m_near.shrink_to_fit();
        m_far.shrink_to_fit();
    }
    qint64 memory() const {
        return qint64(m_near.capacity() * sizeof(uint32_t) + m_far.capacity() * sizeof(qint64));
    }

    // The gaps from the first on, or from where another walk was.
    class Walk {
    public:
        struct Position {
            size_t near = 0;
            size_t far = 0;
        };
        explicit Walk(const OccurrenceGaps& gaps) : m_gaps(gaps) {}
        Walk(const OccurrenceGaps& gaps, Position from)
            : m_gaps(gaps), m_near(from.near), m_far(from.far) {}
        bool atEnd() const { return m_near == m_gaps.m_near.size(); }
        qint64 next() {
            const uint32_t gap = m_gaps.m_near[m_near++];
            return gap != farMark ? gap : m_gaps.m_far[m_far++];
        }
        Position position() const { return {m_near, m_far}; }

    private:
        const OccurrenceGaps& m_gaps;
        size_t m_near = 0;
        size_t m_far = 0;
    };

private:
    static constexpr uint32_t farMark = UINT32_MAX;
    std::vector<uint32_t> m_near;
    std::vector<qint64> m_far;
};

// The history of a text's edits, in steps that undo takes back and redo does again, and
// whether the text is the one last saved.
//
// It keeps what each edit removed and inserted; a replacement of many occurrences keeps only
// where they stood, so that undoing a Replace All over a hundred megabytes costs a few
// megabytes, not a second copy of the text; and an edit keeps only the bytes that are not in
// the text at the time (what it removed while it is done, what it inserted once it is undone),
// reading the others back from the text when they go.
//
// It holds no text of its own: the text it records edits of is handed to the calls that change
// it (Text).
class EditHistory {
public:
    // What an edit, an undo or a redo changed: the bytes from `from` to oldEnd became those
    // from `from` to newEnd; everything before `from` and behind the two ends is as it was.
    struct Change {
        qint64 from = 0;
        qint64 oldEnd = 0;
        qint64 newEnd = 0;
    };

    enum class Merge {
        No,     // a step of its own (unless a step is open, see beginStep)
        Typing, // joins the step before when that was typing that ended where this begins
        Join,   // joins the step before, as the next part of the same edit
    };

    // The splices of a change of many places, in ascending order, not overlapping: the i-th
    // takes `length` bytes out of the text, where the i-th gap says (the first counts from the
    // start of the text, each other from the end of the place before), and puts with(i) in.
    struct Splices {
        const OccurrenceGaps& gaps;
        qint64 length = 0;
        QByteArrayView with; // what every splice puts in, or (withEach > 0) one after another
        qsizetype withEach = 0;
        qsizetype count() const { return gaps.size(); }
        QByteArrayView withAt(qsizetype i) const {
            return withEach > 0 ? with.sliced(i * withEach, withEach) : with;
        }
    };

    // The bytes a splice takes out, kept once while every occurrence is the same.
    struct Removed {
        QByteArray current;
        QByteArray first;
        QByteArray all;
        qsizetype count = 0;
        bool allSame = true;
        void add(QByteArrayView bytes);
        void close();
        // The bytes of bytes.size() / each occurrences, one after another, each closed.
        void addClosed(QByteArrayView bytes, qsizetype each);
    };

    // The text that steps are taken back and done again on.
    class Text {
    public:
        virtual qint64 size() const = 0;
        virtual QByteArray bytes(qint64 from, qint64 to) const = 0;
        // Replaces the bytes from `from` to `to` with bytes.
        virtual Change replace(qint64 from, qint64 to, QByteArrayView bytes) = 0;
        // Makes the splices in one pass: from the first one's start to the last one's end.
        // Where removed is given, the bytes each splice takes out are added to it, and it is
        // closed behind each.
        virtual Change splice(const Splices& splices, Removed* removed) = 0;
        // Takes the pieces that hold the bytes from `from` to `to` out of the text and puts
        // `pieces` in their place; `pieces` gets those taken out.
        virtual Change swapPieces(qint64 from, qint64 to, std::vector<TextPiece>& pieces) = 0;
        virtual ~Text() = default;
    };

    // Forgets every step. The text stays modified if it was.
    void clear();

    // Records an edit that replaces `removed`, at `at`, with insertedLength bytes, before it is
    // made. Typing that goes on where the step before ended is added to that step's insertion.
    void recordReplace(qint64 at, QByteArray removed, qint64 insertedLength, Merge merge);
    // Replaces the occurrences of pattern that the gaps place in the text with replacement, in
    // one pass, and records that as one step. exact: the bytes of every occurrence are the
    // pattern's; otherwise they are read as they are taken out.
    void replaceOccurrences(Text& text, OccurrenceGaps gaps, const QByteArray& pattern, bool exact,
                            QByteArrayView replacement);

    // Puts pieces in place of the bytes from `from` to `to` and records that as an edit; the
    // pieces taken out are kept as they are, so that rewriting the whole of a big text copies
    // none of it and undo puts the old pieces back.
    Change replacePieces(Text& text, qint64 from, qint64 to, std::vector<TextPiece> pieces);

    // The edits between the two calls (which may nest) make one step.
    void beginStep();
    void endStep();
    // The next typing starts a step of its own.
    void breakTyping() { m_typingOpen = false; }

    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < qsizetype(m_steps.size()); }
    qsizetype undoSteps() const { return m_done; }
    qsizetype redoSteps() const { return qsizetype(m_steps.size()) - m_done; }
    // Takes back the last step, or does again the last one taken back, on the text; the change
    // is empty (from == oldEnd == newEnd == 0) when there was none.
    Change undo(Text& text);
    Change redo(Text& text);

    // Whether the text differs from the one of the last setUnmodified() (undoing back to it
    // makes the text unmodified again).
    bool isModified() const { return m_done != m_clean; }
    void setUnmodified() { m_clean = m_done; }
    // Modified until the next setUnmodified(), whatever undo and redo do.
    void setModified() { m_clean = invalidClean; }

    // Memory the steps hold, in bytes.
    qint64 memory() const;

private:
    // One edit of a step: at `at`, removedLength bytes gave way to insertedLength bytes. Only
    // the side that is not in the text is kept: `removed` while the edit is done, `inserted`
    // while it is undone; the other side is read back from the text when it goes.
    struct Edit {
        qint64 at = 0;
        qint64 removedLength = 0;
        qint64 insertedLength = 0;
        QByteArray removed;
        QByteArray inserted;
        int occurrences = -1;
        // Pieces replaced pieces: the side that is not in the text is kept as the pieces it
        // was in, instead.
        bool pieced = false;
        std::vector<TextPiece> held;
    };
    // A replacement of many occurrences: gap i is the distance of occurrence i from the end
    // of occurrence i - 1 (from 0 for the first), in the text before it; `removed` holds the
    // bytes of every occurrence one after the other, or once when they were all the same.
    struct Occurrences {
        OccurrenceGaps gaps;
        QByteArray removed;
        bool allSame = true;
        qint64 removedLength = 0;
        QByteArray replacement;
    };
    struct Step {
        // In the order they were made; an edit with an index in `replacements` stands for
        // that replacement of many occurrences.
        std::vector<Edit> edits;
        std::vector<Occurrences> replacements;
        bool typing = false;
    };

    static constexpr qsizetype invalidClean = -1;

    static Change applyOccurrences(Text& text, const Occurrences& occurrences, bool undo,
                                   Removed* removed = nullptr);
    static Change applyStep(Text& text, Step& step, bool undo);
    Step& stepForEdit(Merge merge);
    Edit* typingToContinue(qint64 at);
    bool invariantsHold() const;

    std::vector<Step> m_steps;
    qsizetype m_done = 0; // steps applied; the ones behind are redone by redo()
    qsizetype m_clean = 0;
    int m_stepDepth = 0;
    bool m_stepOpened = false; // the open step (m_stepDepth > 0) exists in m_steps
    bool m_typingOpen = false;
};
