#include "recent/recent_files.h"

void loadRecentFiles(Program&) {}
void bindRecentItems(Program&) {}
void showRecentItems(Program&) {}
void storeRecentFiles(Program&) {}
void addRecentFile(Program&, const QString&) {}
void routeRecentItemEvents(Program&) {}
void onRecentItemClicked(Program&) {}
