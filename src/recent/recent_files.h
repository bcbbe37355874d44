#pragma once

#include "app/routines.h"

#include <QString>

void loadRecentFiles(Program& program);
void bindRecentItems(Program& program);
void showRecentItems(Program& program);
void storeRecentFiles(Program& program);
void routeRecentItemEvents(Program& program);
void onRecentItemClicked(Program& program);
