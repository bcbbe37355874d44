#include "app/document_loader.h"

#include "text/text_encoding.h"
#include "text/text_file.h"
#include "text/text_model.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace documentloading {
namespace {

// Blocks a document is laid into at most, as far as its lines allow (lines with an ending
// other than the usual one always end their block). The widget visits every block whenever
// its width changes and keeps a layout object for each, and it lays out the whole block on
// every keystroke in it. At this count the first costs some 50 ms and 25 MB, and a block of a
// 100 MB document holds about ten lines, which a keystroke lays out in well under a
// millisecond.
constexpr qint64 maxBlocks = 1 << 17;

// Holds back the user's input to every window while work on a document runs, so that no
// command starts on a document that is about to be replaced or that worker threads read (nor a
// second such job inside this one). Closing a window is not input: it goes through, and the
// work is given up.
class InputHold : public QObject {
public:
    // The wheel and the mouse still reach `scrollable` (the preview of a file being opened).
    explicit InputHold(QWidget* scrollable = nullptr) : m_scrollable(scrollable) {
        qApp->installEventFilter(this);
    }
    ~InputHold() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            if (m_scrollable && watched->isWidgetType() &&
                (watched == m_scrollable || m_scrollable->isAncestorOf(static_cast<QWidget*>(watched))))
                return false;
            return event->type() != QEvent::MouseMove;
        default:
            break;
        }
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
            return true;
        default:
            return false;
        }
    }

private:
    QPointer<QWidget> m_scrollable;
};

// What has arrived of a file, shown read-only over the editor while the rest is read: the
// editor's own font, colours, wrapping and margins, so that the document comes in its place.
QPlainTextEdit* showPreview(QPlainTextEdit* editor, const QString& text) {
    auto* preview = new QPlainTextEdit(editor);
    preview->setObjectName(QStringLiteral("打开预览"));
    preview->setReadOnly(true);
    preview->setFrameShape(QFrame::NoFrame);
    preview->setFont(editor->font());
    preview->setPalette(editor->palette());
    preview->setLineWrapMode(editor->lineWrapMode());
    preview->setWordWrapMode(editor->wordWrapMode());
    preview->setTabStopDistance(editor->tabStopDistance());
    preview->document()->setDefaultFont(editor->document()->defaultFont());
    preview->document()->setDocumentMargin(editor->document()->documentMargin());
    preview->setPlainText(text);
    preview->setGeometry(QRect(editor->viewport()->mapTo(editor, QPoint(0, 0)),
                               editor->viewport()->size() +
                                   QSize(editor->verticalScrollBar()->isVisible()
                                             ? editor->verticalScrollBar()->width()
                                             : 0,
                                         0)));
    preview->show();
    preview->raise();
    return preview;
}

// A progress bar over the top of the editor for work that takes a while.
class ProgressBar {
public:
    ProgressBar(QPlainTextEdit* editor, const QString& format)
        : m_editor(editor), m_format(format) {}
    ~ProgressBar() { delete m_bar; }

    void show(double fraction) {
        if (!m_editor)
            return;
        if (!m_bar) {
            m_bar = new QProgressBar(m_editor);
            m_bar->setObjectName(QStringLiteral("打开进度"));
            m_bar->setRange(0, 1000);
            m_bar->setFormat(m_format);
            m_bar->setAlignment(Qt::AlignCenter);
            const int width = std::min(400, std::max(100, m_editor->width() - 40));
            m_bar->setGeometry((m_editor->width() - width) / 2, 12, width,
                               m_bar->sizeHint().height());
            m_bar->show();
            m_bar->raise();
        }
        m_bar->setValue(int(fraction * 1000));
    }

private:
    QPointer<QPlainTextEdit> m_editor;
    QString m_format;
    QPointer<QProgressBar> m_bar;
};

std::unique_ptr<QTextDocument> newDocument(const DocumentSettings& settings) {
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
    document->setDefaultFont(settings.font);
    document->setDefaultTextOption(settings.textOption);
    document->setDocumentMargin(settings.margin);
    document->setUndoRedoEnabled(false);
    return document;
}

// Appends decoded text to the end of a document, with the endings of the blocks it closes.
class Filler {
public:
    // One edit block for all the text: the layout then lays out no block while it grows.
    explicit Filler(QTextDocument* document) : m_cursor(document), m_unended(document->begin()) {
        m_cursor.beginEditBlock();
    }

    void append(const DecodedDocument& piece, LineEnding usualEnding,
                std::vector<BlockInfo>& blocks) {
        m_cursor.insertText(piece.text);
        for (LineEnding ending : piece.endings) {
            setBlockEnding(m_unended, ending, usualEnding);
            m_unended = m_unended.next();
        }
        blocks.insert(blocks.end(), piece.blocks.begin(), piece.blocks.end());
    }

    void finish(LineEnding usualEnding) {
        m_unended.setUserState(int(usualEnding));
        m_cursor.endEditBlock();
    }

private:
    QTextCursor m_cursor;
    QTextBlock m_unended; // the first block whose ending is not known yet
};

