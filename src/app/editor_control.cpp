#include "app/editor_control.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

EditorControl::EditorControl(QPlainTextEdit* widget)
    : QObject(widget), m_widget(widget), m_document(new ByteDocument(widget)) {
    widget->installEventFilter(this);
}

// Line breaks are typed and removed here rather than by the widget. Backspace at the start of
// a line and Delete at its end: Qt records the removal of a break alone as an undo step, and
// the block format that keeps the joined line's ending must change with it, in the same step;
// inside an edit block it does. Enter: on an empty line whose format holds an ending the
// widget would only reset the format instead of breaking the line.
bool EditorControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_widget || event->type() != QEvent::KeyPress || m_widget->isReadOnly())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    QTextCursor cursor = m_widget->textCursor();
    const bool enter = key->matches(QKeySequence::InsertParagraphSeparator);
    const bool backspace = key->key() == Qt::Key_Backspace &&
                           !(key->modifiers() & ~Qt::ShiftModifier) && !cursor.hasSelection() &&
                           cursor.atBlockStart() && !cursor.atStart();
    const bool forward = key->matches(QKeySequence::Delete) && !cursor.hasSelection() &&
                         cursor.atBlockEnd() && !cursor.atEnd();
    if (!enter && !backspace && !forward)
        return false;
    cursor.beginEditBlock();
    if (enter)
        cursor.insertBlock();
    else if (backspace)
        cursor.deletePreviousChar();
    else
        cursor.deleteChar();
    cursor.endEditBlock();
    m_widget->setTextCursor(cursor);
    m_widget->ensureCursorVisible();
    return true;
}

qint64 EditorControl::selectionStart() const {
    return byteOffsetAt(m_widget->textCursor().selectionStart());
}

qint64 EditorControl::selectionLength() const {
    QTextCursor cursor = m_widget->textCursor();
    return byteOffsetAt(cursor.selectionEnd()) - byteOffsetAt(cursor.selectionStart());
}

void EditorControl::setSelectionStart(qint64 byteOffset) {
    QTextCursor cursor = m_widget->textCursor();
    cursor.setPosition(positionAt(byteOffset));
    m_widget->setTextCursor(cursor);
}

void EditorControl::setSelectionLength(qint64 byteCount) {
    QTextCursor cursor = m_widget->textCursor();
    const int start = cursor.selectionStart();
    const qint64 startOffset = byteOffsetAt(start);
    cursor.setPosition(start);
    cursor.setPosition(positionAt(startOffset + std::max<qint64>(0, byteCount)),
                       QTextCursor::KeepAnchor);
    m_widget->setTextCursor(cursor);
}

QByteArray EditorControl::selectedText() const {
    QTextCursor cursor = m_widget->textCursor();
    return bytesBetween(cursor.selectionStart(), cursor.selectionEnd());
}

void EditorControl::insertText(QByteArrayView bytes) {
    const QTextCursor cursor = m_widget->textCursor();
    const int from = cursor.selectionStart();
    QTextDocument* document = m_document->textDocument();
    const int charactersAfter = document->characterCount() - cursor.selectionEnd();
    m_document->replace(from, cursor.selectionEnd(), bytes);
    QTextCursor caret(document);
    caret.setPosition(document->characterCount() - charactersAfter);
    m_widget->setTextCursor(caret);
}

void EditorControl::setFocus() {
    // The search buttons call this from their own dialog, another top-level window: focusing
    // the widget alone would leave the keyboard with the button.
    m_widget->activateWindow();
    m_widget->setFocus(Qt::OtherFocusReason);
}
void EditorControl::undo() {
    m_widget->undo();
}
void EditorControl::redo() {
    m_widget->redo();
}
void EditorControl::cut() {
    m_widget->cut();
}
void EditorControl::copy() {
    m_widget->copy();
}
void EditorControl::paste() {
    m_widget->paste();
}

void EditorControl::deleteSelection() {
    QTextCursor cursor = m_widget->textCursor();
    if (cursor.hasSelection()) {
        cursor.removeSelectedText();
        m_widget->setTextCursor(cursor);
    }
}

void EditorControl::selectAll() {
    m_widget->selectAll();
}

QFont EditorControl::font() const {
    return m_widget->font();
}
void EditorControl::setFont(const QFont& font) {
    m_widget->setFont(font);
}

QColor EditorControl::textColor() const {
    return m_widget->palette().color(QPalette::Text);
}

void EditorControl::setTextColor(const QColor& color) {
    QPalette palette = m_widget->palette();
    palette.setColor(QPalette::Active, QPalette::Text, color);
    palette.setColor(QPalette::Inactive, QPalette::Text, color);
    m_widget->setPalette(palette);
}

QColor EditorControl::backgroundColor() const {
    return m_widget->palette().color(QPalette::Base);
}

void EditorControl::setBackgroundColor(const QColor& color) {
    QPalette palette = m_widget->palette();
    palette.setColor(QPalette::Active, QPalette::Base, color);
    palette.setColor(QPalette::Inactive, QPalette::Base, color);
    m_widget->setPalette(palette);
}

int EditorControl::width() const {
    return m_widget->width();
}
int EditorControl::height() const {
    return m_widget->height();
}
void EditorControl::setWidth(int width) {
    m_widget->resize(std::max(0, width), m_widget->height());
}
void EditorControl::setHeight(int height) {
    m_widget->resize(m_widget->width(), std::max(0, height));
}
