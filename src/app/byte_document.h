#pragma once

#include "text/byte_store.h"
#include "text/edit_journal.h"
#include "text/store_file.h"
#include "text/text_encoding.h"
#include "text/text_file.h"
#include "text/text_model.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DocumentScrollBar;
class QPlainTextEdit;
class QTextBlock;
class QTextDocument;
struct BuiltDocument;
struct DocumentSettings;
struct DocumentSource;

// The document as bytes: GBK, with positions and lengths counted in bytes. Every document,
// from an empty one to one of gigabytes, is held whole in a ByteStore, with its undo history;
// the editor widget's QTextDocument shows a window of its lines: those around the caret, the
// selection and the view, a few thousand on each side (so a small document is all in it), and
// of a line too long to lay out at once, the rows around them (longlines::rowCuts).
// Edits in the window go into the store as they happen; the window moves when the caret or
// the view comes near one of its edges. Byte offsets (byteOffsetAt, positionAt,
// characterStart, bytes) are the whole document's; positions are the QTextDocument's.
//
// How the window's bytes sit in the QTextDocument: every block ends with the line ending of
// its last line, kept in QTextBlock::userState, which Qt carries along as the user edits. A
// window of very many lines keeps several lines in one block, joined by U+2028, each
// standing for the document's usual ending; a line too long to lay out quickly is cut into
// rows joined by Soft endings, which have no bytes. This class keeps the byte length of
// every block, so that byte offsets never need the window to be measured again.
class ByteDocument : public QObject {
    Q_OBJECT
public:
    // widget: the editor that shows the document; every load gives it a new QTextDocument.
    explicit ByteDocument(QPlainTextEdit* widget);

    enum class Loading {
        Automatic,    // on a worker thread from backgroundLoadBytes on
        Direct,       // on the calling thread
        InBackground, // on a worker thread
    };

    QTextDocument* textDocument() const { return m_document; }

    // Tests use small windows: this many lines on each side of the caret (0: the default).
    static void setWindowMargin(qint64 marginLines);
    // Whether the window holds less than the whole document.
    bool isWindowed() const { return m_windowStart > 0 || m_windowEnd < m_store->size(); }
    // The first line of the document the window shows, and where its bytes begin: at the
    // start of that line or of one of its rows.
    qint64 windowFirstLine() const { return m_windowFirstLine; }
    qint64 windowStart() const { return m_windowStart; }
    // Shows a place of the document at the top of the view: what its scroll bar asks, in its
    // positions (see scrollPositionOf).
    void scrollTo(qint64 scrollPosition);
    // The scroll bar that spans the document while the window holds only part of it.
    DocumentScrollBar* scrollBar() const { return m_scrollBar; }
    // Moves the window now if the caret, the selection or the view came near one of its edges
    // (otherwise that waits for the event loop): before a key that moves the caret again.
    void keepWindowAroundCaret() { checkWindow(); }

    // The caret and the other end of the selection, as offsets of the document. Scrolling the
    // view far away never moves them: the window follows the view, and they are kept here
    // while it does not hold them (the caret is hidden then).
    qint64 caretOffset() const;
    qint64 anchorOffset() const;
    // Whether the window holds less of the selection than there is.
    bool selectionIsAway() const { return m_away.has_value(); }
    // Selects from anchor to caret (a caret alone when they are the same), whole characters;
    // the view goes to the caret unless it is in sight.
    void setSelection(qint64 anchor, qint64 caret);
    // Selects the whole document, the view staying where it is; the text stays in the store.
    void selectAll();
    // Makes the window hold the caret again, the view on it, when it does not: before a key
    // that acts at the caret.
    void bringCaretBack();
    // Undo and redo (the QTextDocument's own history is off).
    void undo();
    void redo();
    const ByteStore& store() const { return *m_store; }
    // Replaces the bytes from `from` to `to` as one edit the user can undo, the caret behind
    // them; and every occurrence, as one such edit.
    // Typed (ByteStore::Merge::Typing), the bytes go on with the typing before them.
    void replaceBytes(qint64 from, qint64 to, QByteArrayView bytes,
                      ByteStore::Merge merge = ByteStore::Merge::No);
    void replaceOccurrences(OccurrenceList occurrences, QByteArrayView replacement);
    // Puts rewrites of the store's bytes in place (ByteStore::rewrite) as one edit the user can
    // undo; the caret and the selection stay where they were among the lines around them.
    // outsideGbkChange: how many more characters outside GBK the text holds after them.
    void rewrite(std::vector<ByteStore::Rewrite> rewrites, qint64 outsideGbkChange);
    // A key comes, and with it an edit of its own, however fast it follows the one before.
    // Typed (setTyping), it joins the typing before it in one undo step when it goes on where
    // that ended; any other key, and any move of the caret, ends that typing (breakTyping).
    void setTyping() {
        m_typing = true;
        m_editInProgress = false;
    }
    void breakTyping() {
        m_typing = false;
        m_editInProgress = false;
        m_store->breakTyping();
    }

