#include "text/text_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace textfile {

namespace {

// Hashing reads the file at about 300 MB/s; beyond this size that would hold up every save
// for longer than the rare write in the same clock tick is worth, so larger files are told
// apart by their status alone.
constexpr qint64 maxDigestSize = qint64(64) << 20;

} // namespace

namespace {

// What the program takes besides a document's store: Qt, the window, the undo history of a
// session's edits, a search's pieces. A document below the store's threshold lives in the
// QTextDocument at ten times its size or so, which this also covers.
constexpr qint64 editorNeeds = qint64(256) << 20;

qint64 systemAvailableMemory() {
#ifdef Q_OS_LINUX
    // MemAvailable counts the page cache the kernel gives back on demand, which free pages
    // alone leave out: right after a big file was written, most of memory is its cache.
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        for (QByteArray line = meminfo.readLine(); !line.isEmpty(); line = meminfo.readLine()) {
            if (!line.startsWith("MemAvailable:"))
                continue;
            bool ok = false;
            const qint64 kibibytes =
                line.sliced(13).trimmed().split(' ').value(0).toLongLong(&ok);
            if (ok)
                return kibibytes * 1024;
        }
    }
#endif
#ifdef Q_OS_UNIX
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        return qint64(pages) * pageSize;
#endif
    return qint64(1) << 30;
}

AvailableMemory& availableMemory() {
    static AvailableMemory available = systemAvailableMemory;
    return available;
}

} // namespace

qint64 maxFileSize() {
    // The store holds the file's bytes and about a fifth more.
    return std::max<qint64>(0, (availableMemory()() - editorNeeds) * 5 / 6);
}

void setAvailableMemory(AvailableMemory available) {
    availableMemory() = available ? std::move(available) : AvailableMemory(systemAvailableMemory);
}

namespace {

#ifdef Q_OS_UNIX
bool reserveWithFallocate(int fileDescriptor, qint64 size) {
#ifdef Q_OS_LINUX
    // fallocate(2) itself, not posix_fallocate: where the file system reserves no room, glibc
    // falls back to writing a NUL into every block past the end, which on a full disk leaves
    // the file longer, padded with NULs, and fails all the same.
    int result = 0;
    do
        result = ::fallocate(fileDescriptor, 0, 0, off_t(size));
    while (result != 0 && errno == EINTR);
    return result == 0;
#else
    const int error = posix_fallocate(fileDescriptor, 0, off_t(size));
    errno = error;
    return error == 0;
#endif
}

SpaceReservation& spaceReservation() {
    static SpaceReservation reserve = reserveWithFallocate;
    return reserve;
}

// How many of the bytes reached the file at `offset` before an error.
qint64 writeAt(int fileDescriptor, QByteArrayView bytes, qint64 offset) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::pwrite(fileDescriptor, bytes.data() + done,
                                         size_t(bytes.size() - done), off_t(offset + done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += written;
    }
    return done;
}

bool readWhole(int fileDescriptor, qint64 size, QByteArray& content) {
    content.resize(size);
    qint64 done = 0;
    while (done < size) {
        const ssize_t read =
            ::pread(fileDescriptor, content.data() + done, size_t(size - done), off_t(done));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        done += read;
    }
    return true;
}

// Some file systems (NFS) tell of a full disk only when the data goes out.
bool synced(int fileDescriptor) {
    return ::fsync(fileDescriptor) == 0 || errno == EINVAL || errno == EROFS;
}

// Writes the part past the old end first: when the disk fills up there, cutting the file
// back to its old length restores it before a byte of the old content was touched. The rest
// goes over blocks the file already holds; should that still fail, the old bytes go back over
// the ones written, into the same blocks.
bool replaceContent(int fileDescriptor, const QByteArray& old, QByteArrayView bytes) {
    const qint64 kept = std::min(old.size(), bytes.size());
    const QByteArrayView beyond = bytes.sliced(kept);
    if (writeAt(fileDescriptor, beyond, kept) != beyond.size()) {
        ::ftruncate(fileDescriptor, off_t(old.size()));
        return false;
    }
    const qint64 written = writeAt(fileDescriptor, bytes.first(kept), 0);
    const bool cut = written == kept && ::ftruncate(fileDescriptor, off_t(bytes.size())) == 0;
    if (cut && synced(fileDescriptor))
        return true;
    ::ftruncate(fileDescriptor, off_t(old.size()));
    writeAt(fileDescriptor, QByteArrayView(old).first(cut ? old.size() : written), 0);
    return false;
}

// The file is opened without truncation and its old content read first, to put it back should
// the write fall short. Where the file system can reserve the room for the new content, a
// disk too full for it fails the save before anything is written.
bool writeInPlace(const QString& path, QByteArrayView bytes) {
    const int fileDescriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fileDescriptor < 0)
        return false;
    struct stat status {};
    QByteArray old;
    bool ok = ::fstat(fileDescriptor, &status) == 0 && S_ISREG(status.st_mode) &&
              readWhole(fileDescriptor, status.st_size, old);
    if (ok && !bytes.isEmpty() && !spaceReservation()(fileDescriptor, bytes.size()))
        ok = errno == EOPNOTSUPP || errno == ENOSYS;
    if (ok)
        ok = replaceContent(fileDescriptor, old, bytes);
    return ::close(fileDescriptor) == 0 && ok;
}
#else
bool writeInPlace(const QString&, QByteArrayView) {
    return false;
}

