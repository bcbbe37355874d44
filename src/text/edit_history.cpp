/*
 * Holds the edits of a text as steps and takes them back or does them again through the Text it is
 * handed. m_done divides m_steps: those before it can be undone, those from it on redone, and
 * m_clean is the value of m_done at which the text counts as unmodified. recordReplace only notes
 * an edit, while replaceOccurrences and replacePieces change the text first and then note it; all
 * three get their step from stepForEdit. undo and redo move m_done by one and leave the work to
 * applyStep.
 */
#include "text/edit_history.h"

#include <algorithm>
#include <limits>

void EditHistory::Removed::add(QByteArrayView bytes) {
    current.append(bytes);
}

// The bytes of one occurrence are complete: all of them are kept only once they differ.
void EditHistory::Removed::addClosed(QByteArrayView bytes, qsizetype each) {
    // A length of 0 would never advance the loop below.
    if (each <= 0)
        return;
    for (qsizetype at = 0; at + each <= bytes.size(); at += each) {
        const QByteArrayView one = bytes.sliced(at, each);
        if (count == 0) {
            first = one.toByteArray();
        } else if (allSame && one != QByteArrayView(first)) {
            // The copies of first stand in for the equal occurrences so far, which were only
            // counted. With each = 3, "FooFoofoo" differs at 6 with count 2: room is made for 3 *
            // (2 + 3 / 3) = 9 bytes, "FooFoo" is written, and "foo" follows below.
            allSame = false;
            all.reserve(first.size() * (count + (bytes.size() - at) / each));
            for (qsizetype i = 0; i < count; ++i)
                all.append(first);
        }
        if (!allSame)
            all.append(one);
        ++count;
    }
}

void EditHistory::Removed::close() {
    if (count++ == 0) {
        first = current;
    } else if (allSame && current != first) {
        allSame = false;
        all.reserve(first.size() * count);
        // count already includes the current occurrence, so one copy fewer is written; current
        // itself is appended below.
        for (qsizetype i = 0; i + 1 < count; ++i)
            all.append(first);
    }
    if (!allSame)
        all.append(current);
    current.resize(0);
}

// What every call must leave behind: the steps done are among the steps, and a step is open
// only while beginStep() calls wait for their endStep().
bool EditHistory::invariantsHold() const {
    return m_done >= 0 && m_done <= qsizetype(m_steps.size()) && m_clean >= invalidClean &&
           m_stepDepth >= 0 && (!m_stepOpened || (m_stepDepth > 0 && !m_steps.empty())) &&
           (!m_typingOpen || m_stepDepth == 0);
}

void EditHistory::clear() {
    m_steps.clear();
    m_steps.shrink_to_fit();
    m_clean = isModified() ? invalidClean : 0;
    m_done = 0;
    m_stepOpened = false;
    m_typingOpen = false;
    Q_ASSERT(invariantsHold());
}

EditHistory::Step& EditHistory::stepForEdit(Merge merge) {
    // A new edit drops the steps that could be redone. If the unmodified state lay among them it
    // can't be reached again: with m_done 3, an m_clean of 4 becomes invalid, an m_clean of 3
    // stays.
    if (m_done < qsizetype(m_steps.size())) {
        m_steps.erase(m_steps.begin() + m_done, m_steps.end());
        if (m_clean > m_done)
            m_clean = invalidClean;
    }
    if (m_stepDepth > 0) {
        // The step is made at its first edit, so a beginStep() and endStep() with nothing between
        // them leave the redo steps alone.
        if (!m_stepOpened) {
            m_steps.emplace_back();
            ++m_done;
            m_stepOpened = true;
        }
        return m_steps.back();
    }
    // Joining a step that ends at the unmodified state would change the bytes while m_clean still
    // equalled m_done, so a new step is made instead.
    if (merge == Merge::Join && m_done > 0 && m_clean != m_done)
        return m_steps.back();
    m_steps.emplace_back();
    ++m_done;
    m_steps.back().typing = merge == Merge::Typing;
    return m_steps.back();
}

