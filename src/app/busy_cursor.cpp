/*
 * Pushes a wait cursor for documents of 4 MiB or more, and pops only what it pushed.
 */
#include "app/busy_cursor.h"

#include <QApplication>

BusyCursor::BusyCursor(qint64 documentByteCount) : m_shown(documentByteCount >= documentBytes) {
    if (m_shown)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
    if (m_shown)
        QApplication::restoreOverrideCursor();
}
