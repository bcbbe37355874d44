#include "document/document_commands.h"

int queryUnsavedChanges(Program&) { return 0; }
bool openDocument(Program&, const QString&) { return false; }
void onOpenCommand(Program&) {}
int saveDocument(Program&, const QString&, bool) { return 0; }
void onSaveCommand(Program&) {}
void onSaveAsCommand(Program&) {}
void onNewCommand(Program&) {}
void onPrintCommand(Program&) {}
void onExitCommand(Program&) {}
void onFileDropped(Program&, const QString&) {}