    // Told of every change of the document's bytes as it happens (typing, undo and redo
    // included): `removed` bytes at `offset` were replaced with `inserted`, which the observer
    // may keep (the pieces of a rewrite are held where they are, not copied). A load that puts
    // a new document in place is told with offset -1; a change of many places at once (a
    // Replace All, or its undo) with offset -2 and `inserted` holding its
    // splices as editjournal::SpliceWriter writes them. An empty observer costs nothing.
    using EditObserver = std::function<void(qint64 offset, qint64 removed,
                                            const editjournal::HeldBytes& inserted)>;
    void setEditObserver(EditObserver observer);

    // The whole document as bytes.
    QByteArray text() const;
    // Replaces the whole text as one edit the user can undo; the modified flag is set when the
    // content changed and left as it was when it did not. Only the lines that differ are
    // replaced, so the caret and the view stay where they were around them.
    void setText(QByteArrayView bytes);

    // See EditorControl.
    bool loadText(QByteArrayView bytes, Loading how = Loading::Automatic);
    // prepare, where given, is called on the loading thread with the store the file was read
    // into, before the document takes it (a recovery puts a journal's edits in there).
    bool loadFile(const QString& path, Loading how = Loading::Automatic,
                  std::optional<TextEncoding> encoding = std::nullopt,
                  const std::function<void(ByteStore&)>& prepare = {});
    bool loadWasNotLossless() const { return m_loadNotLossless; }
    const textfile::ReadFailure& loadFailure() const { return m_loadFailure; }

    // The encoding of the document's file: detected by loadFile; the locale's for loadText.
    TextEncoding encoding() const { return m_encoding; }
    // The next fileBytes() and filePieces() write this encoding; the text stays as it is.
    void setEncoding(TextEncoding encoding) { m_encoding = encoding; }
    // The document as its file holds it: byte-order mark and text in the document's encoding.
    QByteArray fileBytes() const;
    // The same in pieces of about a megabyte, as a save writes them; valid while the document
    // does not change.
    textfile::PieceSource filePieces() const;
    // Whether the text holds characters GBK cannot, which a GBK file gets as GB18030 sequences.
    // Whether some bytes are no GBK character (shown as placeholders, see gbk_codec.h).
    bool holdsUndecodableBytes() const;
    // The first character that the document's encoding cannot write (only Big5 and the other
    // legacy encodings lack characters), if any.
    std::optional<char32_t> firstCharacterNotInEncoding() const;
    bool holdsCharactersOutsideGbk() const { return m_storeOutsideGbk > 0; }

    // The document's bytes, and its lines as its line endings count them (at least 1). While
    // a file is read in the background, the figures of what has been read of it so far (see
    // storefile::LoadCounts): the document that stays meanwhile is on its way out, and goes
    // back to its own figures should the read fail or be given up.
    qint64 byteLength() const { return m_reading ? m_reading->bytes.load() : m_store->size(); }
    qint64 lineCount() const {
        return m_reading ? 1 + m_reading->lineBreaks.load() : m_store->lineCount();
    }
    // Whether a file is being read in the background: its document starts with the caret at
    // its first byte.
    bool isReading() const { return m_reading != nullptr; }
    // Tests hold a read in the background where they like: called on the reading thread each
    // time it has read more, with the bytes of the file read so far (empty: nothing is called).
    static void setReadObserverForTests(std::function<void(qint64 bytesRead)> observer);
    // Whether some line is longer than documentloading::longLineLength and shown cut.
    bool hasLongLines() const { return m_longLines; }
    LineEnding usualLineEnding() const { return m_usualEnding; }

    bool isModified() const;
    void clearModified();
    void markModified();

    // Byte offset of the character that holds byteOffset (a byte inside a character or a line
    // ending belongs to it); the length when it is past the end.
    qint64 characterStart(qint64 byteOffset) const;
    // The bytes from characterStart(from) to characterStart(to): whole characters only.
    QByteArray bytes(qint64 from, qint64 to) const;