bool synced(int) {
    return true;
}
#endif

} // namespace

void setSpaceReservation(SpaceReservation reserve) {
#ifdef Q_OS_UNIX
    spaceReservation() = reserve ? std::move(reserve) : SpaceReservation(reserveWithFallocate);
#else
    Q_UNUSED(reserve);
#endif
}

bool write(const QString& path, QByteArrayView bytes) {
    bool given = false;
    return write(path, [&]() -> QByteArrayView {
        return std::exchange(given, true) ? QByteArrayView() : bytes;
    });
}

bool write(const QString& path, const PieceSource& pieces, QByteArray* digest) {
    // The digest of a content small enough for an identity to keep one (see isRacy).
    QCryptographicHash hash(QCryptographicHash::Sha1);
    qint64 total = 0;
    auto next = [&]() -> QByteArrayView {
        const QByteArrayView piece = pieces();
        total += piece.size();
        if (digest && total <= maxDigestSize)
            hash.addData(piece);
        return piece;
    };
    auto finish = [&](bool written) {
        if (digest)
            *digest = written && total <= maxDigestSize ? hash.result() : QByteArray();
        return written;
    };
    // QSaveFile writes a temporary file beside the target and renames it over the target
    // only once it is complete, so a full disk or an I/O error leaves the old file as it was.
    // Where the folder does not allow a new file but the file itself is writable, the only way
    // to save is to write the file in place (QSaveFile's own fallback would truncate the file
    // before it knows the new content fits).
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (!QFileInfo(path).isFile())
            return finish(false);
        QByteArray whole;
        for (QByteArrayView piece = next(); !piece.isEmpty(); piece = next())
            whole.append(piece);
        return finish(writeInPlace(path, whole));
    }
    for (QByteArrayView piece = next(); !piece.isEmpty(); piece = next()) {
        if (file.write(piece.data(), piece.size()) != piece.size()) {
            file.cancelWriting();
            return finish(false);
        }
    }
    // commit() flushes the last of its write buffer (16 KiB) itself and renames the file even
    // when that write falls short, so a content that fits the buffer would be cut short on a
    // full disk without a word. Flushed and measured here, before it replaces the old file.
    if (!file.flush() || file.size() != total || !synced(file.handle())) {
        file.cancelWriting();
        return finish(false);
    }
    return finish(file.commit());
}

namespace {

// Timestamps are taken from a coarse clock (a few milliseconds on Linux, two seconds on FAT):
// a file modified this recently may be modified again without its time moving.
constexpr qint64 racyNs = 2'000'000'000;

QByteArray digestOf(QByteArrayView content) {
    return QCryptographicHash::hash(content, QCryptographicHash::Sha1);
}

QByteArray digestOfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file))
        return {};
    return hash.result();
}

