#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <optional>

// Documents on disk: read in pieces and written whole as raw bytes, nothing added or converted.
namespace textfile {

// Bytes read, decoded and inserted at a time: small enough that the decoded text of one piece
// costs little memory and that a cancelled load stops soon, large enough that the per-insert
// work of the document does not add up.
inline constexpr qsizetype pieceBytes = 4 << 20;

// The largest file opened as a document: an eighth of the physical memory, at most 1 GiB.
// The editor needs several times the file's size while it holds a document, so a larger
// file would push the machine into swapping or the program out of memory.
qint64 maxFileSize();

// Replaces the file's content with bytes; false when the file could not be written. A write
// that fails part-way leaves the old content whole wherever the folder allows a new file to
// be written beside it; permissions are kept, and a symbolic link keeps pointing at the file
// it names, which gets the new content.
bool write(const QString& path, QByteArrayView bytes);

// A document file read piece by piece from its start.
class Reader {
public:
    // False when the path is no regular file (opening a FIFO waits for a writer, and a device
    // may never end), when the file is larger than maxFileSize(), or when it cannot be opened.
    bool open(const QString& path);
    qint64 size() const { return m_size; }
    // The next piece: empty at the end, nothing on a read error. A piece stays valid until the
    // next call.
    std::optional<QByteArrayView> nextPiece();
    // Back to the start, to read the file again.
    bool rewind();

private:
    QFile m_file;
    QByteArray m_buffer;
    qint64 m_size = 0;
};

} // namespace textfile
