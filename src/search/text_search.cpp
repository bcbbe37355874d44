#include "search/text_search.h"

#include "text/byte_scan.h"
#include "text/byte_store.h"
#include "text/gbk_characters.h"
#include "text/huge_pages.h"
#include "text/parallel_work.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using gbk::characterLength;

bool isAsciiLetter(uchar b) {
    return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}
uchar foldCase(uchar b) {
    return isAsciiLetter(b) ? uchar(b | 0x20) : b;
}
uchar otherCase(uchar b) {
    return isAsciiLetter(b) ? uchar(b ^ 0x20) : b;
}

// A byte array of the given size with its bytes not yet written. Filling a fresh buffer of a
// hundred megabytes page by page costs more than searching it; large pages cut that to a
// small part, where the system offers them.
QByteArray freshBuffer(qsizetype size) {
    QByteArray buffer;
    buffer.resize(size);
    adviseHugePages(buffer.constData(), size);
    return buffer;
}

qint64 toPosition(qsizetype offset) {
    return offset < 0 ? -1 : qint64(offset) + 1;
}

enum class Direction { Forward, Backward };

// Finds the places where the pattern's bytes stand in the text, folding case only where the
// pattern holds an ASCII letter as a character of its own (not as a trail byte).
class PatternMatcher {
public:
    PatternMatcher(QByteArrayView pattern, bool ignoreCase, Direction direction)
        : m_pattern(reinterpret_cast<const uchar*>(pattern.data())), m_length(pattern.size()) {
        if (ignoreCase) {
            m_foldable.assign(size_t(m_length), 0);
            for (qsizetype i = 0; i < m_length;) {
                const int length = characterLength(m_pattern, m_length, i);
                if (length == 1 && isAsciiLetter(m_pattern[i])) {
                    m_foldable[size_t(i)] = 1;
                    m_folding = true;
                }
                i += length;
            }
        }
        if (m_folding || direction == Direction::Backward)
            buildShifts(direction);
    }

    qsizetype length() const { return m_length; }

    // The first place at or after from, or -1.
    qsizetype next(const uchar* text, qsizetype size, qsizetype from) const {
        qsizetype found = -1;
        forEachPlace(text, size, from, size, [&](qsizetype p) {
            found = p;
            return size;
        });
        return found;
    }

    // Calls take(p) for the places from `from` on that begin before `until`, in order. take
    // returns where the next place may begin: behind an occurrence it took, or at p + 1 when
    // it turned the place down; `until` or more to stop.
    template <typename Take>
    void forEachPlace(const uchar* text, qsizetype size, qsizetype from, qsizetype until,
                      Take take) const {
        if (from < 0)
            return;
#ifdef QIJIAN_BYTE_VECTORS
        // Sixteen places at a time where the first and the last byte match, each then compared
        // whole: occurrences a few dozen bytes apart, as a common character is in Chinese
        // text, cost a call of memmem each otherwise.
        if (!m_folding && m_length >= 2) {
            using bytescan::Vector;
            const Vector first = Vector{} + m_pattern[0];
            const Vector last = Vector{} + m_pattern[m_length - 1];
            const qsizetype lastOffset = m_length - 1;
            const size_t middle = size_t(m_length - 2);
            qsizetype block = from;
            for (; block < until && size - block - lastOffset >= bytescan::vectorBytes;
                 block += bytescan::vectorBytes) {
                const Vector both = (bytescan::load(text + block) == first) &
                                    (bytescan::load(text + block + lastOffset) == last);
                if (!bytescan::any(both))
                    continue;
                quint64 halves[2];
                std::memcpy(halves, &both, sizeof halves);
                for (int half = 0; half < 2; ++half) {
                    // A lane that matched is a byte of ones.
                    for (quint64 lanes = halves[half]; lanes != 0;) {
                        const int bit = std::countr_zero(lanes);
                        lanes &= ~(quint64(0xFF) << bit);
                        const qsizetype at = block + 8 * half + bit / 8;
                        if (at < from)
                            continue; // inside the occurrence taken last
                        if (at >= until)
                            return;
                        if (middle == 0 ||
                            std::memcmp(text + at + 1, m_pattern + 1, middle) == 0) {
                            from = take(at);
                            if (from >= until)
                                return;
                        }
                    }
                }
            }
            from = std::max(from, block);
        }
#endif
        for (qsizetype p = scan(text, size, from); p >= 0 && p < until;
             p = scan(text, size, from)) {
            from = take(p);
            if (from >= until)
                return;
        }
    }

