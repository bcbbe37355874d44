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

qint64 maxFileSize() {
    constexpr qint64 cap = qint64(1) << 30;
#ifdef Q_OS_UNIX
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        return std::min(cap, qint64(pages) * pageSize / 8);
#endif
    return cap;
}

namespace {

#ifdef Q_OS_UNIX
bool reserveWithFallocate(int fileDescriptor, qint64 size) {
    const int error = posix_fallocate(fileDescriptor, 0, off_t(size));
    errno = error;
    return error == 0;
}

SpaceReservation& spaceReservation() {
    static SpaceReservation reserve = reserveWithFallocate;
    return reserve;
}

bool writeAll(int fileDescriptor, QByteArrayView bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::pwrite(fileDescriptor, bytes.data() + done, size_t(bytes.size() - done), off_t(done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// The file is opened without truncation and keeps its old content until the room for the
// new one is reserved: writing over it and truncating after that cannot run out of space.
bool writeInPlace(const QString& path, QByteArrayView bytes) {
    const int fileDescriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fileDescriptor < 0)
        return false;
    struct stat status {};
    bool ok = ::fstat(fileDescriptor, &status) == 0 && S_ISREG(status.st_mode);
    if (ok && !bytes.isEmpty())
        ok = spaceReservation()(fileDescriptor, bytes.size());
    if (ok)
        ok = writeAll(fileDescriptor, bytes) &&
             ::ftruncate(fileDescriptor, off_t(bytes.size())) == 0;
    return ::close(fileDescriptor) == 0 && ok;
}
#else
bool writeInPlace(const QString&, QByteArrayView) {
    return false;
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
    // before it knows the new content fits); an I/O error half-way through that write can
    // still leave the file part old, part new.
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
           nowNs - identity.modifiedNs < racyNs;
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
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
#else
    const QFileInfo info(path);
    if (!info.exists())
        return identity;
    identity.exists = true;
    identity.size = info.size();
    identity.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1'000'000;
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
    return !a.exists || (a.size == b.size && a.modifiedNs == b.modifiedNs && a.device == b.device &&
                         a.inode == b.inode);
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

bool Reader::open(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxFileSize())
        return false;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    m_size = m_file.size();
    return true;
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

} // namespace textfile
