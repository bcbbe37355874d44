#include "text/text_file.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace textfile {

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

bool write(const QString& path, QByteArrayView bytes) {
    // QSaveFile writes a temporary file beside the target and renames it over the target
    // only once it is complete, so a full disk or an I/O error leaves the old file as it was.
    // Where the folder does not allow a new file but the file itself is writable, the only way
    // to save is to write the file in place; that write is not protected against a failure
    // half-way.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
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
