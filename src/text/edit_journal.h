#pragma once

#include "text/splice_writer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class ByteStore;

// A journal of the edits a document has had since it was last read or written, kept on disk so
// that typed text outlives a crash. The journal begins with a header that names what the edits
// apply to (a file, by path, encoding, size, modification time and digest; or an untitled
// document, whose text starts empty), followed by records, each an edit in the document's GBK
// bytes. Every record carries its length and a CRC-32 of itself, so that a journal cut short by
// a power failure, or damaged anywhere, is read up to its last whole record and never further.
//
// Layout, all numbers little-endian: the magic "QJEDITJL", a 32-bit format version, then the
// header and the edits, each as a frame: a 32-bit payload length, a 32-bit CRC-32 of the length
// and the payload, and the payload.
namespace editjournal {

inline constexpr quint32 formatVersion = 1;

// Replaces `removed` bytes at `offset` with `inserted`; or, when `splices` is not empty, a
// change of many places at once (a Replace All, or its undo), as SpliceWriter wrote it.
struct Edit {
    Edit() = default;
    Edit(qint64 at, qint64 removedLength, QByteArray insertedBytes)
        : offset(at), removed(removedLength), inserted(std::move(insertedBytes)) {}
    static Edit ofSplices(QByteArray written) {
        Edit edit;
        edit.splices = std::move(written);
        return edit;
    }

    qint64 offset = 0;
    qint64 removed = 0;
    QByteArray inserted;
    QByteArray splices;

    friend bool operator==(const Edit&, const Edit&) = default;
};

// Bytes that stay where they are until they are written: views of memory that each keeper keeps
// alive (the pieces of a store's text, or arrays of their own), so that a change of a hundred
// megabytes reaches the thread that writes the journal without being copied on the way.
class HeldBytes {
public:
    HeldBytes() = default;
    explicit HeldBytes(QByteArray bytes) { append(std::move(bytes)); }
    // Bytes that `keeper` keeps alive and nobody changes while it lives.
    void append(QByteArrayView bytes, std::shared_ptr<const void> keeper);
    void append(QByteArray bytes);
    qint64 size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    QByteArray toByteArray() const;

    struct Part {
        QByteArrayView bytes;
        std::shared_ptr<const void> keeper;
    };
    const std::vector<Part>& parts() const { return m_parts; }

private:
    std::vector<Part> m_parts;
    qint64 m_size = 0;
};

// What the edits apply to. An empty path: an untitled document, which starts empty.
struct Header {
    QString path;
    QString encoding;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    QByteArray digest;

