#include "search/search_commands.h"

#include "app/editor_control.h"
#include "app/gbk_codec.h"
#include "app/window_runtime.h"
#include "search/text_search.h"

#include <algorithm>

namespace {

// The editor's text is not read whole for a search: on a document of a hundred megabytes that
// alone takes seconds, while the occurrence is usually close to the caret. The bytes are read
// outwards from the start position in pieces that grow, and each piece is searched as soon as
// it is read. Piece edges are character starts (EditorControl::positionAt), so the characters
// in every piece are those of the whole text and the results equal those of a search over it.
constexpr qint64 firstPieceBytes = 64 * 1024;

// findInText over the editor's text.
int32_t findInEditor(const EditorControl& editor, QByteArrayView pattern, qint64 start,
                     bool ignoreCase) {
    const qint64 total = editor.byteLength();
    if (start > total)
        return -1;
    int readTo = editor.positionAt(start - 1);
    const qint64 base = editor.byteOffsetAt(readTo);
    QByteArray bytes;
    qint64 searchFrom = start - base; // in bytes, 1-based
    for (qint64 piece = firstPieceBytes; base + bytes.size() < total; piece *= 2) {
        const int next = editor.positionAt(base + bytes.size() + piece);
        bytes += editor.bytesBetween(readTo, next);
        readTo = next;
        const int32_t found = findInText(bytes, pattern, searchFrom, ignoreCase);
        if (found != -1)
            return int32_t(base + found);
        // Every occurrence that begins before this fits in the bytes read so far.
        searchFrom = std::max(searchFrom, bytes.size() - pattern.size() + 2);
    }
    return -1;
}

// findLastInText over the editor's text.
int32_t findLastInEditor(const EditorControl& editor, QByteArrayView pattern, qint64 start,
                         bool ignoreCase) {
    const qint64 total = editor.byteLength();
    const qint64 limit = std::min(start, total + 1); // occurrences begin before it
    if (limit <= 1)
        return -1;
    // Up to a character start at least three bytes behind the end of the last occurrence
    // that may count, so that its last character is read whole.
    const int readTo = editor.positionAt(limit - 2 + pattern.size() + 3);
    int readFrom = editor.positionAt(std::max<qint64>(0, limit - 1 - firstPieceBytes));
    qint64 base = editor.byteOffsetAt(readFrom);
    QByteArray bytes = editor.bytesBetween(readFrom, readTo);
    qint64 searchBefore = limit - base; // in bytes, 1-based
    for (qint64 piece = firstPieceBytes * 2;; piece *= 2) {
        const int32_t found = findLastInText(bytes, pattern, searchBefore, ignoreCase);
        if (found != -1)
            return int32_t(base + found);
        if (base == 0)
            return -1;
        // Every occurrence that begins behind base has been looked at.
        const int earlier = editor.positionAt(std::max<qint64>(0, base - piece));
        bytes.prepend(editor.bytesBetween(earlier, readFrom));
        const qint64 earlierBase = editor.byteOffsetAt(earlier);
        searchBefore = base - earlierBase + 1;
        readFrom = earlier;
        base = earlierBase;
    }
}

} // namespace

void findNext(Program& program) {
    ProgramState& state = program.state;
    EditorControl& editor = program.editor;
    editor.setFocus();
    if (state.findText.isEmpty())
        return;
    const qint64 selectionStart = editor.selectionStart();
    state.searchPos = int32_t(selectionStart + 1);
    if (state.searchDown)
        state.searchPos = int32_t(selectionStart + 1 + editor.selectionLength());
    if (state.searchDown)
        state.searchPos =
            findInEditor(editor, state.findText, state.searchPos, state.caseInsensitive);
    else
        state.searchPos =
            findLastInEditor(editor, state.findText, state.searchPos, state.caseInsensitive);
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
    const QByteArray text = editor.text();
    // searchPos names the occurrence the last search selected. After an edit, a failed search
    // or a Replace All it points elsewhere, and writing there would destroy unrelated text or
    // split a character; then the click changes nothing. caseInsensitive still holds the flag
    // of that search: only Replace All inverts it, and Replace All leaves searchPos at -1.
    if (!occursAt(text, state.findText, state.searchPos, state.caseInsensitive))
        return;
    editor.setText(replaceInText(text, state.searchPos, length, state.replaceText));
}

int32_t countOccurrences(Program& program) {
    ProgramState& state = program.state;
    // caseInsensitive is in its Replace All sense here: true means that case counts.
    const qsizetype count =
        countInText(program.editor.text(), state.findText, 1, !state.caseInsensitive);
    state.searchPos = -1;
    return int32_t(count);
}

void replaceAll(Program& program) {
    const ProgramState& state = program.state;
    program.editor.setFocus();
    const QByteArray text = program.editor.text();
    program.editor.setText(
        replaceAllInText(text, state.findText, state.replaceText, 1, state.caseInsensitive));
    program.runtime.restackWindow(QStringLiteral("ReplaceDialog"), 1);
}
