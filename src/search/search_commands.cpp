/*
 * Gives the search engines and the Edit menu commands empty bodies; countOccurrences returns zero.
 */
#include "search/search_commands.h"

void findNext(Program&) {}
void replaceSelection(Program&) {}
int32_t countOccurrences(Program&) { return 0; }
void replaceAll(Program&) {}
void onFindCommand(Program&) {}
void onFindNextCommand(Program&) {}
void onFindReplaceCommand(Program&) {}
