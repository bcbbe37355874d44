#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

// Documents on disk: read in pieces and written whole as raw bytes, nothing added or converted.
namespace textfile {

// Bytes read, decoded and inserted at a time: small enough that the decoded text of one piece
// costs little memory and that a cancelled load stops soon, large enough that the per-insert
// work of the document does not add up.
inline constexpr qsizetype pieceBytes = 4 << 20;

// The largest file opened as a document: what the memory available now holds once the
// editor's own needs are set aside. A big document's store takes about 1.2 times the file's
// size (its pieces, the line index, the window shown); a larger file would push the machine
// into swapping or the program out of memory, so it is refused before a byte is read.
qint64 maxFileSize();

// The memory the system can give the program without swapping, in bytes (MemAvailable in
// /proc/meminfo where there is one, the free pages otherwise), unless a test puts a stand-in
// here; an empty function puts the system's back.
using AvailableMemory = std::function<qint64()>;
void setAvailableMemory(AvailableMemory available);

// Replaces the file's content with bytes; false when not every byte reached the file. A write
// that fails, part-way or at its end (a full disk, a file-size limit), leaves the old content
// as it was: where the folder allows a new file beside the old one, the new file replaces the
// old one only once it is complete; where it does not, the file is written in place, and
// either the room for the new content is reserved first or the old length and bytes are put
// back when the write falls short (the file's times move then, its content does not).
// Permissions are kept, and a symbolic link keeps pointing at the file it names, which gets
// the new content.
bool write(const QString& path, QByteArrayView bytes);

// A file's content piece by piece: each call gives the next piece, an empty one at the end.
// A piece need only stay valid until the next call.
using PieceSource = std::function<QByteArrayView()>;
// The same with the content in pieces, so that a large file is never held whole in memory
// (only an in-place write gathers it first). With `digest`, sets it to what
// identifyAfterWrite() wants of the content.
bool write(const QString& path, const PieceSource& pieces, QByteArray* digest = nullptr);

// Reserves room on disk for a file of `size` bytes before an in-place write; false with errno
// set when it cannot: ENOSPC when the disk cannot hold it, EOPNOTSUPP when the file system
// reserves no room (the write then goes on without). fallocate(2) unless a test puts a
// stand-in here.
using SpaceReservation = std::function<bool(int fileDescriptor, qint64 size)>;
void setSpaceReservation(SpaceReservation reserve);

// What tells one state of a file from another without reading it: whether it exists, its
// size, its modification and status change times to the nanosecond, and which file it is
// (device and inode), all of the file a symbolic link points at. A program can put the
// modification time back after a write that keeps the size (`touch -r`); the status change
// time no program can set.
//
// A write within the file system's timestamp granularity after the identity was taken, that
// keeps the size, would not show in these, so an identity taken while the file was that new
// (and of at most 64 MiB) also keeps a digest of its content.
struct FileIdentity {
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    quint64 device = 0;
    quint64 inode = 0;
    QByteArray digest;
};

// The file's identity now, without a digest.
FileIdentity identify(const QString& path);
// The identity of a file just read or written; `content` is what it holds, when that is at
// hand, so that the file need not be read again for the digest.
FileIdentity identifyAfterAccess(const QString& path, const QByteArray* content = nullptr);
// The identity of a file just written by write(), with the digest that write() gave.
FileIdentity identifyAfterWrite(const QString& path, const QByteArray& digest);
// Whether the file is no longer the one `known` describes: deleted, replaced, or written
// since. An identity of a file that did not exist is changed once the file exists. Drops the
// digest of `known` once the file is old enough for its status alone to tell.
bool hasChanged(FileIdentity& known, const QString& path);
// Whether two identities, as identify() gives them, describe the same state of the file.
bool sameState(const FileIdentity& a, const FileIdentity& b);

// Why a file could not be read as a document, for the user to be told.
struct ReadFailure {
    enum Kind {
        None,
        Missing,
        NotRegularFile, // a folder, a FIFO (opening one waits for a writer), a device
        TooLarge,       // larger than maxFileSize()
        Unreadable,     // the system refused to open or read it: `reason` says why
    };
    Kind kind = None;
    QString reason; // the system's words, for Unreadable
};

// A document file read piece by piece from its start.
class Reader {
public:
    // Kind None once the file is open.
    ReadFailure open(const QString& path);
    qint64 size() const { return m_size; }
    // The next piece: empty at the end, nothing on a read error (failure() says why). A piece
    // stays valid until the next call.
    std::optional<QByteArrayView> nextPiece();
    // Back to the start, to read the file again.
    bool rewind();
    // Reads the `size` bytes at offset into data, whatever nextPiece() did; false when they
    // could not all be read. Safe to call from several threads at once.
    bool readAt(qint64 offset, char* data, qsizetype size);
    // Why the last read or rewind failed.
    ReadFailure failure() const;

private:
    QFile m_file;
    QByteArray m_buffer;
    qint64 m_size = 0;
    mutable std::mutex m_seeking; // readAt() where reads go through QFile; m_readError
    QString m_readError; // why a readAt() failed
};

} // namespace textfile
