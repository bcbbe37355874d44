#include "text/splice_writer.h"

#include <utility>

namespace editjournal {

namespace {

// Seven bits a byte, low bits first; the top bit says that more follow.
void putNumber(QByteArray& out, quint64 value) {
    while (value >= 0x80) {
        out.append(char(0x80 | (value & 0x7F)));
        value >>= 7;
    }
    out.append(char(value));
}

} // namespace

void SpliceWriter::add(qint64 at, qint64 length, QByteArrayView with) {
    Q_ASSERT(at >= m_end && length >= 0);
    putNumber(m_data, quint64(at - m_end));
    putNumber(m_data, quint64(length));
    // The reader starts from an empty `with` too.
    if (with == QByteArrayView(m_previous)) {
        putNumber(m_data, 0);
    } else {
        putNumber(m_data, quint64(with.size()) + 1);
        m_data.append(with);
        m_previous = with.toByteArray();
    }
    m_end = at + length;
}

QByteArray SpliceWriter::take() {
    m_previous.clear();
    m_end = 0;
    return std::exchange(m_data, QByteArray());
}

} // namespace editjournal
