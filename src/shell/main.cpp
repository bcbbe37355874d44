/*
 * Hands argv to the huge-page heap step before running the program.
 */
#include "shell/startup.h"
#include "text/huge_pages.h"

int main(int argc, char** argv) {
    restartWithHugePageHeap(argv);
    return runProgram(argc, argv);
}
