#pragma once

#include "text/text_encoding.h"
#include "text/text_model.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QStatusBar;
class QPlainTextEdit;
class QTextDocument;
class QTextBlock;
struct BuiltDocument;
struct DocumentSettings;
struct DocumentSource;

// The document as the handlers see it: GBK bytes, with positions and lengths counted in bytes.
// A thin adapter over QPlainTextEdit; it keeps the byte length of every block so that byte
// offsets never need the whole text to be measured again.
//
// How the bytes sit in the widget: every block ends with the line ending of its last line
// (QTextBlock::userState, a LineEnding); a document of very many lines keeps several lines in
// one block, joined by U+2028, each standing for the document's usual ending; a line too long
// to edit as one block is cut into blocks joined by Soft endings, which have no bytes.
class EditorControl : public QObject {
    Q_OBJECT
public:
    explicit EditorControl(QPlainTextEdit* widget);

    enum class Loading {
        Automatic,    // on a worker thread from backgroundLoadBytes on
        Direct,       // on the calling thread
        InBackground, // on a worker thread
    };

    QPlainTextEdit* widget() const { return m_widget; }

    // The whole document as bytes.
    QByteArray text() const;
    // Replaces the whole text as one edit the user can undo; the modified flag is set when the
    // content changed and left as it was when it did not. Only the lines that differ are
    // replaced in the widget, so the caret and the view stay where they were around them.
    void setText(QByteArrayView bytes);
    // Replaces the document as a fresh one: undo history cleared, not modified, caret at the
    // start. Texts of a megabyte or more are decoded and laid out on a worker thread while the
    // window goes on repainting (with a progress bar after half a second); user input waits
    // meanwhile. Returns false, leaving the editor as it was, when the load was given up
    // because the window was closed or the program quit before it ended. Every load puts a
    // new QTextDocument into the widget: do not keep widget()->document() across one.
    bool loadText(QByteArrayView bytes, Loading how = Loading::Automatic);
    // The same for the bytes of a file, read on the worker thread as they are decoded: the
    // file is never held whole in memory. Its encoding is detected from the file unless one is
    // given. False, leaving the editor as it was, also when the path is no regular file or the
    // file cannot be opened or read completely, or does not read losslessly in the encoding
    // given (loadWasNotLossless() tells that case apart).
    bool loadFile(const QString& path, Loading how = Loading::Automatic,
                  std::optional<TextEncoding> encoding = std::nullopt);
    bool loadWasNotLossless() const { return m_loadNotLossless; }
    // The encoding of the document's file: detected by loadFile, GBK for every other load.
    TextEncoding encoding() const { return m_encoding; }
    // The next fileBytes() write this encoding; the text stays as it is.
    void setEncoding(TextEncoding encoding) { m_encoding = encoding; }
    // The document as its file holds it: byte-order mark and text in the document's encoding.
    QByteArray fileBytes() const;
    // Whether the text holds characters GBK cannot, which a GBK file gets as GB18030 sequences.
    bool holdsCharactersOutsideGbk() const { return m_totalOutsideGbk > 0; }
    void markModified();
    // Replaces the document with one already decoded, laid into blocks as it says.
    void loadDocument(DecodedDocument document);
    qint64 byteLength() const;
    // Lines of the document, as its line endings count them (at least 1).
    int lineCount() const;
    // Whether some line was too long to edit as one block and is shown cut into pieces; the
    // document has no undo then (see documentloading::longLineLength).
    bool hasLongLines() const { return m_longLines; }

    qint64 selectionStart() const;
    void setSelectionStart(qint64 byteOffset);
    qint64 selectionLength() const;
    void setSelectionLength(qint64 byteCount);
    QByteArray selectedText() const;
    // Inserts at the caret, in place of the selection.
    void insertText(QByteArrayView bytes);
    // The bar where the notice about cut long lines appears.
    void setStatusBar(QStatusBar* bar) { m_statusBar = bar; }

    // Gives the editor the keyboard focus, activating its window when a dialog has it.
    void setFocus();
    bool isModified() const;
    void clearModified();

    void undo();
    void redo();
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
    DocumentSettings settings() const;
    bool load(const DocumentSource& source, qint64 size, Loading how);
    void addTotals(const BlockInfo& info, int sign);
    void install(BuiltDocument built);
    void replaceRange(int from, int to, QByteArrayView bytes);
    void attach(QTextDocument* document);
    void rebuildIndex();
    void onContentsChange(int position, int charsRemoved, int charsAdded);
    void settleNewBlocks(QTextBlock from, const QTextBlock& to);
    void remeasure(int firstBlock, int oldSpan, int newSpan, const std::vector<BlockInfo>& known);
    BlockInfo measure(const QTextBlock& block) const;
    LineEnding blockEnding(const QTextBlock& block) const;
    LineEnding blockEnding(int blockNumber) const;
    qint64 blockStartOffset(int blockNumber) const;
    int blockAtOffset(qint64 byteOffset) const;
    void appendBytes(const QTextBlock& block, int from, int to, QByteArray& out) const;
    void showLongLineNotice();

    QPlainTextEdit* m_widget;
    QTextDocument* m_document = nullptr;
    LineEnding m_usualEnding = platformLineEnding();
    bool m_longLines = false;
    // Figures of each block, and prefix sums of their bytes that are valid for blocks
    // [0, m_prefixValid]; an edit only moves that mark back.
    std::vector<BlockInfo> m_blocks;
    mutable std::vector<qint64> m_prefix;
    mutable int m_prefixValid = 0;
    qint64 m_totalBytes = 0;
    qint64 m_totalLineBreaks = 0;
    qint64 m_totalOutsideGbk = 0;
    TextEncoding m_encoding = TextEncoding::Gbk;
    bool m_loadNotLossless = false;
    // Set while setText edits the document: it settles the blocks itself.
    bool m_editing = false;
    QPointer<QLabel> m_longLineNotice;
    QStatusBar* m_statusBar = nullptr; // lives with the main window, as the editor does
};
