/*
 * Both overrides ask one test first, so a null source or one without text stops here and only the
 * rest goes on to QPlainTextEdit.
 */
#include "app/editor_widget.h"

#include <QMimeData>

namespace {

bool holdsText(const QMimeData* source) {
    return source && source->hasText();
}

} // namespace

EditorWidget::EditorWidget(QWidget* parent) : QPlainTextEdit(parent) {}

bool EditorWidget::canInsertFromMimeData(const QMimeData* source) const {
    return holdsText(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void EditorWidget::insertFromMimeData(const QMimeData* source) {
    if (holdsText(source))
        QPlainTextEdit::insertFromMimeData(source);
}
