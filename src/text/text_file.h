#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Documents on disk: written whole as raw bytes, nothing added or converted.
namespace textfile {

// The largest file opened as a document: an eighth of the physical memory, at most 1 GiB.
// The editor needs several times the file's size while it holds a document, so a larger
// file would push the machine into swapping or the program out of memory.
qint64 maxFileSize();

// Replaces the file's content with bytes; false when the file could not be written. A write
// that fails part-way leaves the old content whole wherever the folder allows a new file to
// be written beside it; permissions are kept, and a symbolic link keeps pointing at the file
// it names, which gets the new content.
bool write(const QString& path, QByteArrayView bytes);

} // namespace textfile
