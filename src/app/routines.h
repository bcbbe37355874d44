#pragma once

#include "app/program.h"

#include <QString>

// The shared routines that one subsystem calls in another: the document's guard, open and save
// (src/document) and the recent list's record of a file (src/recent). Declared here, below
// both, so that neither folder includes the other.

// The unsaved-changes guard: 1 tells the caller to abandon its command, 0 to go on.
int queryUnsavedChanges(Program& program);

// Loads a file into the editor; false (after telling the user) when it could not be read.
bool openDocument(Program& program, const QString& path);

// Writes the document; 1 when the user cancelled (or the save failed), 0 when it was saved.
int saveDocument(Program& program, const QString& name, bool saveAs);

// Puts a path into the recent list and its menu items.
void addRecentFile(Program& program, const QString& path);
