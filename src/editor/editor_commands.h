#pragma once

#include "app/form.h"

#include <QDateTime>

#include <functional>

// Status bar, on every tick of 时钟1.
void refreshStatusBar(Program& program);

// Edit menu.
void onUndoCommand(Program& program);
void onCutCommand(Program& program);
void onCopyCommand(Program& program);
void onPasteCommand(Program& program);
void onDeleteCommand(Program& program);
void onSelectAllCommand(Program& program);
void onInsertDateCommand(Program& program);
void onInsertTimeCommand(Program& program);

// The clock Insert Date and Insert Time read; an empty function restores the system clock.
// Tests put a fixed clock in its place.
void setEditorClock(std::function<QDateTime()> clock);

// View menu. 状态栏 shows or hides the status bar, and the editor gives it the room.
void onStatusBarToggled(Program& program);
void onSetFont(Program& program);
void onToTraditional(Program& program);
void onToSimplified(Program& program);

// Keys beyond the menus: redo, zooming the editor font (until exit, like the font itself) and
// going back to the font chosen with 设置字体 (or the form's font when none was chosen).
void onRedoCommand(Program& program);
void onZoomInCommand(Program& program);
void onZoomOutCommand(Program& program);
void onZoomResetCommand(Program& program);

// GoToLineDialog (Ctrl+G): puts the caret at the start of a line, counted as the status bar
// counts lines.
const WindowForm& goToLineDialogForm();
void onGoToLineCommand(Program& program);
void onGoToLineDialogTextChanged(Program& program);
void onGoToLineDialogGo(Program& program);
void onGoToLineDialogCancel(Program& program);
