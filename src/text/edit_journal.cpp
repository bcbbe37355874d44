/*
 * Encodes a text's edits as a journal of checksummed records, reads such a journal back, applies
 * its edits to a text, and keeps the journal file on disk. Writing runs from an edit through a
 * framed record into an Appender, which gathers records in memory and writes them in order behind
 * the part of the file already written. Reading runs from open(), which locks and decodes a file,
 * to apply(), which composes plain edits into one pass over the text. An exclusive lock held
 * through the descriptor marks a journal as in use, so unowned() can pick out the others.
 */
#include "text/edit_journal.h"

#include "text/byte_store.h"
#include "text/text_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace editjournal {

namespace {

constexpr char magic[8] = {'Q', 'J', 'E', 'D', 'I', 'T', 'J', 'L'};
// The prologue is the eight magic bytes and a four-byte version, 12 bytes in all. It stands before
// the first frame and outside any checksum.
constexpr qsizetype prologueSize = sizeof(magic) + 4;
// Each frame begins with the payload's length and the checksum, four bytes each.
constexpr qsizetype frameHead = 8;
// No record is larger: a length beyond it is damage, not an edit.
constexpr quint32 largestPayload = 1u << 30;
// A file of up to 64 MiB is hashed whole by fileDigest(); a larger one by its size and its first
// and last MiB.
constexpr qint64 wholeDigestLimit = 64 << 20;
constexpr qint64 digestEdge = 1 << 20;
const char suffix[] = ".journal";

// Built at compile time: entry i is the remainder after the eight bits of i are shifted through
// the polynomial, so that crc32() advances a byte at a time.
constexpr std::array<quint32, 256> crcTable = [] {
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

// Can be chained: the inversion on entry undoes the one on return, so crc32(b, crc32(a)) equals
// the checksum of a followed by b. writeRecords() relies on this to checksum a payload that lies
// in several pieces.
quint32 crc32(QByteArrayView bytes, quint32 crc = 0) {
    crc = ~crc;
    for (const char byte : bytes)
        crc = crcTable[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Lowest byte first, whatever the machine's own order: 300 becomes the bytes 2C 01 00 00.
void put32(QByteArray& out, quint32 value) {
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

void put64(QByteArray& out, qint64 value) {
    for (int i = 0; i < 8; ++i)
        out.append(char((quint64(value) >> (8 * i)) & 0xFF));
}

void putBytes(QByteArray& out, QByteArrayView bytes) {
    put32(out, quint32(bytes.size()));
    out.append(bytes);
}

// The caller checks that four bytes are there. The cast to quint8 keeps a byte of 0x80 or more
// from spreading its sign over the higher bits.
quint32 get32(QByteArrayView in, qsizetype at) {
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value |= quint32(quint8(in[at + i])) << (8 * i);
    return value;
}

qint64 get64(QByteArrayView in, qsizetype at) {
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value |= quint64(quint8(in[at + i])) << (8 * i);
    return qint64(value);
}

QByteArray frame(const QByteArray& payload) {
    QByteArray length;
    put32(length, quint32(payload.size()));
    QByteArray out = length;
    // The checksum covers the length bytes as well as the payload, so a damaged length does not
    // pass as a shorter or longer record.
    put32(out, crc32(payload, crc32(length)));
    out.append(payload);
    return out;
}

// The payload of the frame at `at`, when it is whole and its checksum holds.
std::optional<QByteArrayView> unframe(QByteArrayView in, qsizetype at) {
    if (in.size() - at < frameHead)
        return std::nullopt;
    const quint32 length = get32(in, at);
    // The length is tested before it is used to slice: a frame cut short at the end of the file
    // asks for more bytes than are left and is refused here.
    if (length > largestPayload || quint64(in.size() - at - frameHead) < length)
        return std::nullopt;
    const QByteArrayView payload = in.sliced(at + frameHead, length);
    if (crc32(payload, crc32(in.sliced(at, 4))) != get32(in, at + 4))
        return std::nullopt;
    return payload;
}

// Reads a length-prefixed field of a payload; false when it does not fit.
bool takeBytes(QByteArrayView payload, qsizetype& at, QByteArrayView& out) {
    if (payload.size() - at < 4)
        return false;
    const quint32 length = get32(payload, at);
    if (quint64(payload.size() - at - 4) < length)
        return false;
    // The field is a view into the payload, and `at` moves past it only on success.
    out = payload.sliced(at + 4, length);
    at += 4 + qsizetype(length);
    return true;
}

std::optional<Header> decodeHeader(QByteArrayView payload) {
    qsizetype at = 0;
    QByteArrayView path, encoding, digest;
    if (!takeBytes(payload, at, path) || !takeBytes(payload, at, encoding) ||
        payload.size() - at < 16)
        return std::nullopt;
    Header header;
    header.path = QString::fromUtf8(path);
    header.encoding = QString::fromUtf8(encoding);
    header.size = get64(payload, at);
    header.modifiedNs = get64(payload, at + 8);
    at += 16;
    // The digest must end exactly where the payload does; bytes left over mean that this is not a
    // header as encodeHeader() writes it.
    if (!takeBytes(payload, at, digest) || at != payload.size())
        return std::nullopt;
    header.digest = digest.toByteArray();
    return header;
}

// A change of many places is a record whose offset is this.
constexpr qint64 splicesMark = -1;

// Reads a number kept in seven-bit groups, lowest group first, with the high bit set on each byte
// that has another behind it: AC 02 gives 0x2C + (2 << 7) = 300. At most nine bytes are taken,
// which fills 63 bits, so the result is not negative; a ninth byte that still announces another
// fails.
bool takeNumber(QByteArrayView in, qsizetype& at, qint64& value) {
    quint64 result = 0;
    for (int shift = 0; shift < 63; shift += 7) {
        if (at >= in.size())
            return false;
        const uchar byte = uchar(in[at++]);
        result |= quint64(byte & 0x7F) << shift;
        if (!(byte & 0x80)) {
            value = qint64(result);
            return value >= 0;
        }
    }
    return false;
}

// Whether the splices of a change of many places are well formed and, size given, fit a text
// of that many bytes.
bool splicesFit(QByteArrayView splices, qint64 size = -1) {
    qint64 from = 0; // in the text before
    // Each splice is three numbers: gap, length and code. Code 0 repeats the bytes put in before,
    // and code n > 0 has n - 1 bytes of its own behind it. So 02 03 03 'a' 'b' 01 03 00 puts "ab"
    // in place of bytes 2 to 5 and again of bytes 6 to 9. In a text of 9 bytes that fits; in one
    // of 8, the second length 3 exceeds the 2 bytes left.
    for (qsizetype at = 0; at < splices.size();) {
        qint64 gap = 0;
        qint64 length = 0;
        qint64 code = 0;
        if (!takeNumber(splices, at, gap) || !takeNumber(splices, at, length) ||
            !takeNumber(splices, at, code))
            return false;
        if (code > 0) {
            if (code - 1 > splices.size() - at)
                return false;
            at += code - 1;
        }
        if (size >= 0 && (gap > size - from || length > size - from - gap))
            return false;
        from += gap + length;
    }
    return true;
}

// A replacement of `length` bytes at `at` (of the text before) with `with`.
struct Splice {
    qint64 at = 0;
    qint64 length = 0;
    QByteArray with;
};

// What a run of edits makes of a text, held as the runs of bytes they leave: runs of the text
// they began with (in ascending order: edits never reorder text) and runs of the bytes they
// inserted. An edit walks a few hundred runs and copies no text, so that thousands of edits of
// a big text come out as a few thousand splices, put in with one pass over it.
class Composition {
public:
    explicit Composition(qint64 baseSize) : m_baseSize(baseSize), m_size(baseSize) {
        m_blocks.emplace_back();
        if (baseSize > 0) {
            m_blocks[0].runs.push_back(Run{0, baseSize, false});
            m_blocks[0].length = baseSize;
        }
    }

    // False, changing nothing, when the edit does not fit the text as the edits before left it.
    bool add(const Edit& edit) {
        Q_ASSERT(edit.splices.isEmpty());
        if (edit.offset < 0 || edit.removed < 0 || edit.offset > m_size ||
            edit.removed > m_size - edit.offset)
            return false;
        // This splits the run that the edit begins in, so from here on the edit works between
        // whole runs.
        const auto [block, run] = boundaryAt(edit.offset);
        remove(block, run, edit.removed);
        // remove() erases runs from `run` on, so the same indices still name the place where the
        // new bytes belong. Emptied blocks are dropped only afterwards, because erasing them
        // earlier would shift the block index.
        insert(block, run, edit.inserted);
        m_size += edit.inserted.size() - edit.removed;
        // An emptied block goes, the first one excepted: it holds what an empty text is.
        for (size_t i = m_blocks.size(); i-- > 1;) {
            if (m_blocks[i].runs.empty())
                m_blocks.erase(m_blocks.begin() + qsizetype(i));
        }
        Q_ASSERT(sizeHolds());
        return true;
    }

    bool isEmpty() const {
        return m_size == m_baseSize && m_blocks.size() == 1 &&
               m_blocks[0].runs.size() == size_t(m_baseSize > 0 ? 1 : 0);
    }
    qint64 size() const { return m_size; }

    // The composed change: ascending splices of the text the edits began with.
    std::vector<Splice> splices() const {
        // Walks the runs and turns each hole in the base text, with the inserted bytes met since
        // the last base run, into one splice. With 10 base bytes and "xy" put over bytes 3 and 4,
        // the runs are base 0 to 3, "xy", base 5 to 10. The last run starts at 5 while baseAt is
        // 3, which gives the splice at 3, length 2, with "xy". Base runs that were split but still
        // touch give none.
        std::vector<Splice> out;
        qint64 baseAt = 0;
        QByteArray with;
        for (const Block& block : m_blocks) {
            for (const Run& run : block.runs) {
                if (run.inserted) {
                    with.append(QByteArrayView(m_added).sliced(run.from, run.length));
                    continue;
                }
                Q_ASSERT(run.from >= baseAt);
                if (run.from != baseAt || !with.isEmpty())
                    out.push_back(Splice{baseAt, run.from - baseAt, std::exchange(with, {})});
                baseAt = run.from + run.length;
            }
        }
        // Covers what no later base run brings out: bytes removed at the end of the text or
        // inserted there.
        if (baseAt != m_baseSize || !with.isEmpty())
            out.push_back(Splice{baseAt, m_baseSize - baseAt, std::move(with)});
        return out;
    }

private:
    // `length` bytes from `from` of the text the edits began with, or (inserted) of m_added.
    struct Run {
        // For an inserted run this is an offset into m_added, for the others one into the base
        // text. m_added only grows, so the offsets stay valid when runs are cut or moved.
        qint64 from = 0;
        qint64 length = 0;
        bool inserted = false;
    };
    struct Block {
        std::vector<Run> runs;
        qint64 length = 0;
    };
    // A block is split when it holds twice as many runs.
    static constexpr size_t blockRuns = 256;

    // The block and the run that begin at `offset` (a run is split there when one crosses
    // it); the run is the block's end at the end of the text.
    std::pair<size_t, size_t> boundaryAt(qint64 offset) {
        // An offset on the border of two blocks goes to the start of the later one; only the last
        // block can be left with its end as the answer. Skipping by block lengths spares the walk
        // over their runs.
        size_t block = 0;
        while (block + 1 < m_blocks.size() && offset >= m_blocks[block].length) {
            offset -= m_blocks[block].length;
            ++block;
        }
        std::vector<Run>& runs = m_blocks[block].runs;
        size_t run = 0;
        while (run < runs.size() && offset >= runs[run].length) {
            offset -= runs[run].length;
            ++run;
        }
        // The offset lies inside this run. With runs of 3, 2 and 5 bytes, offset 4 leaves 1 in the
        // second run, which becomes two runs of 1 byte, and run 2 is returned.
        if (offset > 0) {
            Q_ASSERT(run < runs.size());
            const Run tail{runs[run].from + offset, runs[run].length - offset, runs[run].inserted};
            runs[run].length = offset;
            runs.insert(runs.begin() + qsizetype(run) + 1, tail);
            ++run;
        }
        return {block, run};
    }

    // Takes `length` bytes out from the start of the run on.
    void remove(size_t block, size_t run, qint64 length) {
        // Whole runs go first, then the front of the one where the removal ends: taking 4 bytes
        // from runs of 3 and 5 drops the first and leaves the second starting 1 byte later with 4
        // bytes. What remains to be removed goes on at the start of the next block, so add() must
        // have checked that the text holds that many bytes.
        while (length > 0) {
            Q_ASSERT(block < m_blocks.size());
            Block& in = m_blocks[block];
            size_t end = run;
            while (end < in.runs.size() && in.runs[end].length <= length) {
                length -= in.runs[end].length;
                in.length -= in.runs[end].length;
                ++end;
            }
            if (end < in.runs.size() && length > 0) {
                in.runs[end].from += length;
                in.runs[end].length -= length;
                in.length -= length;
                length = 0;
            }
            in.runs.erase(in.runs.begin() + qsizetype(run), in.runs.begin() + qsizetype(end));
            ++block;
            run = 0;
        }
    }

    void insert(size_t block, size_t run, QByteArrayView bytes) {
        if (bytes.isEmpty())
            return;
        Block& in = m_blocks[block];
        const qint64 length = bytes.size();
        // Typing goes on where it stopped: the run before ends where the inserted bytes do.
        Run* before = run > 0 ? &in.runs[run - 1] : nullptr;
        // Joining needs both a run before that is inserted text and one that ends at the end of
        // m_added, as only then are the new bytes contiguous with it. "a" typed and then "b"
        // behind it make one run of 2 bytes instead of two runs of 1.
        if (before && before->inserted && before->from + before->length == m_added.size())
            before->length += length;
        else
            in.runs.insert(in.runs.begin() + qsizetype(run), Run{m_added.size(), length, true});
        m_added.append(bytes);
        in.length += length;
        // At 512 runs the block keeps the first 256 and the rest move to a new block behind it.
        // This bounds what each insertion into a block's vector has to shift.
        if (in.runs.size() >= 2 * blockRuns) {
            Block second;
            second.runs.assign(in.runs.begin() + qsizetype(blockRuns), in.runs.end());
            in.runs.resize(blockRuns);
            for (const Run& moved : second.runs)
                second.length += moved.length;
            in.length -= second.length;
            m_blocks.insert(m_blocks.begin() + qsizetype(block) + 1, std::move(second));
        }
    }

    bool sizeHolds() const {
        qint64 total = 0;
        for (const Block& block : m_blocks) {
            qint64 length = 0;
            for (const Run& run : block.runs)
                length += run.length;
            if (length != block.length)
                return false;
            total += length;
        }
        return total == m_size;
    }

    std::vector<Block> m_blocks;
    QByteArray m_added;
    qint64 m_baseSize = 0;
    qint64 m_size = 0;
};

using SpliceSource = std::function<bool(qint64& at, qint64& length, QByteArrayView& with)>;

// Splices put into plain bytes with one copy of them.
void spliceBytes(QByteArray& bytes, const SpliceSource& nextSplice) {
    // The splices must come in ascending order and not overlap: each pass copies the bytes between
    // the end of the last splice and the start of this one, then the bytes put in. Building a new
    // array avoids shifting the tail once for each splice.
    QByteArray out;
    out.reserve(bytes.size());
    qint64 from = 0;
    qint64 at = 0;
    qint64 length = 0;
    QByteArrayView with;
    while (nextSplice(at, length, with)) {
        Q_ASSERT(at >= from && at + length <= bytes.size());
        out.append(QByteArrayView(bytes).sliced(from, at - from));
        out.append(with);
        from = at + length;
    }
    out.append(QByteArrayView(bytes).sliced(from));
    bytes = std::move(out);
}

// Splices put into plain bytes as they are copied out of a store.
QByteArray spliceOut(const ByteStore& store, qint64 size, const std::vector<Splice>& splices) {
    QByteArray out;
    // The size is the composed one, known before the copy, so the result is allocated once.
    out.reserve(size);
    const auto append = [&out](QByteArrayView piece) { out.append(piece); };
    qint64 from = 0;
    for (const Splice& splice : splices) {
        store.forEachPiece(from, splice.at, append);
        out.append(splice.with);
        from = splice.at + splice.length;
    }
    store.forEachPiece(from, store.size(), append);
    Q_ASSERT(out.size() == size);
    return out;
}

// Composes the plain edits from `next` on, up to the first change of many places; false when
// one of them does not fit (the composition then holds those before it).
bool compose(std::span<const Edit> edits, size_t& next, Composition& composition) {
    // On return `next` is at the first edit not composed: one of many places, one that did not
    // fit, or the end.
    for (; next < edits.size() && edits[next].splices.isEmpty(); ++next) {
        if (!composition.add(edits[next]))
            return false;
    }
    return true;
}

// Applies edits in order to a text held as Text (QByteArray or ByteStore): each run of plain
// edits composed into splices and put in with one pass, and each change of many places with
// one pass of its own. False at the first edit that does not fit (the text then holds those
// before it).
template <typename Text, typename SizeOf, typename SpliceIn>
bool applyComposed(std::span<const Edit> edits, Text& text, SizeOf sizeOf, SpliceIn spliceIn) {
    size_t next = 0;
    while (next < edits.size()) {
        Composition composition(sizeOf(text));
        const bool fits = compose(edits, next, composition);
        if (!composition.isEmpty()) {
            // Kept until the pass is over, since the views handed out below point into its
            // elements.
            const std::vector<Splice> splices = composition.splices();
            size_t at = 0;
            spliceIn(text, [&](qint64& from, qint64& length, QByteArrayView& with) {
                if (at == splices.size())
                    return false;
                from = splices[at].at;
                length = splices[at].length;
                with = splices[at].with;
                ++at;
                return true;
            });
        }
        // Checked after the splicing, so that the edits before the one that did not fit are in the
        // text when false is returned.
        if (!fits)
            return false;
        if (next == edits.size())
            break;
        // A change of many places, checked whole first: it applies entirely or not at all.
        const QByteArrayView places = edits[next++].splices;
        // Measured against the text as the plain edits before have just left it, since the gaps
        // count in that text.
        if (!splicesFit(places, sizeOf(text)))
            return false;
        qint64 from = 0; // in the text before
        QByteArrayView previous;
        qsizetype at = 0;
        spliceIn(text, [&](qint64& spliceAt, qint64& length, QByteArrayView& with) {
            if (at >= places.size())
                return false;
            qint64 gap = 0;
            qint64 code = 0;
            // The results need no check here: splicesFit() has already read the same numbers to
            // the end.
            takeNumber(places, at, gap);
            takeNumber(places, at, length);
            takeNumber(places, at, code);
            // Code 0 takes over the bytes of the splice before; if the first splice has it, that
            // is nothing, and its place is just deleted.
            with = previous;
            if (code > 0) {
                with = places.sliced(at, code - 1);
                at += code - 1;
            }
            previous = with;
            spliceAt = from + gap;
            from = spliceAt + length;
            return true;
        });
    }
    return true;
}

bool applyToBytes(std::span<const Edit> edits, QByteArray& bytes) {
    return applyComposed(
        edits, bytes, [](const QByteArray& text) { return qint64(text.size()); }, spliceBytes);
}

std::optional<Edit> decodeEdit(QByteArrayView payload) {
    if (payload.size() < 16)
        return std::nullopt;
    Edit edit;
    edit.offset = get64(payload, 0);
    edit.removed = get64(payload, 8);
    // The mark is a negative offset, which no plain edit can have. With a removed count other than
    // 0, or no bytes behind it, it falls through to the test for negative numbers and is refused.
    if (edit.offset == splicesMark && edit.removed == 0 && payload.size() > 16) {
        // Only the form can be checked here, as the size of the text the splices apply to is not
        // known until the edits before them are applied.
        if (!splicesFit(payload.sliced(16)))
            return std::nullopt;
        edit.offset = 0;
        edit.splices = payload.sliced(16).toByteArray();
        return edit;
    }
    if (edit.offset < 0 || edit.removed < 0)
        return std::nullopt;
    edit.inserted = payload.sliced(16).toByteArray();
    return edit;
}

bool readAll(int fd, QByteArray& out) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    out.clear();
    char buffer[65536];
    qint64 at = 0;
    for (;;) {
        // Reads at explicit offsets, so the descriptor's own position neither matters nor changes.
        // A call interrupted by a signal is repeated at the same offset.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        out.append(buffer, got);
        at += got;
    }
}

// The folder as a descriptor, never through a symbolic link; -1 when it is none.
int openFolder(const QString& folder) {
    return ::open(QFile::encodeName(folder).constData(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Writes all of bytes at `at`; false when the disk took less.
bool writeAll(int fd, qint64 at, QByteArrayView bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote =
            ::pwrite(fd, bytes.data() + done, size_t(bytes.size() - done), at + done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

} // namespace

// Gives an empty array when the file cannot be opened or read to the expected length;
// fileMatches() compares against the digest kept in the header and takes an empty one there as no
// match.
QByteArray fileDigest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const qint64 size = file.size();
    auto addRange = [&](qint64 from, qint64 length) {
        if (!file.seek(from))
            return false;
        while (length > 0) {
            // Read in pieces of at most 1 MiB, so that hashing does not need the file in memory at
            // once. An empty piece before the length is reached is an error or a file that has
            // become shorter.
            const QByteArray piece = file.read(std::min<qint64>(length, 1 << 20));
            if (piece.isEmpty())
                return false;
            hash.addData(piece);
            length -= piece.size();
        }
        return true;
    };
    if (size <= wholeDigestLimit) {
        if (!addRange(0, size))
            return {};
    } else {
        // The size goes into the hash ahead of the two edges, so that files with equal edges but
        // different sizes give different input.
        QByteArray sizeBytes;
        put64(sizeBytes, size);
        hash.addData(sizeBytes);
        if (!addRange(0, digestEdge) || !addRange(size - digestEdge, digestEdge))
            return {};
    }
    return hash.result();
}

// A text without a file gets the default header, whose empty path fileMatches() accepts without
// looking at the disk.
Header headerFor(const QString& path, const QString& encoding) {
    Header header;
    if (path.isEmpty())
        return header;
    const textfile::FileIdentity identity = textfile::identify(path);
    header.path = path;
    header.encoding = encoding;
    header.size = identity.size;
    header.modifiedNs = identity.modifiedNs;
    header.digest = fileDigest(path);
    return header;
}

bool fileMatches(const Header& header) {
    if (header.path.isEmpty())
        return true;
    const textfile::FileIdentity identity = textfile::identify(header.path);
    // The cheap tests come first, so a file of another size is not hashed. The modification time
    // is not compared: a file rewritten with the same bytes still matches.
    return identity.exists && identity.size == header.size && !header.digest.isEmpty() &&
           fileDigest(header.path) == header.digest;
}

QByteArray encodeHeader(const Header& header) {
    QByteArray out(magic, sizeof magic);
    put32(out, formatVersion);
    QByteArray payload;
    putBytes(payload, header.path.toUtf8());
    putBytes(payload, header.encoding.toUtf8());
    put64(payload, header.size);
    put64(payload, header.modifiedNs);
    putBytes(payload, header.digest);
    out.append(frame(payload));
    return out;
}

QByteArray encodeEdit(const Edit& edit) {
    QByteArray payload;
    // The splices take precedence: when there are any, offset, removed and inserted are not
    // written. Otherwise an edit that inserts 5 bytes has a payload of 16 + 5 = 21 bytes and a
    // frame of 29.
    if (!edit.splices.isEmpty()) {
        payload.reserve(16 + edit.splices.size());
        put64(payload, splicesMark);
        put64(payload, 0);
        payload.append(edit.splices);
        return frame(payload);
    }
    payload.reserve(16 + edit.inserted.size());
    put64(payload, edit.offset);
    put64(payload, edit.removed);
    payload.append(edit.inserted);
    return frame(payload);
}

Contents decode(QByteArrayView journal) {
    Contents contents;
    if (journal.size() < prologueSize || std::memcmp(journal.data(), magic, sizeof magic) != 0)
        return contents;
    contents.version = get32(journal, sizeof magic);
    // The version is tested before any frame is read, since the layout behind the prologue may
    // depend on it. The version found stays in the result.
    if (contents.version != formatVersion) {
        contents.status = Contents::UnknownVersion;
        return contents;
    }
    const std::optional<QByteArrayView> headerPayload = unframe(journal, prologueSize);
    if (!headerPayload)
        return contents;
    const std::optional<Header> header = decodeHeader(*headerPayload);
    if (!header)
        return contents;
    contents.status = Contents::Read;
    contents.header = *header;
    qsizetype at = prologueSize + frameHead + headerPayload->size();
    contents.wholeLength = at;
    // Reading ends at the first frame that is cut short, damaged or not an edit, and the edits
    // before it are kept. Nothing behind it is tried, since edits apply in order to the text the
    // earlier ones left. wholeLength then marks where the last good record ends.
    while (const std::optional<QByteArrayView> payload = unframe(journal, at)) {
        const std::optional<Edit> edit = decodeEdit(*payload);
        if (!edit)
            break;
        contents.edits.push_back(*edit);
        at += frameHead + payload->size();
        contents.wholeLength = at;
    }
    return contents;
}

bool apply(const std::vector<Edit>& edits, QByteArray& bytes) {
    return applyToBytes(edits, bytes);
}

bool apply(const std::vector<Edit>& edits, const ByteStore& base, QByteArray& text) {
    Composition composition(base.size());
    // The first run of plain edits is put in while the base is copied out, so the text is copied
    // once rather than copied and then rebuilt. The edits from `next` on then work on the plain
    // bytes. The base itself is not changed.
    size_t next = 0;
    const bool fits = compose(edits, next, composition);
    text = spliceOut(base, composition.size(), composition.splices());
    // When an edit did not fit, the rest are not tried, and the text holds the edits before it.
    return fits && applyToBytes(std::span<const Edit>(edits).subspan(next), text);
}

bool apply(const std::vector<Edit>& edits, ByteStore& store) {
    const bool whole = applyComposed(
        edits, store, [](const ByteStore& text) { return text.size(); },
        [](ByteStore& text, const SpliceSource& nextSplice) { text.spliceAll(nextSplice); });
    // Done after a partial application too, so the store's history is cleared whatever the result.
    store.clearHistory();
    return whole;
}

QString stateFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path in the variable is ignored like an unset one, as it would depend on the
    // working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/qijian-notepad");
}

// The part is a view, not a copy: the keeper must own the bytes and keep them unchanged until the
// record is written, which may happen on another thread.
void HeldBytes::append(QByteArrayView bytes, std::shared_ptr<const void> keeper) {
    Q_ASSERT(keeper || bytes.isEmpty());
    if (bytes.isEmpty())
        return;
    m_parts.push_back(Part{bytes, std::move(keeper)});
    m_size += bytes.size();
}

void HeldBytes::append(QByteArray bytes) {
    if (bytes.isEmpty())
        return;
    auto kept = std::make_shared<const QByteArray>(std::move(bytes));
    // The view is taken from the array in its final place and before `kept` is moved from, as the
    // pointer is null afterwards.
    const QByteArrayView view(*kept);
    append(view, std::move(kept));
}

QByteArray HeldBytes::toByteArray() const {
    QByteArray out;
    out.reserve(m_size);
    for (const Part& part : m_parts)
        out.append(part.bytes);
    return out;
}

// A write that runs on a thread of its own.
struct Appender::Write {
    // The records belong to the writing thread until it is joined; finishWrite() then counts them
    // as written or puts them back.
    std::vector<Record> records;
    std::atomic<bool> cancel = false;
    std::atomic<bool> ended = false;
    // Not atomic: the thread sets it, and it is read only after the join.
    bool wrote = false;
    std::thread thread;
};

qint64 Appender::Record::size() const {
    // The bytes the record takes in the file, the same for both kinds: 5 held bytes give 8 + 16 +
    // 5 = 29, as if encodeEdit() had framed them. Offsets in the file are added up from this.
    return encoded.isEmpty() ? frameHead + 16 + held.size() : encoded.size();
}

Appender::Appender() = default;

Appender::~Appender() {
    // Joins a running write first; destroying a std::thread that was not joined would end the
    // program.
    close();
}

bool Appender::create(const QString& folder, const Header& header) {
    // close() empties m_pending, so the records waiting there are moved aside and put back after
    // it. Edits can therefore be added before there is a file to write them to.
    std::vector<Record> gathered = std::move(m_pending);
    close();
    putBack(std::move(gathered));
    const QByteArray folderName = QFile::encodeName(folder);
    QDir().mkpath(QFileInfo(folder).absolutePath());
    // Only the last folder is made with access for its owner alone; one that exists already is
    // used as it is.
    if (::mkdir(folderName.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int dir = openFolder(folder);
    if (dir < 0)
        return false;
    int fd = -1;
    QString name;
    // O_EXCL makes the call fail when the name is taken, and only then is another random number
    // tried; other errors end the loop at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        name = QStringLiteral("%1-%2%3")
                   .arg(::getpid())
                   .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
                   .arg(QLatin1String(suffix));
        fd = ::openat(dir, QFile::encodeName(name).constData(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    // The lock is taken without waiting. A file that cannot be locked or given its mode is deleted
    // again, so that no empty journal stays behind.
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fchmod(fd, 0600) != 0) {
        if (fd >= 0) {
            ::unlinkat(dir, QFile::encodeName(name).constData(), 0);
            ::close(fd);
        }
        ::close(dir);
        return false;
    }
    ::close(dir);
    m_fd = fd;
    m_path = folder + QLatin1Char('/') + name;
    const QByteArray head = encodeHeader(header);
    if (!writeAll(m_fd, 0, head)) {
        // remove() closes the file and with it empties m_pending, so the records are moved aside
        // around it as above.
        gathered = std::move(m_pending);
        remove();
        putBack(std::move(gathered));
        return false;
    }
    m_written = head.size();
    return true;
}

bool Appender::adopt(int lockedDescriptor, const QString& path, qint64 wholeLength) {
    // Drops whatever the appender held before, its unwritten records included.
    close();
    // Cuts off what follows the last whole record, so that new records continue directly behind
    // it; decode() would stop at a damaged rest and not reach them. On failure the descriptor is
    // not taken over and stays with the caller; on success close() closes it.
    if (::ftruncate(lockedDescriptor, wholeLength) != 0)
        return false;
    m_fd = lockedDescriptor;
    m_path = path;
    m_written = wholeLength;
    return true;
}

void Appender::addRecord(Record record) {
    // m_pendingBytes counts what the records will take in the file, m_pendingCopies only the bytes
    // encoded for them: a record of held bytes adds nothing to the second.
    m_pendingBytes += record.size();
    m_pendingCopies += record.encoded.size();
    m_pending.push_back(std::move(record));
}

void Appender::add(const Edit& edit) {
    addRecord(Record{encodeEdit(edit), 0, 0, {}});
}

// Unlike add(const Edit&), this copies no inserted bytes: the record refers to them where they are
// held and is framed in writeRecords().
void Appender::add(qint64 offset, qint64 removed, HeldBytes inserted) {
    Q_ASSERT(offset >= 0 && removed >= 0);
    addRecord(Record{{}, offset, removed, std::move(inserted)});
}

// The splices are in the form that takeNumber() reads, and there must be at least one:
// decodeEdit() refuses the mark with nothing behind it.
void Appender::addSplices(HeldBytes splices) {
    addRecord(Record{{}, splicesMark, 0, std::move(splices)});
}

// Records that were not written go in front of those added since, in their order.
void Appender::putBack(std::vector<Record> records) {
    if (records.empty())
        return;
    // Both counters start again from zero, because addRecord() counts each record as it goes back
    // in.
    std::vector<Record> later = std::exchange(m_pending, {});
    m_pendingBytes = 0;
    m_pendingCopies = 0;
    for (Record& record : records)
        addRecord(std::move(record));
    for (Record& record : later)
        addRecord(std::move(record));
}

// The records one after the other at `at`. A record of held bytes is framed here: its checksum
// is taken as its bytes are passed, and they go to the disk from where they are held.
bool Appender::writeRecords(int fd, qint64 at, const std::vector<Record>& records,
                            const std::atomic<bool>* cancel) {
    const qint64 start = at;
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    bool wrote = true;
    for (const Record& record : records) {
        if (!record.encoded.isEmpty()) {
            wrote = writeAll(fd, at, record.encoded);
        } else {
            QByteArray head;
            put32(head, quint32(16 + record.held.size()));
            QByteArray payloadHead;
            put64(payloadHead, record.offset);
            put64(payloadHead, record.removed);
            // Taken over the length, the 16 bytes of offset and removed count, and then the parts
            // in order, which is the same sequence frame() checksums. The checksum stands before
            // the payload in the file, so all parts are passed once before the first byte is
            // written.
            quint32 crc = crc32(payloadHead, crc32(head));
            for (const HeldBytes::Part& part : record.held.parts()) {
                if (cancelled())
                    return false;
                crc = crc32(part.bytes, crc);
            }
            put32(head, crc);
            head.append(payloadHead);
            wrote = writeAll(fd, at, head);
            qint64 partAt = at + head.size();
            for (const HeldBytes::Part& part : record.held.parts()) {
                if (!wrote || cancelled())
                    break;
                wrote = writeAll(fd, partAt, part.bytes);
                partAt += part.bytes.size();
            }
        }
        // Tested before `at` moves on, so a record counts as done only when all of it was written.
        if (!wrote || cancelled())
            break;
        at += record.size();
    }
    if (wrote && !cancelled())
        return true;
    // Records only ever reach the file whole: the next write tries them all again.
    if (::ftruncate(fd, start) != 0) {
        // The file cannot even be cut back: it no longer tells the edits.
    }
    return false;
}

bool Appender::write() {
    // A write in progress must end first, as it writes from the same m_written. If it failed, its
    // records are back at the front of m_pending and are tried again here.
    finishWrite();
    if (m_fd < 0)
        return false;
    // On failure m_pending and m_written stay as they are, and the next write begins at the same
    // offset.
    if (!writeRecords(m_fd, m_written, m_pending))
        return false;
    m_written += m_pendingBytes;
    m_pending.clear();
    m_pendingBytes = 0;
    m_pendingCopies = 0;
    return true;
}

void Appender::startWrite(std::function<void()> done) {
    // A write that has ended still counts until finishWrite() collects it, so that must be called
    // before another can start.
    if (m_writing || m_fd < 0 || m_pending.empty())
        return;
    m_writing = std::make_unique<Write>();
    Write* write = m_writing.get();
    write->records = std::exchange(m_pending, {});
    m_pendingBytes = 0;
    m_pendingCopies = 0;
    // The thread gets the descriptor and the offset by value and touches no member of the
    // appender, so records can be added meanwhile. `done` runs on that thread, after `ended` is
    // set; it must not call finishWrite(), which would join the thread from within itself.
    write->thread = std::thread([write, fd = m_fd, at = m_written, done = std::move(done)] {
        write->wrote = writeRecords(fd, at, write->records, &write->cancel);
        write->ended = true;
        if (done)
            done();
    });
}

bool Appender::writeEnded() const {
    // True also when there is no write. Once it is true, finishWrite() waits at most for `done` to
    // return.
    return !m_writing || m_writing->ended.load();
}

bool Appender::finishWrite() {
    if (!m_writing)
        return true;
    // The join makes the thread's results visible here and waits for the `done` callback as well.
    m_writing->thread.join();
    const std::unique_ptr<Write> write = std::move(m_writing);
    if (!write->wrote) {
        putBack(std::move(write->records));
        return false;
    }
    // m_written moves only now, so until then it is where the write began, and a failed write
    // needs no correction.
    for (const Record& record : write->records)
        m_written += record.size();
    return true;
}

bool Appender::sync() {
    // Covers what has been written to the file, not the records still in m_pending.
    return m_fd >= 0 && ::fdatasync(m_fd) == 0;
}

void Appender::remove() {
    if (m_fd < 0)
        return;
    // The writer looks at this between the parts of a record and between records, so close() below
    // need not wait for all of a long write.
    if (m_writing)
        m_writing->cancel = true;
    // The file is removed while still locked, so that no other instance opens it meanwhile.
    ::unlink(QFile::encodeName(m_path).constData());
    close();
}

void Appender::close() {
    // The thread uses the descriptor, so it is joined before the descriptor is closed. Records
    // that a failed write puts back are dropped below with the others: what should be kept must be
    // written before.
    finishWrite();
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
    m_fd = -1;
    m_pending.clear();
    m_pendingBytes = 0;
    m_pendingCopies = 0;
    m_written = 0;
}

Found open(const QString& path) {
    Found found;
    found.path = path;
    const QFileInfo info(path);
    const int dir = openFolder(info.absolutePath());
    if (dir < 0)
        return found;
    // Opened relative to the folder's descriptor and not through a link. O_NONBLOCK keeps the call
    // from waiting on something that is not a regular file; the fstat() below then turns it away.
    const int fd = ::openat(dir, QFile::encodeName(info.fileName()).constData(),
                            O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(dir);
    if (fd < 0)
        return found;
    QByteArray bytes;
    struct stat status {};
    // The lock comes before the reading, so an appender that holds the journal is not read from in
    // the middle of a write; a held lock makes this return without a descriptor set here.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0 || !readAll(fd, bytes)) {
        ::close(fd);
        return found;
    }
    // Set even when the contents turn out unreadable: the caller holds the lock from here on and
    // has to hand it to release() or Appender::adopt().
    found.descriptor = fd;
    found.contents = decode(bytes);
    return found;
}

std::vector<Found> unowned(const QString& folder) {
    std::vector<Found> all;
    const int dir = openFolder(folder);
    if (dir < 0)
        return all;
    // On success the listing owns the descriptor and closedir() closes it; only on failure is it
    // closed separately.
    DIR* listing = ::fdopendir(dir);
    if (!listing) {
        ::close(dir);
        return all;
    }
    QStringList names;
    while (const dirent* entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.endsWith(QLatin1String(suffix)))
            names.append(name);
    }
    ::closedir(listing);
    // The names are gathered and sorted first, because readdir() gives them in no set order.
    names.sort();
    for (const QString& name : names) {
        // A journal in use cannot be locked and comes back without a descriptor, so it is left
        // out. One that opens but does not decode is released and stays on disk. Those returned
        // are still locked, and the caller must let go of each.
        Found found = open(folder + QLatin1Char('/') + name);
        if (found.descriptor >= 0 && found.contents.status == Contents::Read)
            all.push_back(std::move(found));
        else
            release(found, false);
    }
    return all;
}

void release(Found& found, bool remove) {
    if (found.descriptor < 0)
        return;
    // Unlinked while the lock is still held, so that no other instance takes up the journal
    // between the two calls.
    if (remove)
        ::unlink(QFile::encodeName(found.path).constData());
    ::close(found.descriptor);
    // Makes a second release() of the same journal do nothing, rather than close a descriptor
    // number that may belong to another file by then.
    found.descriptor = -1;
}

} // namespace editjournal
