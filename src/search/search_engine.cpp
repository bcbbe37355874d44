#include "search/search_commands.h"

#include "app/busy_cursor.h"
#include "app/document_loader.h"
#include "app/editor_control.h"
#include "app/window_runtime.h"
#include "search/text_search.h"
#include "text/gbk_codec.h"

#include <algorithm>
#include <utility>

namespace {

// The editor's text is not read whole for a search: on a document of a hundred megabytes that
// alone takes seconds, while the occurrence is usually close to the caret. The bytes are read
// outwards from the start position in pieces that grow up to a few megabytes, and each piece
// is searched as soon as it is read, together with the few bytes around it that an occurrence
// crossing its edge needs. The document hands out whole characters only, so every piece holds
// the characters of the whole text and the results equal those of a search over it.
constexpr qint64 firstPieceBytes = 64 * 1024;
constexpr qint64 largestPieceBytes = 4 * 1024 * 1024;

qint64 nextPieceBytes(qint64 piece) {
    return std::min(piece * 2, largestPieceBytes);
}

// findInText over the document.
qint64 findInDocument(const ByteDocument& document, QByteArrayView pattern, qint64 start,
                       bool ignoreCase) {
    const qint64 total = document.byteLength();
    if (start > total)
        return -1;
    qint64 base = document.characterStart(start - 1); // where bytes[0] stands in the text
    qint64 readTo = base;
    QByteArray bytes;
    qint64 searchFrom = start - base; // 1-based, in bytes
    for (qint64 piece = firstPieceBytes;; piece = nextPieceBytes(piece)) {
        const qint64 next = document.characterStart(base + bytes.size() + piece);
        bytes += document.bytes(readTo, next);
        readTo = next;
        const qint64 found = findInText(bytes, pattern, searchFrom, ignoreCase);
        if (found != -1)
            return base + found;
        if (base + bytes.size() >= total)
            return -1;
        // An occurrence not looked at yet begins in the last pattern.size() - 1 bytes; only
        // those bytes are kept, from the character start before them.
        searchFrom = std::max(searchFrom, bytes.size() - pattern.size() + 2);
        const qint64 keepFrom = document.characterStart(base + bytes.size() - pattern.size() + 1);
        if (keepFrom > base) {
            bytes.remove(0, keepFrom - base);
            searchFrom -= keepFrom - base;
            base = keepFrom;
        }
    }
}

// findLastInText over the document.
qint64 findLastInDocument(const ByteDocument& document, QByteArrayView pattern, qint64 start,
                           bool ignoreCase) {
    const qint64 total = document.byteLength();
    qint64 before = std::min(start, total + 1); // 1-based: occurrences begin before it
    if (before <= 1)
        return -1;
    // From a character start at least three bytes behind the end of the furthest occurrence
    // that counts, so that its last character is read whole, back to the first byte.
    qint64 base = document.characterStart(before - 2 + pattern.size() + 3);
    QByteArray bytes;
    for (qint64 piece = firstPieceBytes; base > 0; piece = nextPieceBytes(piece)) {
        const qint64 earlier = document.characterStart(std::max<qint64>(0, base - piece));
        // Of the bytes read before, an occurrence that begins in the new piece reaches into
        // the first pattern.size() - 1 at most.
        const qint64 head =
            std::min(document.characterStart(base + pattern.size() + 2) - base, bytes.size());
        bytes = document.bytes(earlier, base) + bytes.first(std::max<qint64>(head, 0));
        base = earlier;
        const qint64 found = findLastInText(bytes, pattern, before - base, ignoreCase);
        if (found != -1)
            return base + found;
        before = base + 1;
    }
    return -1;
}

// The Replace All click counts the occurrences and then replaces them: on a document held in
// a store the list the count found is kept for the replace, while the store is unchanged.
struct CountedOccurrences {
    quint64 revision = 0;
    QByteArray pattern;
    bool caseSensitive = false;
    OccurrenceList list;
    // The count was given up because the window closed: the replace leaves the text as it is.
    bool abandoned = false;
};

CountedOccurrences& counted() {
    static CountedOccurrences last;
    return last;
}

OccurrenceList occurrencesToReplace(const ByteStore& store, QByteArrayView pattern,
                                    bool caseSensitive) {
    CountedOccurrences& last = counted();
    OccurrenceList list = std::exchange(last.list, OccurrenceList());
    if (last.revision == store.revision() && last.pattern == pattern &&
        last.caseSensitive == caseSensitive)
        return list;
    return occurrencesInStore(store, pattern, caseSensitive);
}

} // namespace

