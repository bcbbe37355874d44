#pragma once

#include <QtGlobal>

#include <memory>
#include <mutex>

// Memory for the pieces of a big document, handed out from large blocks that the kernel backs
// with huge pages. A store's pieces are a few dozen kilobytes each; asked of the allocator one by
// one they come in 4 KiB pages, and faulting in a gigabyte of those (a quarter of a million page
// faults, each a trap to the hypervisor on a virtual machine) costs several times more than
// reading the file into them. A block is given back to the system once no piece holds a part of
// it.
class PieceArena {
public:
    // A part of a block: `data` stays valid while any copy of `keeper` lives.
    struct Region {
        char* data = nullptr;
        std::shared_ptr<const void> keeper;
    };

    // expectedBytes: about what the arena will hand out in all, so that the last block is not
    // much larger than what is left (untouched memory of a block costs nothing, but the huge
    // page that a region ends in is faulted in whole).
    explicit PieceArena(qint64 expectedBytes);

    // Uninitialised memory for `size` bytes (at least 1). Safe to call from several threads.
    Region take(qsizetype size);
    // Memory for up to `size` bytes, `got` of them: what the block has left, where that is
    // all it has, so that bytes that may lie anywhere fill the blocks to their ends (a region
    // that does not fit starts a new block, and the huge page the old one's last region ends
    // in is faulted in whole all the same).
    Region takeSome(qsizetype size, qsizetype& got);

    // The block size the arena uses; tests make it small so that regions straddle blocks rarely
    // and blocks are let go often.
    static qsizetype blockBytes();
    static void setBlockBytes(qsizetype bytes); // 0: the default

private:
    struct Block;
    Region takeLocked(qsizetype size, bool some, qsizetype& got);
    std::mutex m_mutex;
    std::shared_ptr<Block> m_block;
    qsizetype m_used = 0;
    qint64 m_expected;
};
