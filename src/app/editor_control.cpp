#include "app/editor_control.h"

#include "app/busy_cursor.h"
#include "text/gbk_codec.h"
#include "text/line_separator.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

EditorControl::EditorControl(QPlainTextEdit* widget)
    : QObject(widget), m_widget(widget), m_document(new ByteDocument(widget)) {
    widget->installEventFilter(this);
    widget->viewport()->installEventFilter(this);
}

namespace {

// Shift and the like come as keys of their own, between the letters they change.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

// Every line ending of a text as a line feed.
QString withLineFeeds(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

bool isTyping(const QKeyEvent* key) {
    return !key->text().isEmpty() && key->text().at(0).isPrint();
}

} // namespace

// Line breaks are typed and removed here rather than by the widget. Enter: on an empty line
// whose format holds an ending the widget would only reset the format instead of breaking the
// line. Backspace at the start of a piece of a line shown cut, and Delete at the end of one,
// remove the character on the other side of the cut, which stands for no byte.
bool EditorControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_widget->viewport()) {
        if (event->type() == QEvent::MouseButtonPress)
            m_document->breakTyping();
        return false;
    }
    if (watched != m_widget || event->type() != QEvent::KeyPress || m_widget->isReadOnly())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (isModifierKey(key->key()))
        return false;
    if (documentKey(key))
        return true;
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
    if (enter) {
        cursor.insertBlock();
    } else if (backspace) {
        if (m_document->endsInCut(cursor.block().previous()))
            cursor.movePosition(QTextCursor::PreviousCharacter);
        cursor.deletePreviousChar();
    } else {
        if (m_document->endsInCut(cursor.block()))
            cursor.movePosition(QTextCursor::NextCharacter);
        cursor.deleteChar();
    }
    cursor.endEditBlock();
    m_widget->setTextCursor(cursor);
    m_widget->ensureCursorVisible();
    return true;
}

// Keys that reach past the window: undo and redo, which the store keeps; the keys that go to
// the start or the end of the document or select it all; the clipboard keys and the edits of a
// selection that reaches past the window, done in the store. Any other key first brings the
// window back to the caret when the view was scrolled away from it. True when the key has been
// dealt with.
bool EditorControl::documentKey(const QKeyEvent* key) {
    m_document->keepWindowAroundCaret();
    static constexpr std::pair<QKeySequence::StandardKey, void (EditorControl::*)()> commands[] = {
        {QKeySequence::Copy, &EditorControl::copy},
        {QKeySequence::Cut, &EditorControl::cut},
        {QKeySequence::Paste, &EditorControl::paste},
        {QKeySequence::SelectAll, &EditorControl::selectAll},
        {QKeySequence::Undo, &EditorControl::undo},
        {QKeySequence::Redo, &EditorControl::redo},
    };
    for (const auto& [sequence, command] : commands) {
        if (key->matches(sequence)) {
            (this->*command)();
            return true;
        }
    }
    // A key that types goes on with the typing before it; any other (one that moves the caret,
    // or Enter, Backspace, Delete) ends it.
    if (isTyping(key))
        m_document->setTyping();
    else
        m_document->breakTyping();
    const qint64 anchor = m_document->anchorOffset();
    const qint64 end = m_document->byteLength();
    std::optional<std::pair<qint64, qint64>> selection;
    if (key->matches(QKeySequence::MoveToStartOfDocument))
        selection = {0, 0};
    else if (key->matches(QKeySequence::MoveToEndOfDocument))
        selection = {end, end};
    else if (key->matches(QKeySequence::SelectStartOfDocument))
        selection = {anchor, 0};
    else if (key->matches(QKeySequence::SelectEndOfDocument))
        selection = {anchor, end};
    if (selection) {
        m_document->setSelection(selection->first, selection->second);
        m_widget->ensureCursorVisible();
        return true;
    }
    if (m_document->selectionIsAway() && selectionLength() > 0) {
        // Typing, Enter, Backspace or Delete over a selection the window does not hold: it is
        // replaced in the store, as one step.
        const bool enter = key->matches(QKeySequence::InsertParagraphSeparator);
        if (enter || isTyping(key) || key->key() == Qt::Key_Backspace ||
            key->matches(QKeySequence::Delete)) {
            QByteArray typed;
            if (enter)
                typed = lineEndingBytes(m_document->usualLineEnding()).toByteArray();
            else if (isTyping(key))
                typed = gbk::encode(key->text());
            // Typing goes on in the window, in the same step.
            const qint64 from = selectionStart();
            m_document->replaceBytes(from, from + selectionLength(), typed,
                                     isTyping(key) ? ByteStore::Merge::Typing
                                                   : ByteStore::Merge::No);
            return true;
        }
    }
    m_document->bringCaretBack();
    return false; // the widget goes on with the key, now inside the window
}

