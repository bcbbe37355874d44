#include "document/text_file.h"

#include <QFile>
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

std::optional<QByteArray> read(const QString& path) {
    // The type and size are checked before opening: opening a FIFO for reading waits for a
    // writer, and a device such as /dev/zero never ends.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxFileSize())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // A read cut short would show part of the file as the whole of it, and saving it would
    // then cut the file on disk.
    if (file.error() != QFileDevice::NoError || bytes.size() > maxFileSize())
        return std::nullopt;
    return bytes;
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

} // namespace textfile
