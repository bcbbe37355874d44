#include "text/piece_memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace {

constexpr qsizetype hugePage = 2 << 20;
constexpr qsizetype defaultBlockBytes = 8 << 20;
std::atomic<qsizetype> askedBlockBytes = 0;

} // namespace

// One mapping of its own where huge pages are to be had, aligned to a huge page and ending on
// the 4 KiB page that its last byte lies in (a huge page that the end cuts stays in small pages
// rather than costing two megabytes); plain heap memory for small blocks and elsewhere.
struct PieceArena::Block {
    explicit Block(qsizetype bytes) : size(bytes) {
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
        if (bytes >= hugePage) {
            const size_t length = (size_t(bytes) + 4095) & ~size_t(4095);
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
