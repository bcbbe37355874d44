#include "text/piece_memory.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace {

constexpr qsizetype hugePage = 2 << 20;
constexpr qsizetype defaultBlockBytes = 8 << 20;
std::atomic<qsizetype> askedBlockBytes = 0;

// Blocks let go are kept for the next ones, up to this many bytes: a Replace All, a search
// that copies or a conversion let go of about as much as they take, and memory used again
// costs no page faults (on a virtual machine, clearing fresh huge pages is a good part of
// making a big document's new text).
constexpr size_t keptBytesAtMost = 32 << 20;
constexpr size_t keptBlockAtMost = 8 << 20;

class KeptBlocks {
public:
    // A kept mapping of at least `length` bytes (its own length in `length`), or nullptr.
    void* take(size_t& length) {
        std::lock_guard lock(m_mutex);
        auto best = m_kept.end();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (it->second >= length && (best == m_kept.end() || it->second < best->second))
                best = it;
        }
        if (best == m_kept.end())
            return nullptr;
        void* data = best->first;
        length = best->second;
        m_bytes -= length;
        m_kept.erase(best);
        return data;
    }
    // Whether the mapping was kept; otherwise the caller unmaps it.
    bool keep(void* data, size_t length) {
        std::lock_guard lock(m_mutex);
        if (length > keptBlockAtMost || m_bytes + length > keptBytesAtMost)
            return false;
        m_kept.emplace_back(data, length);
        m_bytes += length;
        return true;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<void*, size_t>> m_kept;
    size_t m_bytes = 0;
};

KeptBlocks& keptBlocks() {
    static KeptBlocks* const kept = new KeptBlocks; // outlives every block let go at exit
    return *kept;
}

} // namespace

// One mapping of its own where huge pages are to be had, aligned to a huge page and ending on
// the 4 KiB page that its last byte lies in (a huge page that the end cuts stays in small pages
// rather than costing two megabytes); plain heap memory for small blocks and elsewhere.
struct PieceArena::Block {
    explicit Block(qsizetype bytes) : size(bytes) {
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
        if (bytes >= hugePage) {
            size_t length = (size_t(bytes) + 4095) & ~size_t(4095);
            if (void* kept = keptBlocks().take(length)) {
                data = static_cast<char*>(kept);
                size = qsizetype(length);
                mappedLength = length;
                return;
            }
            const size_t reserved = length + size_t(hugePage);
            void* mapped = mmap(nullptr, reserved, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped != MAP_FAILED) {
                const quintptr start = quintptr(mapped);
                const quintptr aligned = (start + hugePage - 1) & ~quintptr(hugePage - 1);
                if (aligned > start)
                    munmap(mapped, aligned - start);
                const quintptr end = aligned + length;
                if (start + reserved > end)
                    munmap(reinterpret_cast<void*>(end), start + reserved - end);
                madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
                data = reinterpret_cast<char*>(aligned);
                mappedLength = length;
                return;
            }
        }
#endif
        data = static_cast<char*>(std::malloc(size_t(bytes)));
        if (!data)
            throw std::bad_alloc();
    }
    ~Block() {
#ifdef Q_OS_LINUX
        if (mappedLength > 0) {
            if (!keptBlocks().keep(data, mappedLength))
                munmap(data, mappedLength);
            return;
        }
#endif
        std::free(data);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    char* data = nullptr;
    qsizetype size;
    size_t mappedLength = 0;
};

PieceArena::PieceArena(qint64 expectedBytes) : m_expected(std::max<qint64>(expectedBytes, 1)) {}

qsizetype PieceArena::blockBytes() {
    const qsizetype asked = askedBlockBytes.load();
    return asked > 0 ? asked : defaultBlockBytes;
}

void PieceArena::setBlockBytes(qsizetype bytes) {
    askedBlockBytes = std::max<qsizetype>(bytes, 0);
}

PieceArena::Region PieceArena::takeSome(qsizetype size, qsizetype& got) {
    Q_ASSERT(size > 0);
    std::lock_guard lock(m_mutex);
    return takeLocked(size, true, got);
}

PieceArena::Region PieceArena::take(qsizetype size) {
    Q_ASSERT(size > 0);
    std::lock_guard lock(m_mutex);
    qsizetype got = 0;
    return takeLocked(size, false, got);
}

PieceArena::Region PieceArena::takeLocked(qsizetype size, bool some, qsizetype& got) {
    if (some && m_block && m_used < m_block->size)
        size = std::min(size, m_block->size - m_used);
    got = size;
    if (!m_block || m_block->size - m_used < size) {
        // A block of the usual size, or of what is expected still, or of this region alone.
        const qsizetype wanted =
            std::max<qsizetype>(size, qsizetype(std::min<qint64>(blockBytes(), m_expected)));
        m_block = std::make_shared<Block>(wanted);
        m_used = 0;
    }
    Region region{m_block->data + m_used, m_block};
    m_used += size;
    m_expected = std::max<qint64>(m_expected - size, 1);
    return region;
}
