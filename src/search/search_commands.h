/*
 * Declares the search engines, the Edit menu commands and the forms and handlers of the two
 * dialogs. They pass data through program.state: a handler stores the text and options there
 * before it calls an engine.
 */
#pragma once

#include "app/form.h"

// Replace All restacks the dialog it was started from.
inline constexpr char replaceDialogName[] = "ReplaceDialog";

// The search and replace engines over the editor.
void findNext(Program& program);
void replaceSelection(Program& program);
// Keeps its list of occurrences for replaceAll, which searches again if the text, pattern or case
// flag has changed since.
qint64 countOccurrences(Program& program);
void replaceAll(Program& program);

// Edit menu.
void onFindCommand(Program& program);
void onFindNextCommand(Program& program);
void onFindReplaceCommand(Program& program);

// FindDialog.
const WindowForm& findDialogForm();
void onFindDialogTextChanged(Program& program);
void onFindDialogUp(Program& program);
void onFindDialogDown(Program& program);
void onFindDialogFindNext(Program& program);
void onFindDialogCancel(Program& program);

// ReplaceDialog.
const WindowForm& replaceDialogForm();
void onReplaceDialogCreated(Program& program);
void onReplaceDialogTextChanged(Program& program);
void onReplaceDialogUp(Program& program);
void onReplaceDialogDown(Program& program);
void onReplaceDialogFindNext(Program& program);
void onReplaceDialogReplace(Program& program);
void onReplaceDialogReplaceAll(Program& program);
void onReplaceDialogExit(Program& program);
