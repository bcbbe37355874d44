// Figures for the piece store on its own, without the editor: filling it from a file, Replace
// All of a two-byte word there and back (finding the occurrences and replacing them), undo and
// redo of both, saving it, and the peak resident memory of all that against the file's size.
//
//   bench_store [--megabytes 100] [--runs 3]
//
// The input is the mixed Chinese and ASCII text of bench_bigfiles, written to a temporary file
// first; the peak is counted from after that (the generator's own copy is let go and the
// kernel's high-water mark reset).

#include "search/text_search.h"
#include "support/bench_inputs.h"
#include "text/byte_store.h"
#include "text/gbk_codec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

double statusMegabytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toDouble() /
                   1024;
    }
    return 0;
}

void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double timeMs(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    qint64 megabytes = 100;
    int runs = 3;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--megabytes")
            megabytes = arguments[++i].toLongLong();
        else if (arguments[i] == "--runs")
            runs = arguments[++i].toInt();
    }
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("input.txt"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(bench::generateGbk(megabytes << 20, 80)) != megabytes << 20) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    resetPeak();
    const double baseline = statusMegabytes("VmRSS:");
    const double fileMegabytes = double(megabytes);

    std::vector<double> fill, scan, find, replace, undo, redo, save;
    const QByteArray words[] = {gbk::encode(u"文"), gbk::encode(u"字")};
    qsizetype occurrences = 0;
    ByteStore store;
    for (int run = 0; run < runs; ++run) {
        store.clear();
        fill.push_back(timeMs([&] {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return;
            QByteArray piece(1 << 20, Qt::Uninitialized);
            for (qint64 n; (n = file.read(piece.data(), piece.size())) > 0;)
                store.append(QByteArrayView(piece).first(n));
        }));
        scan.push_back(timeMs([&] {
            qsizetype found = 0;
            store.forEachPiece(0, store.size(), [&](QByteArrayView piece) {
                const char* at = piece.data();
                const char* end = at + piece.size();
                const QByteArray& word = words[0];
                while (const void* hit = memmem(at, size_t(end - at), word.constData(),
                                                size_t(word.size()))) {
                    ++found;
                    at = static_cast<const char*>(hit) + word.size();
                }
            });
            occurrences = found;
        }));
        for (int i = 0; i < 2; ++i) {
            OccurrenceList occurrences;
            find.push_back(
                timeMs([&] { occurrences = occurrencesInStore(store, words[i], true); }));
            const double splice =
                timeMs([&] { store.replaceAt(std::move(occurrences), words[1 - i]); });
            replace.push_back(find.back() + splice);
        }
        for (int i = 0; i < 2; ++i)
            undo.push_back(timeMs([&] { store.undo(); }));
        for (int i = 0; i < 2; ++i)
            redo.push_back(timeMs([&] { store.redo(); }));
        const QString target = folder.filePath(QStringLiteral("saved.txt"));
        save.push_back(timeMs([&] {
            QSaveFile file(target);
            if (!file.open(QIODevice::WriteOnly))
                return;
            store.forEachPiece(0, store.size(), [&](QByteArrayView piece) {
                file.write(piece.data(), piece.size());
            });
            file.commit();
        }));
    }
    const double peak = statusMegabytes("VmHWM:");
    QFile original(path), saved(folder.filePath(QStringLiteral("saved.txt")));
    if (!original.open(QIODevice::ReadOnly) || !saved.open(QIODevice::ReadOnly) ||
        original.readAll() != saved.readAll())
        std::fprintf(stderr, "the saved file differs from the one read\n");
    std::printf("bench_store: %lld MB of mixed text, %d runs, medians; %lld lines, "
                "%lld occurrences of the word\n",
                megabytes, runs, store.lineCount(), qint64(occurrences));
    std::printf("  fill from the file        %8.1f ms\n", median(fill));
    std::printf("  memmem over the pieces    %8.1f ms\n", median(scan));
    std::printf("  Replace All               %8.1f ms  (%.2f x memmem; finding %.1f ms)\n",
                median(replace), median(replace) / median(scan), median(find));
    std::printf("  undo of a Replace All     %8.1f ms\n", median(undo));
    std::printf("  redo of a Replace All     %8.1f ms\n", median(redo));
    std::printf("  save                      %8.1f ms\n", median(save));
    std::printf("  history after two        %8.1f MB\n", store.historyBytes() / 1048576.0);
    std::printf("  peak memory above start   %8.1f MB  (%.2f x the file)\n", peak - baseline,
                (peak - baseline) / fileMegabytes);
    return 0;
}