bool isRacy(const FileIdentity& identity) {
    const qint64 nowNs = QDateTime::currentMSecsSinceEpoch() * 1'000'000;
    return identity.exists && identity.size <= maxDigestSize &&
           nowNs - std::max(identity.modifiedNs, identity.changedNs) < racyNs;
}

} // namespace

FileIdentity identify(const QString& path) {
    FileIdentity identity;
#ifdef Q_OS_UNIX
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return identity;
    identity.exists = true;
    identity.size = status.st_size;
    identity.modifiedNs = qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    identity.changedNs = qint64(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
#else
    const QFileInfo info(path);
    if (!info.exists())
        return identity;
    identity.exists = true;
    identity.size = info.size();
    identity.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1'000'000;
    identity.changedNs = info.metadataChangeTime().toMSecsSinceEpoch() * 1'000'000;
#endif
    return identity;
}

FileIdentity identifyAfterAccess(const QString& path, const QByteArray* content) {
    FileIdentity identity = identify(path);
    if (isRacy(identity))
        identity.digest = content ? digestOf(*content) : digestOfFile(path);
    return identity;
}

FileIdentity identifyAfterWrite(const QString& path, const QByteArray& digest) {
    FileIdentity identity = identify(path);
    if (isRacy(identity))
        identity.digest = digest.isEmpty() ? digestOfFile(path) : digest;
    return identity;
}

bool sameState(const FileIdentity& a, const FileIdentity& b) {
    if (a.exists != b.exists)
        return false;
    return !a.exists || (a.size == b.size && a.modifiedNs == b.modifiedNs &&
                         a.changedNs == b.changedNs && a.device == b.device && a.inode == b.inode);
}

bool hasChanged(FileIdentity& known, const QString& path) {
    const FileIdentity now = identify(path);
    if (!sameState(known, now))
        return true;
    if (known.digest.isEmpty())
        return false;
    if (digestOfFile(path) != known.digest)
        return true;
    // Unchanged now that its time is old enough: a later write moves the time, so the
    // status alone tells from here on and the file need not be read again.
    if (!isRacy(now))
        known.digest.clear();
    return false;
}

ReadFailure Reader::open(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) // a symbolic link to nothing too
        return {ReadFailure::Missing, {}};
    if (!info.isFile())
        return {ReadFailure::NotRegularFile, {}};
    if (info.size() > maxFileSize())
        return {ReadFailure::TooLarge, {}};
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return {ReadFailure::Unreadable, m_file.errorString()};
    m_size = m_file.size();
    return {};
}

ReadFailure Reader::failure() const {
    std::lock_guard lock(m_seeking);
    return {ReadFailure::Unreadable, m_readError.isEmpty() ? m_file.errorString() : m_readError};
}

std::optional<QByteArrayView> Reader::nextPiece() {
    m_buffer.resize(pieceBytes);
    const qint64 size = m_file.read(m_buffer.data(), pieceBytes);
    if (size < 0)
        return std::nullopt;
    return QByteArrayView(m_buffer.constData(), size);
}

bool Reader::rewind() {
    return m_file.seek(0);
}

bool Reader::readAt(qint64 offset, char* data, qsizetype size) {
#ifdef Q_OS_UNIX
    // pread() leaves the file's position alone, so threads need not take turns.
    const int descriptor = m_file.handle();
    while (size > 0) {
        const ssize_t read = ::pread(descriptor, data, size_t(size), off_t(offset));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0) {
            const QString reason = read < 0 ? qt_error_string(errno)
                                            : QStringLiteral("The file is shorter than it was.");
            std::lock_guard lock(m_seeking);
            m_readError = reason;
            return false;
        }
        data += read;
        offset += read;
        size -= read;
    }
    return true;
#else
    std::lock_guard lock(m_seeking);
    return m_file.seek(offset) && m_file.read(data, size) == size;
#endif
}

} // namespace textfile
