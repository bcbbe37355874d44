/*
 * Gives these handlers empty bodies: calling one defined here returns at once and leaves the
 * program it receives unchanged.
 */
#include "editor/editor_commands.h"

void refreshStatusBar(Program&) {}
void onUndoCommand(Program&) {}
void onCutCommand(Program&) {}
void onCopyCommand(Program&) {}
void onPasteCommand(Program&) {}
void onDeleteCommand(Program&) {}
void onSelectAllCommand(Program&) {}
void onInsertDateCommand(Program&) {}
void onInsertTimeCommand(Program&) {}
void onSetFont(Program&) {}
void onToTraditional(Program&) {}
void onToSimplified(Program&) {}
