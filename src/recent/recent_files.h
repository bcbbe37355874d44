#pragma once

#include "app/program.h"

#include <QString>

void loadRecentFiles(Program& program);
void bindRecentItems(Program& program);
void showRecentItems(Program& program);
void storeRecentFiles(Program& program);
void addRecentFile(Program& program, const QString& path);
void routeRecentItemEvents(Program& program);
void onRecentItemClicked(Program& program);