    // The first place at or after from, or -1, one place at a time.
    qsizetype scan(const uchar* text, qsizetype size, qsizetype from) const {
        if (from < 0 || size - from < m_length)
            return -1;
        if (!m_folding) {
            const void* found =
                memmem(text + from, size_t(size - from), m_pattern, size_t(m_length));
            return found ? static_cast<const uchar*>(found) - text : -1;
        }
        for (qsizetype p = from; p <= size - m_length; p += m_shift[text[p + m_length - 1]]) {
            if (matchesAt(text + p))
                return p;
        }
        return -1;
    }

    // The last place at or before last, or -1.
    qsizetype previous(const uchar* text, qsizetype size, qsizetype last) const {
        for (qsizetype p = std::min(last, size - m_length); p >= 0; p -= m_shift[text[p]]) {
            if (matchesAt(text + p))
                return p;
        }
        return -1;
    }

    bool matchesAt(const uchar* at) const {
        if (!m_folding)
            return std::memcmp(at, m_pattern, size_t(m_length)) == 0;
        for (qsizetype i = 0; i < m_length; ++i) {
            if (at[i] != m_pattern[i] &&
                !(m_foldable[size_t(i)] && foldCase(at[i]) == foldCase(m_pattern[i])))
                return false;
        }
        return true;
    }

private:
    // Horspool shifts: how far the window may move when the given byte lies under its last
    // byte (forwards) or its first byte (backwards).
    void buildShifts(Direction direction) {
        m_shift.fill(m_length);
        auto set = [this](qsizetype i, qsizetype shift) {
            m_shift[m_pattern[i]] = shift;
            if (m_folding && m_foldable[size_t(i)])
                m_shift[otherCase(m_pattern[i])] = shift;
        };
        if (direction == Direction::Forward) {
            for (qsizetype i = 0; i + 1 < m_length; ++i)
                set(i, m_length - 1 - i);
        } else {
            for (qsizetype i = m_length - 1; i >= 1; --i)
                set(i, i);
        }
    }

    const uchar* m_pattern;
    qsizetype m_length;
    bool m_folding = false;
    std::vector<uchar> m_foldable; // 1: a letter that matches either case
    std::array<qsizetype, 256> m_shift{};
};

// One scan over a text: the occurrences of a pattern, whole characters only.
class Occurrences {
public:
    Occurrences(QByteArrayView text, QByteArrayView pattern, bool ignoreCase, Direction direction)
        : m_text(reinterpret_cast<const uchar*>(text.data())), m_size(text.size()),
          m_matcher(pattern, ignoreCase, direction), m_starts(m_text, m_size) {}

    // 0-based offset of the first occurrence at or after from, or -1.
    qsizetype next(qsizetype from) {
        for (qsizetype p = m_matcher.next(m_text, m_size, from); p >= 0;
             p = m_matcher.next(m_text, m_size, p + 1)) {
            if (isWhole(p))
                return p;
        }
        return -1;
    }

    // Calls add(p) for each occurrence from `from` on that begins before `until`, left to right
    // without overlap, as next() gives them one by one.
    template <typename Add>
    void forEach(qsizetype from, qsizetype until, Add add) {
        const qsizetype length = m_matcher.length();
        m_matcher.forEachPlace(m_text, m_size, from, until, [&](qsizetype p) {
            if (!isWhole(p))
                return p + 1;
            add(p);
            return p + length;
        });
    }

