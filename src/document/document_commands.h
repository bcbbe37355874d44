#pragma once

#include "app/program.h"

#include <QString>

// The unsaved-changes guard: 1 tells the caller to abandon its command, 0 to go on.
int queryUnsavedChanges(Program& program);

// Loads a file into the editor; false (after telling the user) when it could not be read.
bool openDocument(Program& program, const QString& path);
void onOpenCommand(Program& program);

// Writes the document; 1 when the user cancelled (or the save failed), 0 when it was saved.
int saveDocument(Program& program, const QString& name, bool saveAs);
void onSaveCommand(Program& program);
void onSaveAsCommand(Program& program);

void onNewCommand(Program& program);
void onPrintCommand(Program& program);
// File > 退出: closes the main window through its normal close path.
void onExitCommand(Program& program);

// A file dropped on the main window or named on the command line: opened behind the guard,
// as File > 打开 would open it.
void onFileDropped(Program& program, const QString& path);
