#pragma once

#include <QtGlobal>

// Asks the kernel to back a large buffer with huge pages, where the system offers them (Linux;
// elsewhere nothing happens). A buffer of a hundred megabytes otherwise takes some 25,000
// page faults as it is first written, which on a virtual machine cost more than writing it.
// Buffers under a few huge pages are left alone.
void adviseHugePages(const void* data, qsizetype size);

// Starts this program again, once, with glibc's allocator told to ask for huge pages for the
// memory it maps (the tunable glibc.malloc.hugetlb=1), where the kernel gives them only on
// request. A big document's text grows by hundreds of megabytes inside Qt's buffers, out of
// reach of adviseHugePages; with 4 KiB pages, faulting them in is a quarter of a 100 MB open.
// Call it first thing in main(), before any thread starts. Returns only when no restart
// happened or it failed; in the restarted program it gives the environment back as it was,
// so that programs started from here do not inherit the setting.
void restartWithHugePageHeap(char** argv);
