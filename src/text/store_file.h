#pragma once

#include "text/byte_store.h"
#include "text/text_encoding.h"
#include "text/text_file.h"

#include <QString>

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
};

// Empties the store and fills it with the file's document, its history cleared and marked
// unmodified. The encoding follows textencoding::detect's rules unless one is asked for.
// keepGoing, where given, is asked between pieces with the bytes read so far; false cancels,
// and so does every outcome but Loaded, which all leave the store empty.
LoadResult load(const QString& path, ByteStore& store,
                std::optional<TextEncoding> requested = std::nullopt,
                const std::function<bool(qint64)>& keepGoing = {});

// The store as a file in the encoding holds it: byte-order mark and text, in pieces of up to
// a few megabytes, for textfile::write. Valid while the store does not change.
textfile::PieceSource pieces(const ByteStore& store, TextEncoding encoding);

} // namespace storefile
