#include "search/search_commands.h"

#include "app/editor_control.h"
#include "app/gbk_codec.h"
#include "app/window_runtime.h"
#include "search/text_search.h"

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
    const QByteArray text = editor.text();
    if (state.searchDown)
        state.searchPos = findInText(text, state.findText, state.searchPos, state.caseInsensitive);
    else
        state.searchPos =
            findLastInText(text, state.findText, state.searchPos, state.caseInsensitive);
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
