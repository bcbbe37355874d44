// Figures for the piece store on its own, without the editor, for the same text in a GBK and
// in a UTF-8 file: reading the file into the store (storefile::load, detecting the encoding),
// with `iconv -f <encoding> -t UTF-16LE` of the file beside it; for the GBK file Replace All
// of a two-byte word there and back (finding the occurrences and replacing them) against a
// memmem scan, undo and redo of both; saving in the file's encoding; and the peak resident
// memory of each file's work against the file's size.
//
//   bench_store [--megabytes 100] [--runs 3]
//
// The input is the mixed Chinese and ASCII text of bench_bigfiles, written to temporary files
// first; each peak is counted from the start of that file's work (the kernel's high-water mark
// is reset there).

#include "search/text_search.h"
#include "support/bench_inputs.h"
#include "text/byte_store.h"
#include "text/edit_journal.h"
#include "text/gbk_codec.h"
#include "text/store_file.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

namespace {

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

// The wall time of `iconv -f from -t UTF-16LE path > /dev/null`.
double iconvMs(const QString& path, const char* from) {
    QProcess iconv;
    iconv.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QString::fromLatin1(from),
                                          QStringLiteral("-t"), QStringLiteral("UTF-16LE"), path});
    if (!iconv.waitForFinished(120000) || iconv.exitCode() != 0)
        return 0;
    return timer.nsecsElapsed() / 1e6;
}

bool sameFile(const QString& a, const QString& b) {
    QFile first(a), second(b);
    return first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly) &&
           first.readAll() == second.readAll();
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
    const QString gbkPath = folder.filePath(QStringLiteral("gbk.txt"));
    const QString utf8Path = folder.filePath(QStringLiteral("utf8.txt"));
    {
        const QByteArray gbkText = bench::generateGbk(megabytes << 20, 80);
        QFile gbkFile(gbkPath), utf8File(utf8Path);
        if (!gbkFile.open(QIODevice::WriteOnly) || gbkFile.write(gbkText) != gbkText.size() ||
            !utf8File.open(QIODevice::WriteOnly) ||
            utf8File.write(gbk::decode(gbkText).toUtf8()) <= 0) {
            std::fprintf(stderr, "cannot write the inputs\n");
            return 1;
        }
    }
    std::printf("bench_store: %lld MB of mixed text in GBK (%.1f MB in UTF-8), %d runs, medians\n",
                megabytes, QFile(utf8Path).size() / 1048576.0, runs);

    const QByteArray words[] = {gbk::encode(u"文"), gbk::encode(u"字")};
    // Memory a file's work lets go stays with the process for the next to use: both peaks are
    // counted from before the first.
    const double baseline = bench::statusMegabytes("VmRSS:");
    for (const auto& [name, path, from] :
         {std::tuple{"GBK", gbkPath, "GBK"}, std::tuple{"UTF-8", utf8Path, "UTF-8"}}) {
        const bool isGbk = path == gbkPath;
        bench::resetPeakMemory();
        std::vector<double> load, iconv, scan, find, replace, undo, redo, save;
        qsizetype found = 0;
        TextEncoding encoding = TextEncoding::Gbk;
        ByteStore store;
        const QString target = folder.filePath(QStringLiteral("saved.txt"));
        for (int run = 0; run < runs; ++run) {
            load.push_back(timeMs([&] { encoding = storefile::load(path, store).encoding; }));
            iconv.push_back(iconvMs(path, from));
            if (isGbk) {
                scan.push_back(timeMs([&] {
                    found = 0;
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
            }
            save.push_back(
                timeMs([&] { textfile::write(target, storefile::pieces(store, encoding)); }));
        }
        const double peak = bench::statusMegabytes("VmHWM:") - baseline;
        // What the journal of unsaved edits keeps of one Replace All and of its undo.
        qint64 journalReplace = 0;
        qint64 journalUndo = 0;
        if (isGbk) {
            editjournal::SpliceWriter places;
            qint64* into = &journalReplace;
            store.setSpliceObserver([&](qint64 at, qint64 length, QByteArrayView with,
                                        const std::shared_ptr<const void>&) {
                if (at >= 0)
                    places.add(at, length, with);
                else
                    *into += editjournal::encodeEdit(editjournal::Edit::ofSplices(places.take())).size();
            });
            store.replaceAt(occurrencesInStore(store, words[0], true), words[1]);
            into = &journalUndo;
            store.undo();
            store.setSpliceObserver({});
        }
        // Recovering a journal of ten thousand typed edits spread over the document.
        double recoverMs = 0;
        if (isGbk) {
            std::vector<editjournal::Edit> edits;
            qint64 size = store.size();
            quint64 seed = 12345;
            for (int i = 0; i < 10000; ++i) {
                seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                const qint64 at = qint64((seed >> 16) % quint64(size));
                if (i % 3 == 2) {
                    edits.push_back({at, 1, {}});
                    size -= 1;
                } else {
                    edits.push_back({at, 0, "x"});
                    size += 1;
                }
            }
            recoverMs = timeMs([&] {
                ByteStore recovered;
                recovered.append(store.toByteArray());
                editjournal::apply(edits, recovered);
            });
        }
        if (!sameFile(path, target))
            std::fprintf(stderr, "the saved %s file differs from the one read\n", name);
        const double fileMegabytes = QFile(path).size() / 1048576.0;
        std::printf("%s file (read as %s): %lld lines\n", name,
                    qPrintable(textencoding::name(encoding)), store.lineCount());
        std::printf("  load                      %8.1f ms  (%.2f x iconv %.1f ms)\n", median(load),
                    median(load) / median(iconv), median(iconv));
        if (isGbk) {
            std::printf("  memmem over the pieces    %8.1f ms  (%lld occurrences of the word)\n",
                        median(scan), qint64(found));
            std::printf("  Replace All               %8.1f ms  (%.2f x memmem; finding %.1f ms)\n",
                        median(replace), median(replace) / median(scan), median(find));
            std::printf("  undo of a Replace All     %8.1f ms\n", median(undo));
            std::printf("  redo of a Replace All     %8.1f ms\n", median(redo));
            std::printf("  history after two         %8.1f MB\n", store.historyBytes() / 1048576.0);
            std::printf("  recovering 10,000 edits   %8.1f ms  (%.2f x the load)\n", recoverMs,
                        recoverMs / median(load));
            std::printf("  journal of one, its undo  %8.1f MB, %.1f MB  (%.1f bytes an occurrence)\n",
                        journalReplace / 1048576.0, journalUndo / 1048576.0,
                        found ? double(journalReplace) / double(found) : 0.0);
        }
        std::printf("  save                      %8.1f ms\n", median(save));
        std::printf("  peak memory above start   %8.1f MB  (%.2f x the file)\n", peak,
                    peak / fileMegabytes);
    }
    return 0;
}