    bool isAt(qsizetype p) {
        return p >= 0 && p <= m_size - m_matcher.length() && m_matcher.matchesAt(m_text + p) &&
               isWhole(p);
    }

    // 0-based offset of the last occurrence at or before last, or -1.
    qsizetype previous(qsizetype last) {
        for (qsizetype p = m_matcher.previous(m_text, m_size, last); p >= 0;
             p = m_matcher.previous(m_text, m_size, p - 1)) {
            if (isWhole(p))
                return p;
        }
        return -1;
    }

private:
    bool isWhole(qsizetype p) {
        return m_starts.contains(p) && m_starts.holdsWholeCharacters(p, m_matcher.length());
    }

    const uchar* m_text;
    qsizetype m_size;
    PatternMatcher m_matcher;
    gbk::CharacterStarts m_starts;
};

} // namespace

qint64 findInText(QByteArrayView text, QByteArrayView pattern, qsizetype start, bool ignoreCase) {
    if (pattern.isEmpty() || start > text.size())
        return -1;
    Occurrences occurrences(text, pattern, ignoreCase, Direction::Forward);
    return toPosition(occurrences.next(std::max<qsizetype>(start, 1) - 1));
}

qint64 findLastInText(QByteArrayView text, QByteArrayView pattern, qsizetype start,
                      bool ignoreCase) {
    if (pattern.isEmpty() || start <= 1)
        return -1;
    Occurrences occurrences(text, pattern, ignoreCase, Direction::Backward);
    // Begins before start: 0-based offset at most start - 2.
    return toPosition(occurrences.previous(std::min(start, text.size() + 1) - 2));
}

bool occursAt(QByteArrayView text, QByteArrayView pattern, qsizetype position, bool ignoreCase) {
    if (pattern.isEmpty())
        return false;
    Occurrences occurrences(text, pattern, ignoreCase, Direction::Forward);
    return occurrences.isAt(position - 1);
}

qsizetype countInText(QByteArrayView text, QByteArrayView pattern, qsizetype start,
                      bool ignoreCase) {
    if (pattern.isEmpty())
        return 0;
    qsizetype count = 0;
    Occurrences(text, pattern, ignoreCase, Direction::Forward)
        .forEach(std::max<qsizetype>(start, 1) - 1, text.size(), [&](qsizetype) { ++count; });
    return count;
}

QByteArray replaceInText(QByteArrayView text, qsizetype start, qsizetype length,
                         QByteArrayView replacement) {
    if (start < 1 || start > text.size() + 1)
        return text.toByteArray();
    const qsizetype from = start - 1;
    const qsizetype to = from + std::clamp<qsizetype>(length, 0, text.size() - from);
    QByteArray result = freshBuffer(text.size() - (to - from) + replacement.size());
    char* out = result.data();
    for (QByteArrayView piece : {text.first(from), replacement, text.sliced(to)}) {
        if (!piece.isEmpty())
            std::memcpy(out, piece.data(), size_t(piece.size()));
        out += piece.size();
    }
    return result;
}