// A document being read has its caret at its start, where it shows once it is in.
qint64 EditorControl::selectionStart() const {
    if (m_document->isReading())
        return 0;
    return std::min(m_document->caretOffset(), m_document->anchorOffset());
}

qint64 EditorControl::selectionLength() const {
    if (m_document->isReading())
        return 0;
    return std::abs(m_document->caretOffset() - m_document->anchorOffset());
}

void EditorControl::setSelectionStart(qint64 byteOffset) {
    m_document->setSelection(byteOffset, byteOffset);
}

void EditorControl::setSelectionLength(qint64 byteCount) {
    const qint64 from = selectionStart();
    m_document->setSelection(from, from + std::max<qint64>(0, byteCount));
}

// A selection the window holds is read from it, as the widget shows it: a byte that is no
// character stays apart from a character typed behind it until the window is laid out anew.
QByteArray EditorControl::selectedText() const {
    if (!m_document->selectionIsAway()) {
        const QTextCursor cursor = m_widget->textCursor();
        return bytesBetween(cursor.selectionStart(), cursor.selectionEnd());
    }
    const qint64 from = selectionStart();
    return m_document->bytes(from, from + selectionLength());
}

void EditorControl::insertText(QByteArrayView bytes) {
    const qint64 from = selectionStart();
    m_document->replaceBytes(from, from + selectionLength(), bytes);
}

void EditorControl::setFocus() {
    // The search buttons call this from their own dialog, another top-level window: focusing
    // the widget alone would leave the keyboard with the button.
    m_widget->activateWindow();
    m_widget->setFocus(Qt::OtherFocusReason);
}
void EditorControl::undo() {
    m_document->undo();
}
void EditorControl::redo() {
    m_document->redo();
}
// Each command is an undo step of its own, however fast the next edit follows. A selection
// that the window does not hold whole goes to the clipboard from the store, and is cut,
// replaced or deleted there.
void EditorControl::cut() {
    m_document->breakTyping();
    if (!m_document->selectionIsAway()) {
        m_widget->cut();
        return;
    }
    copy();
    insertText({});
}

void EditorControl::copy() {
    if (!m_document->selectionIsAway()) {
        m_widget->copy();
        return;
    }
    const BusyCursor busy(selectionLength());
    // As the widget puts lines on the clipboard: each ending a line feed.
    QGuiApplication::clipboard()->setText(withLineFeeds(gbk::decode(selectedText())));
}

void EditorControl::paste() {
    m_document->breakTyping();
    if (!m_document->selectionIsAway()) {
        m_widget->paste();
        return;
    }
    const BusyCursor busy(QGuiApplication::clipboard()->text().size());
    QString text = withLineFeeds(QGuiApplication::clipboard()->text());
    text.replace(QLatin1Char('\n'), QChar(lineSeparator));
    QByteArray bytes;
    appendBlockBytes(text, m_document->usualLineEnding(), bytes);
    insertText(bytes);
}

void EditorControl::deleteSelection() {
    m_document->breakTyping();
    if (m_document->selectionIsAway()) {
        insertText({});
        return;
    }
    QTextCursor cursor = m_widget->textCursor();
    if (cursor.hasSelection()) {
        cursor.removeSelectedText();
        m_widget->setTextCursor(cursor);
    }
}

void EditorControl::selectAll() {
    m_document->selectAll();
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
