#pragma once

#include "text/byte_store.h"
#include "text/text_encoding.h"
#include "text/text_file.h"

#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// A document file read into a ByteStore and written back from one, in the file's encoding.
// The store holds GBK bytes whatever the file's encoding is: a GBK file's own bytes, byte for
// byte, and the text of a Unicode file with its characters outside GBK as GB18030 four-byte
// sequences, so that positions and lengths count GBK bytes everywhere.
namespace storefile {

enum class Outcome {
    Loaded,
    Unreadable,  // no regular file, too large, or a read error: `failure` says which
    NotLossless, // the encoding asked for cannot read the file as it is
    Cancelled,
};

struct LoadResult {
    Outcome outcome = Outcome::Unreadable;
    TextEncoding encoding = TextEncoding::Gbk;
    textfile::ReadFailure failure; // for Unreadable
    // The GB18030 four-byte sequences among the store's characters (the characters outside GBK
    // that the document holds), counted as the file was read.
    qint64 fourByteSequences = 0;
    // Where the time went, added up over the threads that did the work.
    struct Times {
        double readMs = 0;    // the file's bytes into memory (page faults included)
        double countMs = 0;   // line breaks and four-byte sequences
        double convertMs = 0; // UTF-8 (or what was turned into it) into GBK
    } times = {};
};

// What a load has put into its store so far, for another thread to show while the store fills
// (the store itself is the loading thread's until the load returns). Each figure only grows and
// never passes the loaded document's, which it is once the load returns Loaded; it may lag
// behind the store by a piece. Line breaks are counted as the store counts them, whatever the
// file turns out to be. Bytes wait while they are not the document's yet: the text of a
// UTF-16 or legacy file is turned into GBK only once it is all in, and so is a file that turns
// out to be UTF-8 only after its first piece; a UTF-8 file's bytes count no more than the
// file's bytes they were read from, which come to at least as many in GBK should the file turn
// out not to be UTF-8 after all.
struct LoadCounts {
    std::atomic<qint64> bytes = 0;
    std::atomic<qint64> lineBreaks = 0;
};

// Empties the store and fills it with the file's document, its history cleared and marked
// unmodified. The encoding follows textencoding::detect's rules unless one is asked for.
// keepGoing, where given, is asked between pieces with the bytes read so far; false cancels,
// and so does every outcome but Loaded, which all leave the store empty. counts, where given,
// start at nothing and follow the store as it fills.
//
// The file is read in stretches of a few megabytes on all cores at once, straight into the
// memory that the store's pieces then are views of, and each stretch's lines are counted on the
// thread that read it; a UTF-8 file's stretches are turned into GBK there as well. The stretches
// join in order on the calling thread, which also shows them to the encoding sniffer.
LoadResult load(const QString& path, ByteStore& store,
                std::optional<TextEncoding> requested = std::nullopt,
                const std::function<bool(qint64)>& keepGoing = {}, LoadCounts* counts = nullptr);

// The bytes a load reads on one thread at a time, and about those a save encodes on one; tests
// make it small so that a small file has the edges of stretches everywhere. 0 puts the default
// back.
qsizetype stretchBytes();
void setStretchBytes(qsizetype bytes);

// The four-byte sequences among the store's characters, counted on all cores.
qint64 countFourByteSequences(const ByteStore& store);

// The store as a file in the encoding holds it: byte-order mark and text, in pieces of up to
// a few megabytes, for textfile::write. Valid while the store does not change. In an encoding
// other than GBK the pieces are encoded on all cores at once, ahead of the ones asked for.
textfile::PieceSource pieces(const ByteStore& store, TextEncoding encoding);

} // namespace storefile
