#pragma once

#include <QString>

#include <array>

// The four-slot recent-file list and the store it is kept in between runs.
namespace recent {

inline constexpr int slotCount = 4;
// Slot 1 first; an empty slot holds "".
using RecentPaths = std::array<QString, slotCount>;

// Puts path into the list, first in, first out: into the first empty slot or, when all four
// are filled, into slot 4 after the others moved up by one and slot 1 was dropped. A path
// already held by a slot before the first empty one (letter case ignored) leaves the list
// exactly as it was; returns false then.
bool addPath(RecentPaths& paths, const QString& path);

// The settings store: "<user configuration folder>/Qiro 记事本.ini", section "常用文件",
// keys "1" to "4". A missing, unreadable or garbled store reads as empty slots.
QString storeFilePath();

// What is at the store's path. Only a regular file (directly or through a symbolic link) that
// is smaller than maxStoreSize is read or written: reading a FIFO waits for a writer forever,
// a huge file freezes the program, and the store's atomic write would put a regular file in
// place of a device that a link points at.
inline constexpr qint64 maxStoreSize = 1024 * 1024;
enum class StoreCheck { Absent, Usable, Unusable };
StoreCheck checkStore(const QString& file);

// An unusable store reads as empty slots and is never written: false then, and when the
// store could not be written. Nor is the store written when its lock file ("<store>.lock",
// taken while it is written) is unusable in the same way or held by another writer.
RecentPaths readStore(const QString& file);
bool writeStore(const QString& file, const RecentPaths& paths);

} // namespace recent