    friend bool operator==(const Header&, const Header&) = default;
};

// The digest a header keeps of a file: of all of it up to 64 MiB; of its size and its first
// and last MiB above that. Empty when the file cannot be read.
QByteArray fileDigest(const QString& path);
// A header for the file as it is now on disk (path empty: an untitled document).
Header headerFor(const QString& path, const QString& encoding);
// Whether the file is still the one the header describes.
bool fileMatches(const Header& header);

// The journal's bytes up to its first record.
QByteArray encodeHeader(const Header& header);
// One record.
QByteArray encodeEdit(const Edit& edit);

struct Contents {
    enum Status {
        Read,           // the header was whole; `edits` are those up to the last whole record
        NotJournal,     // no journal, or its header is damaged
        UnknownVersion, // a journal of another format version: to be left alone
    };
    Status status = NotJournal;
    quint32 version = 0;
    Header header;
    std::vector<Edit> edits;
    // The bytes that hold the header and the whole records, where a writer may go on.
    qint64 wholeLength = 0;
};
Contents decode(QByteArrayView journal);

// Applies edits in order; false at the first one that does not fit the bytes (which then hold
// the edits before it). Edits are not applied one by one, each moving the text behind it: a
// run of them is composed into the places it changes in the text it began with, which are then
// put in with one pass over the text, so that ten thousand edits of a hundred megabytes cost
// little more than one copy of it.
bool apply(const std::vector<Edit>& edits, QByteArray& bytes);
// The same on a piece store, whose history is left empty.
bool apply(const std::vector<Edit>& edits, ByteStore& store);
// The same on a copy of a store's text, made as the first edits are put in: `text` gets what
// the edits make of the store's bytes.
bool apply(const std::vector<Edit>& edits, const ByteStore& base, QByteArray& text);

// The folder journals live in: $XDG_STATE_HOME/qijian-notepad, or ~/.local/state/qijian-notepad.
QString stateFolder();

// A journal file, held open and locked (flock) for as long as this object lives, so that no
// other instance offers it back while its window is open. Records are gathered in memory by
// add() and reach the file at write(), or on a thread of their own at startWrite(); sync()
// makes what was written durable. Nothing here waits on the disk except create(), write(),
// finishWrite(), sync(), remove() and close(), and the last three only for as long as a write
// started takes (remove() cuts it short).
class Appender {
public:
    Appender();
    ~Appender();
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // Creates a new journal, a regular file of mode 0600, in `folder` (created with mode 0700
    // when missing): never through a symbolic link, never over an existing file, and writes
    // its header. Records added before follow the header at the next write. False when the
    // folder cannot hold it.
    bool create(const QString& folder, const Header& header);
    // Takes over a journal file that open() locked, to go on after its last whole record.
    bool adopt(int lockedDescriptor, const QString& path, qint64 wholeLength);
    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // A record encoded now, its bytes copied.
    void add(const Edit& edit);
    // A record of an edit, or (addSplices) of a change of many places as SpliceWriter wrote
    // it, whose bytes are held where they are: it is encoded (its checksum taken) only as it
    // is written, on whatever thread writes it.
    void add(qint64 offset, qint64 removed, HeldBytes inserted);
    void addSplices(HeldBytes splices);
    bool hasPending() const { return !m_pending.empty(); }
    // What the records waiting make on disk, and the part of it that they copied (rather than
    // hold where it is).
    qint64 pendingBytes() const { return m_pendingBytes; }
    qint64 pendingCopies() const { return m_pendingCopies; }
    // Writes what add() gathered, after the write started, if any; false when the disk took
    // less (the file is cut back to its last whole record then, and the records wait, whole
    // and in order, for the next write).
    bool write();
    // Writes what add() gathered on a thread of its own, which calls `done` (on that thread)
    // once it has; records added meanwhile wait for the next write. Nothing when a write runs
    // already or nothing waits.
    void startWrite(std::function<void()> done);
    bool isWriting() const { return m_writing != nullptr; }
    // Whether the write started has ended, so that finishWrite() does not wait.
    bool writeEnded() const;
    // Waits for the write started, if any: false when the disk took less (as write()).
    bool finishWrite();
    // The descriptor for fdatasync, which may run on another thread.
    int descriptor() const { return m_fd; }
    bool sync();
    // Deletes the journal and closes it.
    void remove();
    // Closes it, leaving the file.
    void close();

private:
    struct Record {
        QByteArray encoded; // or, when empty, the payload's head and the bytes held
        qint64 offset = 0;
        qint64 removed = 0;
        HeldBytes held;
        qint64 size() const;
    };
    struct Write;
    static bool writeRecords(int fd, qint64 at, const std::vector<Record>& records,
                             const std::atomic<bool>* cancel = nullptr);
    void addRecord(Record record);
    void putBack(std::vector<Record> records);

    int m_fd = -1;
    QString m_path;
    std::vector<Record> m_pending;
    qint64 m_pendingBytes = 0;
    qint64 m_pendingCopies = 0;
    qint64 m_written = 0;
    std::unique_ptr<Write> m_writing;
};

// A journal found in the state folder that no running window owns: opened and locked, so that
// nobody else offers it too. `descriptor` is -1 when it is owned or not a regular file.
struct Found {
    QString path;
    int descriptor = -1;
    Contents contents;
};
// Opens and locks one journal file of the folder, without following a symbolic link or opening
// anything but a regular file.
Found open(const QString& path);
// Every journal of the folder that no running window owns, each locked. Unknown versions are
// not among them.
std::vector<Found> unowned(const QString& folder);
// Releases a journal that open() locked, deleting it when asked.
void release(Found& found, bool remove);

} // namespace editjournal