void findNext(Program& program) {
    ProgramState& state = program.state;
    EditorControl& editor = program.editor;
    editor.setFocus();
    if (state.findText.isEmpty())
        return;
    const qint64 selectionStart = editor.selectionStart();
    state.searchPos = selectionStart + 1;
    if (state.searchDown)
        state.searchPos = selectionStart + 1 + editor.selectionLength();
    if (state.searchDown)
        state.searchPos = findInDocument(editor.document(), state.findText, state.searchPos,
                                         state.caseInsensitive);
    else
        state.searchPos = findLastInDocument(editor.document(), state.findText, state.searchPos,
                                             state.caseInsensitive);
    if (state.searchPos == -1) {
        program.runtime.messageBox(
            joinTexts({u"已查完毕，没有找到文本“", gbk::decode(state.findText), u"”！   "}),
            WindowRuntime::ErrorOk, QStringLiteral("错误"));
        return;
    }
    editor.setSelectionStart(state.searchPos - 1);
    editor.setSelectionLength(state.findText.size());
}

void replaceSelection(Program& program) {
    const ProgramState& state = program.state;
    EditorControl& editor = program.editor;
    editor.setFocus();
    if (editor.selectedText().isEmpty())
        return;
    const qsizetype length = state.findText.size();
    ByteDocument& document = editor.document();
    // searchPos names the occurrence the last search selected. After an edit, a failed search
    // or a Replace All it points elsewhere, and writing there would destroy unrelated text or
    // split a character; then the click changes nothing. caseInsensitive still holds the flag
    // of that search: only Replace All inverts it, and Replace All leaves searchPos at -1. Only
    // the bytes around the occurrence are read.
    const qint64 at = state.searchPos - 1;
    if (state.searchPos < 1 || document.characterStart(at) != at ||
        !occursAt(document.bytes(at, at + length + 4), state.findText, 1, state.caseInsensitive))
        return;
    document.replaceBytes(at, at + length, state.replaceText);
}

qint64 countOccurrences(Program& program) {
    ProgramState& state = program.state;
    // caseInsensitive is in its Replace All sense here: true means that case counts.
    const ByteStore& store = program.editor.document().store();
    CountedOccurrences& last = counted();
    last.abandoned = false;
    [[maybe_unused]] const quint64 revision = store.revision();
    // A big document is searched on worker threads while the window goes on repainting.
    if (store.size() < BusyCursor::documentBytes) {
        last.list = occurrencesInStore(store, state.findText, state.caseInsensitive);
    } else {
        last.abandoned = !documentloading::runInBackground(
            store.size(),
            [&](const std::atomic<bool>& cancel, std::atomic<qint64>& progress) {
                last.list = occurrencesInStore(store, state.findText, state.caseInsensitive,
                                               &cancel, &progress);
            },
            program.editor.widget(), QStringLiteral("正在查找… %p%"));
        // Input was held back meanwhile: nothing changed the store the workers read.
        Q_ASSERT(last.abandoned || store.revision() == revision);
    }
    last.revision = store.revision();
    last.pattern = state.findText;
    last.caseSensitive = state.caseInsensitive;
    state.searchPos = -1;
    return last.list.count();
}

void replaceAll(Program& program) {
    const ProgramState& state = program.state;
    program.editor.setFocus();
    ByteDocument& document = program.editor.document();
    if (std::exchange(counted().abandoned, false)) {
        counted().list = OccurrenceList();
        return;
    }
    // Replaced where the occurrences stand; undo keeps only where that was.
    document.replaceOccurrences(
        occurrencesToReplace(document.store(), state.findText, state.caseInsensitive),
        state.replaceText);
    program.runtime.restackWindow(replaceDialogName, 1);
}
