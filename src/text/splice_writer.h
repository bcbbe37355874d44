#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace editjournal {

// Writes the places of a change of many places compactly, so that a Replace All of two
// million occurrences takes a few bytes each, not a record each: every splice replaces
// `length` bytes at `at` (in the text before the change, ascending, not overlapping) with
// `with`, kept once while it is the same as the splice before's.
class SpliceWriter {
public:
    SpliceWriter() = default;
    // Writes the splices that follow one that ended at `end` and put `previous` in, so that
    // what writers of consecutive stretches of a change write, joined, is what one writer of
    // the whole change writes.
    SpliceWriter(qint64 end, QByteArrayView previous)
        : m_previous(previous.toByteArray()), m_end(end) {}
    void add(qint64 at, qint64 length, QByteArrayView with);
    bool isEmpty() const { return m_data.isEmpty(); }
    QByteArray take();

private:
    QByteArray m_data;
    QByteArray m_previous;
    qint64 m_end = 0;
};

} // namespace editjournal
