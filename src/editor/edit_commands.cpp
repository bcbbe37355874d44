/*
 * Carries out the edit commands by handing each to the editor control, which holds the text and
 * selection. Date and time insertion first read a replaceable clock, then format the value and
 * encode it as GBK bytes for the editor.
 */
#include "editor/editor_commands.h"

#include "app/editor_control.h"
#include "editor/formatting.h"
#include "text/gbk_codec.h"

namespace {

// Returns a reference to the one stored function, so that setEditorClock() can assign through it.
// It starts empty.
std::function<QDateTime()>& editorClock() {
    static std::function<QDateTime()> clock;
    return clock;
}

QDateTime readClock() {
    const std::function<QDateTime()>& clock = editorClock();
    // An empty function converts to false, which selects the system clock instead of calling it.
    return clock ? clock() : QDateTime::currentDateTime();
}

} // namespace

void setEditorClock(std::function<QDateTime()> clock) {
    editorClock() = std::move(clock);
}

void onUndoCommand(Program& program) {
    program.editor.undo();
}
void onRedoCommand(Program& program) {
    program.editor.redo();
}
void onCutCommand(Program& program) {
    program.editor.cut();
}
void onCopyCommand(Program& program) {
    program.editor.copy();
}
void onPasteCommand(Program& program) {
    program.editor.paste();
}
void onDeleteCommand(Program& program) {
    program.editor.deleteSelection();
}
void onSelectAllCommand(Program& program) {
    program.editor.selectAll();
}

void onInsertDateCommand(Program& program) {
    program.editor.insertText(gbk::encode(formatting::dateText(readClock().date())));
}

void onInsertTimeCommand(Program& program) {
    // Three separate readings: one that straddles a minute is not corrected.
    const int hour = readClock().time().hour();
    const int minute = readClock().time().minute();
    const int second = readClock().time().second();
    program.editor.insertText(gbk::encode(formatting::timeText(hour, minute, second)));
}
