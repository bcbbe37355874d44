#pragma once

#include "app/program.h"

#include <QString>

// Unsaved edits kept on disk while the document has them (text/edit_journal.h), and offered
// back after the program ended without saving them. One journal per window, in the state
// folder; QIJIAN_NO_RECOVERY=1 turns it off.
//
// Edits are gathered in memory as they come and written when the typing pauses, at least
// every 2 s while it goes on; the disk is asked to keep them (fdatasync) at most once a second,
// on a worker thread, so that a key never waits for the disk. The journal goes when the
// document is saved, replaced (新建, 打开) or closed without saving, and stays when a save
// fails or the window stays open.

// Whether journals are kept at all.
bool journalsEnabled();

// Starts keeping the journal of the window's document; it lives as long as the main window.
void startJournal(Program& program);

// The document was saved, or its changes given up (新建, another file opened, 否 at the
// unsaved-changes question): its journal goes.
void discardJournal(Program& program);
// The desktop session ends without letting the program ask: the edits gathered are written and
// made durable now (not when the typing pauses), and the journal stays when the window goes,
// for the next start to offer back, until the user edits the document again. True when every
// edit is on disk, or there was none; false when journals are off or cannot be written.
bool keepJournal(Program& program);
// The window goes: its journal goes too, unless keepJournal() kept it.
void closeJournal(Program& program);

// The file was just opened in the window: when a journal left by a window that no running
// instance owns applies to it, offers its edits back.
void offerJournalOf(Program& program, const QString& path);

// At start: offers back every journal that no running instance owns. The first one recovered
// goes into this window when it is empty and untouched; each further one into a new window
// started with `newWindowProgram`.
void offerJournals(Program& program, const QString& newWindowProgram);

// The path the journal of the window is written to (empty while it has none).
QString journalPath(const Program& program);