QByteArray replaceAllInText(QByteArrayView text, QByteArrayView pattern, QByteArrayView replacement,
                            qsizetype start, bool caseSensitive) {
    if (pattern.isEmpty())
        return text.toByteArray();
    Occurrences occurrences(text, pattern, !caseSensitive, Direction::Forward);
    const qsizetype first = std::max<qsizetype>(start, 1) - 1;
    if (replacement.size() == pattern.size()) {
        // The text as it is, each occurrence overwritten where it stands: one copy of the
        // whole instead of one for every piece between occurrences.
        QByteArray result = freshBuffer(text.size());
        if (!text.isEmpty())
            std::memcpy(result.data(), text.data(), size_t(text.size()));
        occurrences.forEach(first, text.size(), [&](qsizetype p) {
            std::memcpy(result.data() + p, replacement.data(), size_t(replacement.size()));
        });
        return result;
    }
    // Written through a raw pointer: a 100 MB text can hold millions of occurrences, and
    // QByteArray::append per piece costs several times the search itself.
    QByteArray result =
        freshBuffer(text.size() + std::max<qsizetype>(0, replacement.size() - pattern.size()));
    char* out = result.data();
    auto put = [&](QByteArrayView piece) {
        const qsizetype used = out - result.constData();
        if (used + piece.size() > result.size()) {
            result.resize(std::max(used + piece.size(), result.size() + result.size() / 2));
            out = result.data() + used;
        }
        if (!piece.isEmpty())
            std::memcpy(out, piece.data(), size_t(piece.size()));
        out += piece.size();
    };
    qsizetype copied = 0;
    occurrences.forEach(first, text.size(), [&](qsizetype p) {
        put(text.sliced(copied, p - copied));
        put(replacement);
        copied = p + pattern.size();
    });
    put(text.sliced(copied));
    result.truncate(out - result.constData());
    return result;
}

namespace {

template <typename Add>
void forEachOccurrence(QByteArrayView text, QByteArrayView pattern, bool caseSensitive, Add add) {
    Occurrences(text, pattern, !caseSensitive, Direction::Forward).forEach(0, text.size(), add);
}

} // namespace

std::vector<qint64> occurrencesInText(QByteArrayView text, QByteArrayView pattern,
                                      bool caseSensitive) {
    std::vector<qint64> out;
    if (!pattern.isEmpty())
        forEachOccurrence(text, pattern, caseSensitive, [&](qint64 p) { out.push_back(p); });
    return out;
}

namespace {

// Where the text is cut for a search on several threads: line starts a few megabytes apart,
// and inside a line longer than that, a character start every so often (the search of a
// stretch goes on past its end to see the occurrences that begin in it whole).
struct SearchCut {
    qint64 offset = 0;
    bool lineStart = true;
};

std::vector<SearchCut> searchCuts(const ByteStore& store) {
    const qint64 stretch = ByteStore::parallelStretchBytes();
    // A long line is cut finer: what a thread searches is copied to be searched, and a copy
    // of a few hundred kilobytes goes where the last one was, where one of megabytes would be
    // mapped afresh and faulted in page by page, which takes longer than its search.
    const qint64 inLine =
        std::clamp<qint64>(store.size() / (4 * parallelwork::threads()),
                           std::max<qint64>(stretch / 64, 1), std::max<qint64>(stretch / 16, 1));
    const std::vector<qint64> lines = store.lineStretches(stretch);
    std::vector<SearchCut> cuts;
    cuts.reserve(lines.size());
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        cuts.push_back({lines[i], true});
        for (qint64 at = lines[i] + inLine; at + inLine / 2 < lines[i + 1]; at += inLine) {
            if (const qint64 line = store.lineStartFrom(at);
                line < lines[i + 1] && line - at < inLine / 4) {
                cuts.push_back({line, true});
                at = line;
                continue;
            }
            // Behind the last byte that ends every character before `at`: a character start,
            // wherever the line began.
            constexpr qint64 lookBack = 4096;
            const qint64 from = std::max(cuts.back().offset, at - lookBack);
            const QByteArray before = store.bytes(from, at);
            if (const qsizetype sure = gbk::sureCharacterStart(before, before.size());
                sure > 0 && from + sure > cuts.back().offset)
                cuts.push_back({from + sure, false});
        }
    }
    cuts.push_back({store.size(), true});
    return cuts;
}

