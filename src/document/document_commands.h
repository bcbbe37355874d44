#pragma once

#include "app/program.h"
#include "text/text_encoding.h"

#include <QString>

#include <optional>

// The unsaved-changes guard: 1 tells the caller to abandon its command, 0 to go on.
int queryUnsavedChanges(Program& program);

// Loads a file into the editor; false (after telling the user) when it could not be read.
bool openDocument(Program& program, const QString& path);

// Writes the document; 1 when the user cancelled (or the save failed), 0 when it was saved.
int saveDocument(Program& program, const QString& name, bool saveAs);

// The commands that open or save a file tell Program::fileOpenedOrSaved of it.
void onOpenCommand(Program& program);

// Reads the file into the editor, in the encoding given or the one detected, and remembers
// the file as read, so that only later changes by other programs count as theirs. False,
// leaving the editor and what it remembers as they were, when the file could not be read.
bool readDocumentFile(Program& program, const QString& path,
                      std::optional<TextEncoding> encoding = std::nullopt);
// "打开文件失败！" and why the last readDocumentFile() could not read its file.
QString openFailedMessage(const Program& program);

void onSaveCommand(Program& program);
void onSaveAsCommand(Program& program);

void onNewCommand(Program& program);
void onPrintCommand(Program& program);
// File > 退出: closes the main window through its normal close path.
void onExitCommand(Program& program);

// A file dropped on the main window or named on the command line: opened behind the guard,
// as File > 打开 would open it.
void onFileDropped(Program& program, const QString& path);

// File > a recent file: opened behind the guard, as File > 打开 would open it.
void onRecentItemClicked(Program& program);

// The main window became the active window: when another program changed or deleted the
// document's file, an unmodified document offers to read it again, and a modified one tells
// the user once per change.
void onMainWindowActivated(Program& program);
