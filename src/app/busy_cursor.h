#pragma once

#include <QtGlobal>

// The busy cursor over the program's windows while it lives, for a command that holds up the
// event loop for a noticeable time: work on the whole text of a document of several megabytes
// (a Replace All takes about 20 ms a megabyte).
class BusyCursor {
public:
    static constexpr qint64 documentBytes = qint64(4) << 20;
    // Shows it when a document of this many bytes is worked on whole.
    explicit BusyCursor(qint64 documentByteCount);
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    bool m_shown;
};