// The typed insertion that an insertion at `at` goes on with, if any: the last step's, when
// typing has not been broken off since and the text was not saved in between.
EditHistory::Edit* EditHistory::typingToContinue(qint64 at) {
    if (!m_typingOpen || m_stepDepth > 0 || m_done == 0 || m_done != qsizetype(m_steps.size()) ||
        m_clean == m_done)
        return nullptr;
    Step& last = m_steps.back();
    Edit& edit = last.edits.back();
    return last.typing && edit.occurrences < 0 && edit.at + edit.insertedLength == at ? &edit
                                                                                      : nullptr;
}

void EditHistory::recordReplace(qint64 at, QByteArray removed, qint64 insertedLength, Merge merge) {
    Edit* typed = merge == Merge::Typing && removed.isEmpty() ? typingToContinue(at) : nullptr;
    if (typed) {
        // Only the length grows: the typed bytes stand in the text, and applyStep reads them from
        // there on undo.
        typed->insertedLength += insertedLength;
    } else {
        const qint64 removedLength = removed.size();
        stepForEdit(merge).edits.push_back(
            Edit{at, removedLength, insertedLength, std::move(removed), {}, -1, false, {}});
    }
    // A joined edit leaves typing open or closed as it was.
    if (merge != Merge::Join)
        m_typingOpen = merge == Merge::Typing && m_stepDepth == 0;
    Q_ASSERT(invariantsHold());
}

void EditHistory::beginStep() {
    ++m_stepDepth;
    m_typingOpen = false;
}

void EditHistory::endStep() {
    if (m_stepDepth > 0 && --m_stepDepth == 0) {
        if (m_stepOpened && m_steps.back().edits.empty()) {
            m_steps.pop_back();
            --m_done;
        }
        m_stepOpened = false;
    }
    Q_ASSERT(invariantsHold());
}

EditHistory::Change EditHistory::applyOccurrences(Text& text, const Occurrences& occurrences,
                                                  bool undo, Removed* removed) {
    if (occurrences.gaps.isEmpty())
        return Change{};
    // Taken out now: the length of each occurrence in the text as it stands.
    const qint64 out = undo ? occurrences.replacement.size() : occurrences.removedLength;
    // The same gaps serve both directions, since they run from the end of one place to the start
    // of the next. "ab" at 3 and 10 has gaps 3 and 5; once each is "wxyz", the second stands at 3
    // + 4 + 5 = 12.
    Splices splices{occurrences.gaps, out, occurrences.replacement, 0};
    if (undo) {
        splices.with = occurrences.allSame
                           ? QByteArrayView(occurrences.removed).first(occurrences.removedLength)
                           : QByteArrayView(occurrences.removed);
        // 0 gives every place the same bytes; otherwise each takes the next removedLength bytes of
        // removed.
        splices.withEach = occurrences.allSame ? 0 : occurrences.removedLength;
    }
    return text.splice(splices, removed);
}

void EditHistory::replaceOccurrences(Text& text, OccurrenceGaps gaps, const QByteArray& pattern,
                                     bool exact, QByteArrayView replacement) {
    Occurrences occurrences;
    occurrences.removedLength = pattern.size();
    occurrences.replacement = replacement.toByteArray();
    occurrences.gaps = std::move(gaps);
    occurrences.gaps.squeeze();
    if (exact) {
        occurrences.removed = pattern;
        applyOccurrences(text, occurrences, false);
    } else {
        // The occurrences share the pattern's length but may differ in their bytes, so these are
        // gathered as they leave the text. Redo needs no second gathering, as it meets the same
        // bytes again.
        Removed removed;
        applyOccurrences(text, occurrences, false, &removed);
        occurrences.allSame = removed.allSame;
        occurrences.removed = removed.allSame ? removed.first : removed.all;
        occurrences.removed.squeeze();
    }

    Step& step = stepForEdit(Merge::No);
    step.replacements.push_back(std::move(occurrences));
    step.edits.push_back(Edit{0, 0, 0, {}, {}, int(step.replacements.size()) - 1, false, {}});
    m_typingOpen = false;
    Q_ASSERT(invariantsHold());
}

