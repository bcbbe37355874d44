#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

// Documents on disk: written whole as raw bytes, nothing added or converted.
namespace textfile {

// The largest file opened as a document: an eighth of the physical memory, at most 1 GiB.
// The editor needs several times the file's size while it holds a document, so a larger
// file would push the machine into swapping or the program out of memory.
qint64 maxFileSize();

// Replaces the file's content with bytes; false when the file could not be written. A write
// that fails part-way leaves the old content whole wherever the folder allows a new file to
// be written beside it; where it does not, the file is written in place, and only once the
// room for the new content has been reserved, so that a full disk leaves the old content
// whole there too. Permissions are kept, and a symbolic link keeps pointing at the file it
// names, which gets the new content.
bool write(const QString& path, QByteArrayView bytes);

// Reserves room on disk for a file of `size` bytes before an in-place write truncates it;
// false (errno set) when the disk cannot hold it. posix_fallocate unless a test puts a
// stand-in here.
using SpaceReservation = std::function<bool(int fileDescriptor, qint64 size)>;
void setSpaceReservation(SpaceReservation reserve);

// What tells one state of a file from another without reading it: whether it exists, its
// size, its modification time to the nanosecond, and which file it is (device and inode),
// all of the file a symbolic link points at.
//
// A write within the file system's timestamp granularity after the identity was taken, that
// keeps the size, would not show in these, so an identity taken while the file was that new
// (and of at most 64 MiB) also keeps a digest of its content.
struct FileIdentity {
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 device = 0;
    quint64 inode = 0;
    QByteArray digest;
};

// The file's identity now, without a digest.
FileIdentity identify(const QString& path);
// The identity of a file just read or written; `content` is what it holds, when that is at
// hand, so that the file need not be read again for the digest.
FileIdentity identifyAfterAccess(const QString& path, const QByteArray* content = nullptr);
// Whether the file is no longer the one `known` describes: deleted, replaced, or written
// since. An identity of a file that did not exist is changed once the file exists. Drops the
// digest of `known` once the file is old enough for its status alone to tell.
bool hasChanged(FileIdentity& known, const QString& path);
// Whether two identities, as identify() gives them, describe the same state of the file.
bool sameState(const FileIdentity& a, const FileIdentity& b);

} // namespace textfile