    // Byte offset of a character position of the QTextDocument, and back. A byte offset
    // inside a character or a line ending maps to the position before it.
    qint64 byteOffsetAt(int position) const;
    int positionAt(qint64 byteOffset) const;
    // The bytes between two character positions, line endings included.
    QByteArray bytesBetween(int from, int to) const;
    // Whether a block of the window is a piece of a line shown cut, with more of it behind.
    bool endsInCut(const QTextBlock& block) const;

private:
    DocumentSettings settings() const;
    bool load(const DocumentSource& source, qint64 size, Loading how,
              const std::function<void(ByteStore&)>& prepare = {});
    void install(BuiltDocument built);
    void attach(QTextDocument* document);
    void rebuildIndex();
    void onContentsChange(int position, int charsRemoved, int charsAdded);
    void settleNewBlocks(QTextBlock block, const QTextBlock& last);
    int cutLongBlocks(int firstBlock, int lastBlock);
    void remeasure(int firstBlock, int oldSpan, int newSpan);
    BlockInfo measure(const QTextBlock& block) const;
    bool figuresHold(int first, int last) const;
    void addTotals(const BlockInfo& info, int sign);
    LineEnding blockEnding(const QTextBlock& block) const;
    LineEnding blockEnding(int blockNumber) const;
    qint64 blockStartOffset(int blockNumber) const;
    int blockAtOffset(qint64 byteOffset) const;
    void appendBytes(const QTextBlock& block, int from, int to, QByteArray& out) const;
    void watchStore();
    void installWindow(qint64 start, qint64 end, qint64 caret, qint64 anchor, qint64 top);
    void windowAround(qint64 caret, qint64 anchor, qint64 top);
    void mirror(int firstBlock, qint64 localStart, qint64 oldBytes, int newSpan, qint64 oldBreaks,
                qint64 oldOutside);
    void afterStoreChange(ByteStore::Change change, bool caretToEnd);
    // outsideGbk: the store's characters outside GBK when known (-1: counted anew).
    void showAfterChange(qint64 caret, qint64 anchor, qint64 outsideGbk = -1);
    void scheduleWindowCheck();
    void checkWindow();
    void showSelection(qint64 anchor, qint64 caret);
    void onWidgetCursorMoved();
    int visibleLines() const;
    qint64 topOffset() const;
    qint64 bottomOffset() const;
    bool inView(qint64 offset) const;
    static qint64 marginBytes();
    qint64 lineEnd(qint64 line) const;
    qint64 rowStart(qint64 offset) const;
    qint64 rowEnd(qint64 rowStart) const;
    qint64 nextRow(qint64 rowStart) const;
    qint64 topToShow(qint64 offset) const;
    qint64 rowsForwardEnd(qint64 rowStart, qint64 rows) const;
    qint64 scrollPositionOf(qint64 offset) const;
    qint64 offsetOfScrollPosition(qint64 position) const;
    void updateScrollBar();
    void scrollToLineOf(int position);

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
    TextEncoding m_encoding = textencoding::systemEncoding();
    bool m_loadNotLossless = false;
    textfile::ReadFailure m_loadFailure;
    // The store, the window's first line, and where the window's bytes begin and end in the
    // store (the end before the line break that closes the window's last line, when one does).
    std::unique_ptr<ByteStore> m_store;
    qint64 m_windowFirstLine = 0;
    qint64 m_windowStart = 0;
    qint64 m_windowEnd = 0;
    // Characters outside GBK in the whole store.
    qint64 m_storeOutsideGbk = 0;
    // What has been read so far, while a file is read in the background.
    const storefile::LoadCounts* m_reading = nullptr;
    bool m_windowCheckPending = false;
    // The window no longer shows the lines the store holds (see mirror()).
    bool m_windowStale = false;
    bool m_typing = false;
    bool m_settlingWindow = false;
    // The caret and the selection's other end while the window does not hold both.
    struct Away {
        qint64 caret = 0;
        qint64 anchor = 0;
    };
    std::optional<Away> m_away;
    bool m_settingCursor = false;
    int m_shownAnchor = 0; // where the widget's cursor shows the anchor
    int m_caretWidth = 1;
    DocumentScrollBar* m_scrollBar = nullptr;
    qint64 m_positionsPerLine = 1; // of the scroll bar (scrollPositionOf)
    // An edit of the window went into the store since the event loop last ran.
    bool m_editInProgress = false;
    bool m_workHere = false; // a change of many places is not worked out in the background
    EditObserver m_editObserver;
    // The change the store is telling, splice by splice.
    qint64 m_splicesSeen = 0;
    struct FirstSplice {
        qint64 at = 0;
        qint64 length = 0;
        editjournal::HeldBytes inserted; // and the bytes put in directly behind it
    };
    FirstSplice m_firstSplice;
    editjournal::SpliceWriter m_splices;
};
