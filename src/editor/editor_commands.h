#pragma once

#include "app/program.h"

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

// View menu.
void onSetFont(Program& program);
void onToTraditional(Program& program);
void onToSimplified(Program& program);
