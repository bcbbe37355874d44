#pragma once

#include <QtGlobal>

// Asks the kernel to back a large buffer with huge pages, where the system offers them (Linux;
// elsewhere nothing happens). A buffer of a hundred megabytes otherwise takes some 25,000
// page faults as it is first written, which on a virtual machine cost more than writing it.
// Buffers under a few huge pages are left alone.
void adviseHugePages(const void* data, qsizetype size);
