#pragma once

#include "app/program.h"

#include <QString>

void loadRecentFiles(Program& program);
void bindRecentItems(Program& program);
void showRecentItems(Program& program);
void storeRecentFiles(Program& program);
// Puts a path into the recent list and its menu items.
void addRecentFile(Program& program, const QString& path);
// Every recent item fires the first one's entry (onRecentItemClicked, in the document
// commands, which tells the items apart).
void routeRecentItemEvents(Program& program);
