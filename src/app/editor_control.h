#pragma once

#include "app/byte_document.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QObject>

class QKeyEvent;
class QPlainTextEdit;

// The editor as the handlers see it: a thin facade over QPlainTextEdit for the caret, the
// selection, the clipboard, the colours and the size, in bytes; the bytes themselves, their
// positions and the loading are the ByteDocument's (document()).
class EditorControl : public QObject {
    Q_OBJECT
public:
    explicit EditorControl(QPlainTextEdit* widget);

    using Loading = ByteDocument::Loading;

    QPlainTextEdit* widget() const { return m_widget; }
    ByteDocument& document() { return *m_document; }
    const ByteDocument& document() const { return *m_document; }

    // The whole document as bytes.
    QByteArray text() const { return m_document->text(); }
    // Replaces the whole text as one edit the user can undo; the modified flag is set when the
    // content changed and left as it was when it did not. Only the lines that differ are
    // replaced in the widget, so the caret and the view stay where they were around them.
    void setText(QByteArrayView bytes) { m_document->setText(bytes); }
    // Replaces the document as a fresh one: undo history cleared, not modified, caret at the
    // start. Texts of a megabyte or more are decoded and laid out on a worker thread while the
    // window goes on repainting (with a progress bar after half a second); user input waits
    // meanwhile. Returns false, leaving the editor as it was, when the load was given up
    // because the window was closed or the program quit before it ended. Every load puts a
    // new QTextDocument into the widget: do not keep widget()->document() across one.
    bool loadText(QByteArrayView bytes, Loading how = Loading::Automatic) {
        return m_document->loadText(bytes, how);
    }
    // The same for the bytes of a file, read on the worker thread as they are decoded: the
    // file is never held whole in memory. Its encoding is detected from the file unless one is
    // given. False, leaving the editor as it was, also when the path is no regular file or the
    // file cannot be opened or read completely, or does not read losslessly in the encoding
    // given (loadWasNotLossless() tells that case apart).
    bool loadFile(const QString& path, Loading how = Loading::Automatic,
                  std::optional<TextEncoding> encoding = std::nullopt,
                  const std::function<void(ByteStore&)>& prepare = {}) {
        return m_document->loadFile(path, how, encoding, prepare);
    }
    bool loadWasNotLossless() const { return m_document->loadWasNotLossless(); }
    // Why the last loadFile() could not read the file, when it could not.
    const textfile::ReadFailure& loadFailure() const { return m_document->loadFailure(); }
    // See ByteDocument: the file's encoding, the bytes the file gets, characters outside GBK.
    TextEncoding encoding() const { return m_document->encoding(); }
    void setEncoding(TextEncoding encoding) { m_document->setEncoding(encoding); }
    QByteArray fileBytes() const { return m_document->fileBytes(); }
    textfile::PieceSource filePieces() const { return m_document->filePieces(); }
    bool holdsCharactersOutsideGbk() const { return m_document->holdsCharactersOutsideGbk(); }
    bool holdsUndecodableBytes() const { return m_document->holdsUndecodableBytes(); }
    std::optional<char32_t> firstCharacterNotInEncoding() const {
        return m_document->firstCharacterNotInEncoding();
    }
    void markModified() { m_document->markModified(); }
    // The document's bytes and lines (at least 1), as its line endings count them. While a
    // file is read in the background, those read so far, and the selection is a caret at the
    // start: what the status bar shows as the file comes in.
    qint64 byteLength() const { return m_document->byteLength(); }
    qint64 lineCount() const { return m_document->lineCount(); }
    // Whether some line is too long to lay out as one block and is shown cut into pieces (see
    // documentloading::longLineLength); undo and redo work on such documents as on any.
    bool hasLongLines() const { return m_document->hasLongLines(); }

    qint64 selectionStart() const;
    void setSelectionStart(qint64 byteOffset);
    qint64 selectionLength() const;
    void setSelectionLength(qint64 byteCount);
    QByteArray selectedText() const;
    // Inserts at the caret, in place of the selection.
    void insertText(QByteArrayView bytes);

    // Gives the editor the keyboard focus, activating its window when a dialog has it.
    void setFocus();
    // Whether the bytes differ from those the document had when the flag was last cleared
    // (undo back to them clears it again).
    bool isModified() const { return m_document->isModified(); }
    void clearModified() { m_document->clearModified(); }

    // Undo and redo give back exactly the bytes before and after each edit.
    void undo();
    void redo();
    bool canUndo() const { return m_document->store().canUndo(); }
    bool canRedo() const { return m_document->store().canRedo(); }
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

    // See ByteDocument.
    qint64 byteOffsetAt(int position) const { return m_document->byteOffsetAt(position); }
    int positionAt(qint64 byteOffset) const { return m_document->positionAt(byteOffset); }
    QByteArray bytesBetween(int from, int to) const { return m_document->bytesBetween(from, to); }
    LineEnding usualLineEnding() const { return m_document->usualLineEnding(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool documentKey(const QKeyEvent* key);

    QPlainTextEdit* m_widget;
    ByteDocument* m_document;
};