// The occurrences that begin in the stretch from `from` to `to`, two character starts, searched
// from its start as though the text began there.
std::vector<qint64> occurrencesInStretch(const ByteStore& store, SearchCut from, SearchCut to,
                                         QByteArrayView pattern, bool caseSensitive,
                                         const std::atomic<bool>* cancel) {
    std::vector<qint64> found;
    // An occurrence of a pattern without CR or LF never crosses a line break: each run of
    // whole lines is searched on its own, where the stretch is whole lines.
    if (from.lineStart && to.lineStart && !pattern.contains('\n') && !pattern.contains('\r')) {
        ByteStore::LineRuns runs(store, from.offset, to.offset);
        for (QByteArrayView run = runs.next(); !run.isEmpty(); run = runs.next()) {
            if (cancel && cancel->load())
                return {};
            forEachOccurrence(run, pattern, caseSensitive,
                              [&](qint64 p) { found.push_back(runs.offset() + p); });
        }
        return found;
    }
    // One that begins near the end may reach into the bytes behind, and the bytes behind it
    // tell whether its last character is whole.
    const QByteArray bytes = store.bytes(from.offset, to.offset + pattern.size() + 3);
    if (cancel && cancel->load())
        return {};
    Occurrences(bytes, pattern, !caseSensitive, Direction::Forward)
        .forEach(0, to.offset - from.offset,
                 [&](qsizetype p) { found.push_back(from.offset + p); });
    return found;
}

} // namespace

OccurrenceList occurrencesInStore(const ByteStore& store, QByteArrayView pattern,
                                  bool caseSensitive, const std::atomic<bool>* cancel,
                                  std::atomic<qint64>* progress) {
    OccurrenceList out(pattern, caseSensitive);
    if (pattern.isEmpty())
        return out;
    // Stretches are searched on every core at once and their occurrences taken in order.
    const std::vector<SearchCut> cuts = searchCuts(store);
    const qsizetype count = qsizetype(cuts.size()) - 1;
    parallelwork::InOrder<std::vector<qint64>> stretches(count, [&](qsizetype index) {
        const SearchCut from = cuts[size_t(index)];
        const SearchCut to = cuts[size_t(index) + 1];
        std::vector<qint64> found =
            occurrencesInStretch(store, from, to, pattern, caseSensitive, cancel);
        if (progress)
            progress->fetch_add(to.offset - from.offset);
        return found;
    });
    qint64 end = 0; // behind the last occurrence taken
    while (!stretches.atEnd()) {
        const qint64 from = cuts[size_t(stretches.taken())].offset;
        const qint64 to = cuts[size_t(stretches.taken()) + 1].offset;
        const std::vector<qint64> found = stretches.next();
        if (cancel && cancel->load())
            return OccurrenceList(pattern, caseSensitive);
        // Room for as many in every stretch as in the first, made once: growing a list of
        // megabytes copies it into fresh memory at every doubling. At most 16 MB of it, should
        // the first stretch be denser than the rest; the list grows on from there.
        constexpr qsizetype mostReserved = qsizetype(4) << 20;
        if (stretches.taken() == 1 && count > 1)
            out.reserve(std::min(qsizetype(found.size()) * count * 9 / 8, mostReserved));
        auto next = found.begin();
        if (end > from) {
            // The last occurrence taken (of a pattern with a line break) reaches into this
            // stretch, and the search from its end may take other occurrences than the search
            // from the stretch's start did, until the two meet at one.
            const QByteArray bytes = store.bytes(end, to + pattern.size() + 3);
            Occurrences occurrences(bytes, pattern, !caseSensitive, Direction::Forward);
            const qint64 base = end;
            next = found.end();
            for (qsizetype p = occurrences.next(0); p >= 0 && base + p < to;
                 p = occurrences.next(p + pattern.size())) {
                const auto same = std::lower_bound(found.begin(), found.end(), base + p);
                if (same != found.end() && *same == base + p) {
                    next = same;
                    break;
                }
                out.add(base + p);
                end = base + p + pattern.size();
            }
        }
        for (; next != found.end(); ++next) {
            Q_ASSERT(*next >= end);
            out.add(*next);
            end = *next + pattern.size();
        }
    }
    return out;
}

QString joinTexts(std::initializer_list<QStringView> texts) {
    qsizetype length = 0;
    for (QStringView text : texts)
        length += text.size();
    QString joined;
    joined.reserve(length);
    for (QStringView text : texts)
        joined.append(text);
    return joined;
}
