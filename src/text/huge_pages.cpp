#include "text/huge_pages.h"

#include <QByteArray>
#include <QFile>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

void adviseHugePages(const void* data, qsizetype size) {
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr quintptr hugePage = 2 << 20;
    if (size < 4 * qsizetype(hugePage))
        return;
    const quintptr begin = (quintptr(data) + hugePage - 1) & ~(hugePage - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(hugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

namespace {
// Set in the restarted program: GLIBC_TUNABLES as it was before, with a leading '=' so that
// an empty value can be told from none.
constexpr char restartedFrom[] = "QIJIAN_TUNABLES_BEFORE";
} // namespace

void restartWithHugePageHeap(char** argv) {
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
    if (qEnvironmentVariableIsSet(restartedFrom)) {
        const QByteArray before = qgetenv(restartedFrom);
        qunsetenv(restartedFrom);
        if (!before.isEmpty())
            qputenv("GLIBC_TUNABLES", before.mid(1));
        else
            qunsetenv("GLIBC_TUNABLES");
        return;
    }
    const bool hadTunables = qEnvironmentVariableIsSet("GLIBC_TUNABLES");
    const QByteArray tunables = qgetenv("GLIBC_TUNABLES");
    if (tunables.contains("glibc.malloc.hugetlb"))
        return; // the user chose
    // Only where huge pages come on request: "always" gives them without asking, "never" not
    // at all.
    QFile mode(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (!mode.open(QIODevice::ReadOnly) || !mode.readAll().contains("[madvise]"))
        return;
    qputenv(restartedFrom, hadTunables ? "=" + tunables : QByteArray());
    qputenv("GLIBC_TUNABLES",
            (tunables.isEmpty() ? QByteArray() : tunables + ':') + "glibc.malloc.hugetlb=1");
    execv("/proc/self/exe", argv);
    // Not restarted: carry on as before.
    qunsetenv(restartedFrom);
    if (hadTunables)
        qputenv("GLIBC_TUNABLES", tunables);
    else
        qunsetenv("GLIBC_TUNABLES");
#else
    Q_UNUSED(argv);
#endif
}