EditHistory::Change EditHistory::replacePieces(Text& text, qint64 from, qint64 to,
                                               std::vector<TextPiece> pieces) {
    Q_ASSERT(from >= 0 && from <= to && to <= text.size());
    // Afterwards `pieces` holds what was taken out, which the edit keeps as held; each undo or
    // redo swaps the two again.
    const Change change = text.swapPieces(from, to, pieces);
    stepForEdit(Merge::No).edits.push_back(
        Edit{from, to - from, change.newEnd - from, {}, {}, -1, true, std::move(pieces)});
    m_typingOpen = false;
    Q_ASSERT(invariantsHold());
    return change;
}

EditHistory::Change EditHistory::applyStep(Text& text, Step& step, bool undo) {
    const qint64 oldSize = text.size();
    qint64 head = std::numeric_limits<qint64>::max();
    qint64 tail = std::numeric_limits<qint64>::max();
    const qsizetype count = qsizetype(step.edits.size());
    for (qsizetype k = 0; k < count; ++k) {
        // Each edit's offsets refer to the text as the edits before it left it, so undo has to run
        // from the last to the first.
        Edit& edit = step.edits[size_t(undo ? count - 1 - k : k)];
        Change change;
        if (edit.occurrences >= 0) {
            change = applyOccurrences(text, step.replacements[size_t(edit.occurrences)], undo);
        } else if (edit.pieced) {
            const qint64 outLength = undo ? edit.insertedLength : edit.removedLength;
            change = text.swapPieces(edit.at, edit.at + outLength, edit.held);
        } else {
            // The bytes that leave the text are kept; those that come back are let go.
            QByteArray& out = undo ? edit.inserted : edit.removed;
            QByteArray& in = undo ? edit.removed : edit.inserted;
            const qint64 outLength = undo ? edit.insertedLength : edit.removedLength;
            // Must be read before the replace below overwrites it.
            out = text.bytes(edit.at, edit.at + outLength);
            change = text.replace(edit.at, edit.at + outLength, in);
            in = QByteArray();
        }
        // head and tail are the bytes at the start and end that no edit touched. Say 100 bytes get
        // 5 inserted at 10 (tail 105 - 15 = 90), then lose 2 at 50 (tail 103 - 50 = 53): the
        // step's change is from 10, oldEnd 100 - 53 = 47, newEnd 103 - 53 = 50.
        head = std::min(head, change.from);
        tail = std::min(tail, text.size() - change.newEnd);
    }
    const qint64 size = text.size();
    // Without edits head still has its starting maximum.
    if (head > size)
        return Change{};
    return Change{head, std::max(head, oldSize - tail), std::max(head, size - tail)};
}

EditHistory::Change EditHistory::undo(Text& text) {
    m_typingOpen = false;
    // Refused while a step is open, because stepForEdit goes on adding to m_steps.back() and needs
    // it to be the last step done.
    if (!canUndo() || m_stepDepth > 0)
        return Change{};
    const Change change = applyStep(text, m_steps[size_t(--m_done)], true);
    Q_ASSERT(invariantsHold());
    return change;
}

EditHistory::Change EditHistory::redo(Text& text) {
    m_typingOpen = false;
    if (!canRedo() || m_stepDepth > 0)
        return Change{};
    const Change change = applyStep(text, m_steps[size_t(m_done++)], false);
    Q_ASSERT(invariantsHold());
    return change;
}

qint64 EditHistory::memory() const {
    qint64 total = 0;
    for (const Step& step : m_steps) {
        for (const Edit& edit : step.edits) {
            total += edit.removed.capacity() + edit.inserted.capacity() + qint64(sizeof(Edit));
            // Held pieces count by the bytes they show, even where they are views of a larger
            // block.
            for (const TextPiece& piece : edit.held)
                total += piece.bytes.size() + qint64(sizeof(TextPiece));
        }
        for (const Occurrences& occurrences : step.replacements)
            total += occurrences.gaps.memory() + occurrences.removed.capacity() +
                     occurrences.replacement.capacity();
    }
    return total;
}