BuiltDocument finished(std::unique_ptr<QTextDocument> document, BuiltDocument result) {
    // The widget lays the whole document out again when it takes it over, creating a layout
    // object for every block that has none; creating them here keeps that off the GUI thread.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        block.layout();
    document->setUndoRedoEnabled(true);
    document->setModified(false);
    result.document = std::move(document);
    return result;
}

} // namespace

void setBlockEnding(QTextBlock block, LineEnding ending, LineEnding usualEnding) {
    block.setUserState(int(ending));
    QTextBlockFormat format = block.blockFormat();
    const QVariant kept = format.property(endingProperty);
    if (ending == usualEnding ? !kept.isValid() : kept == QVariant(int(ending)))
        return;
    if (ending == usualEnding)
        format.clearProperty(endingProperty);
    else
        format.setProperty(endingProperty, int(ending));
    QTextCursor(block).setBlockFormat(format);
}

namespace {
std::optional<BlockLayout> layoutForTests;
} // namespace

BlockLayout layoutFor(qint64 byteCount) {
    if (layoutForTests)
        return *layoutForTests;
    return BlockLayout{qsizetype(byteCount / maxBlocks), longLineLength};
}

void setLayoutForTests(std::optional<BlockLayout> layout) {
    layoutForTests = layout;
}

qsizetype rowBytes() {
    return layoutFor(0).maxLineLength;
}

namespace {

void clearPiece(DecodedDocument& piece) {
    piece.text.resize(0); // keeps the buffer for the next piece
    piece.endings.clear();
    piece.blocks.clear();
}

} // namespace

BuiltDocument build(QByteArrayView bytes, LineEnding usualEnding, const DocumentSettings& settings,
                    qint64 column) {
    BuiltDocument result;
    std::unique_ptr<QTextDocument> document = newDocument(settings);
    Filler filler(document.get());
    DocumentDecoder decoder(layoutFor(bytes.size()), usualEnding);
    decoder.startInsideLine(column);
    DecodedDocument piece;
    for (qsizetype done = 0; done < bytes.size();) {
        const qsizetype size = std::min(textfile::pieceBytes, bytes.size() - done);
        decoder.decode(bytes.sliced(done, size), piece);
        done += size;
        filler.append(piece, decoder.usualEnding(), result.blocks);
        clearPiece(piece);
    }
    decoder.finish(piece);
    filler.append(piece, piece.usualEnding, result.blocks);
    filler.finish(piece.usualEnding);
    result.usualEnding = piece.usualEnding;
    result.longLines = decoder.cutLongLines();
    // Text that is not a file's, a new document's above all, is written in the encoding
    // that the user's other programs read.
    result.encoding = textencoding::systemEncoding();
    return finished(std::move(document), std::move(result));
}

QString previewText(const QString& path, std::optional<TextEncoding> encoding) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.read(previewBytes);
    // Whole lines only, so that no character is cut (an even count for UTF-16).
    const bool utf16 = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") ||
                       encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be;
    const qsizetype end = bytes.lastIndexOf('\n');
    if (bytes.size() == previewBytes && end > 0)
        bytes.truncate(utf16 ? (end + 2) & ~qsizetype(1) : end + 1);
    const TextEncoding guessed = encoding.value_or(textencoding::detect(bytes));
    QString text = textencoding::decode(bytes, guessed).value_or(QString());
    // A long line is shown as the document shows it, in rows: the widget lays one out whole.
    for (qsizetype at = 0, lineStart = 0; at < text.size(); ++at) {
        if (text[at] == u'\n' || text[at] == u'\r') {
            lineStart = at + 1;
        } else if (at - lineStart >= longLineLength) {
            text.insert(at, u'\n');
            lineStart = ++at;
        }
    }
    return text;
}

bool runInBackground(
    qint64 size,
    const std::function<void(const std::atomic<bool>& cancel, std::atomic<qint64>& progress)>& work,
    QPlainTextEdit* editor, const QString& progressFormat, const QString& preview) {
    std::atomic<bool> cancel = false;
    std::atomic<bool> built = false;
    std::atomic<qint64> progress = 0;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        work(cancel, progress);
        built = true;
    }));

    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    std::unique_ptr<QPlainTextEdit> shown(preview.isEmpty() ? nullptr
                                                            : showPreview(editor, preview));
    InputHold hold(shown.get());
    QApplication::setOverrideCursor(Qt::BusyCursor);
    ProgressBar bar(editor, progressFormat);
    QPointer<QWidget> window = editor->window();
    const bool windowWasVisible = window->isVisible();
    bool windowClosed = false;
    QTimer watch;
    watch.setInterval(50);
    int ticks = 0;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (windowWasVisible && (!window || !window->isVisible())) {
            windowClosed = true;
            loop.quit();
            return;
        }
        if (++ticks >= 10) // half a second
            bar.show(size > 0 ? double(progress.load()) / double(size) : 1.0);
    });
    watch.start();
    worker->start();
    loop.exec(); // also ends when the application quits
    watch.stop();
    if (windowWasVisible && (!window || !window->isVisible()))
        windowClosed = true;
    if (!built)
        cancel = true; // the window was closed or the application quits
    worker->wait();
    QApplication::restoreOverrideCursor();
    return !cancel && !windowClosed;
}

} // namespace documentloading
