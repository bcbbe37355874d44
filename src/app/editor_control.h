#pragma once

#include "app/text_model.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QObject>

#include <cstdint>
#include <vector>

class QPlainTextEdit;
class QTextDocument;
class QTextBlock;

// The document as the handlers see it: GBK bytes, with positions and lengths counted in bytes.
// A thin adapter over QPlainTextEdit; it keeps the byte length of every block so that byte
// offsets never need the whole text to be measured again.
class EditorControl : public QObject {
    Q_OBJECT
public:
    explicit EditorControl(QPlainTextEdit* widget);

    QPlainTextEdit* widget() const { return m_widget; }

    // The whole document as bytes.
    QByteArray text() const;
    // Replaces the whole text as one edit the user can undo; the modified flag is set when the
    // content changed and left as it was when it did not.
    void setText(QByteArrayView bytes);
    // Replaces the document as a fresh one: undo history cleared, not modified.
    void loadText(QByteArrayView bytes);
    void loadDocument(DecodedDocument document);
    qint64 byteLength() const;
    int lineCount() const;

    qint64 selectionStart() const;
    void setSelectionStart(qint64 byteOffset);
    qint64 selectionLength() const;
    void setSelectionLength(qint64 byteCount);
    QByteArray selectedText() const;
    // Inserts at the caret, in place of the selection.
    void insertText(QByteArrayView bytes);

    void setFocus();
    bool isModified() const;
    void clearModified();

    void undo();
    void cut();
    void copy();
    void paste();
    void deleteSelection();
    void selectAll();

    QFont font() const;
    void setFont(const QFont& font);
    QColor textColor() const;
    void setTextColor(const QColor& color);
    QColor backgroundColor() const;
    void setBackgroundColor(const QColor& color);

    int width() const;
    int height() const;
    void setWidth(int width);
    void setHeight(int height);

    // Byte offset of a character position of the widget's document, and back. A byte offset
    // inside a character or a line ending maps to the position before it.
    qint64 byteOffsetAt(int position) const;
    int positionAt(qint64 byteOffset) const;
    // The bytes between two character positions, line endings included.
    QByteArray bytesBetween(int from, int to) const;

    LineEnding usualLineEnding() const { return m_usualEnding; }

private:
    void rebuildIndex();
    void onContentsChange(int position, int charsRemoved, int charsAdded);
    uint32_t blockByteLength(const QTextBlock& block) const;
    LineEnding blockEnding(const QTextBlock& block) const;
    qint64 blockStartOffset(int blockNumber) const;
    int blockAtOffset(qint64 byteOffset) const;
    void appendBlockBytes(const QTextBlock& block, int from, int to, QByteArray& out) const;

    QPlainTextEdit* m_widget;
    QTextDocument* m_document;
    LineEnding m_usualEnding = platformLineEnding();
    // Byte length of each block, its line ending included, and prefix sums that are valid
    // for blocks [0, m_prefixValid]; an edit only moves that mark back.
    std::vector<uint32_t> m_blockBytes;
    mutable std::vector<qint64> m_prefix;
    mutable int m_prefixValid = -1;
    qint64 m_totalBytes = 0;
    bool m_indexPaused = false;
};
