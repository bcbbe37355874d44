// Figures for reading text, without the editor, for the same text in GBK and in UTF-8:
// textencoding::detect over the whole file held in memory, and reading the file into a piece
// store the way an open does (storefile::load), detecting the encoding and told it; then
// encoding the text back.
//
//   bench_text [--megabytes 100] [--runs 5]
//
// The input is the mixed Chinese and ASCII text of bench_bigfiles (lines of about 80 bytes),
// written to temporary files first; the reads come from the page cache after the first run.

#include "support/bench_inputs.h"
#include "text/gbk_codec.h"
#include "text/text_encoding.h"
#include "text/text_file.h"
#include "text/text_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace {

double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    qint64 megabytes = 100;
    int runs = 5;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--megabytes")
            megabytes = arguments[++i].toLongLong();
        else if (arguments[i] == "--runs")
            runs = arguments[++i].toInt();
    }
    const QByteArray gbkText = bench::generateGbk(megabytes << 20, 80);
    const QByteArray utf8Text = gbk::decode(gbkText).toUtf8();
    QTemporaryDir folder;
    std::printf("bench_text: %lld MB of mixed text, %d runs, medians\n", megabytes, runs);
    for (const auto& [name, bytes] : {std::pair{"GBK", &gbkText}, std::pair{"UTF-8", &utf8Text}}) {
        const QString path = folder.filePath(QString::fromLatin1(name) + ".txt");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        file.close();
        TextEncoding found = TextEncoding::Gbk;
        const double detect = medianMs(runs, [&] { found = textencoding::detect(*bytes); });
        TextEncoding loaded = TextEncoding::Gbk;
        qint64 storeBytes = 0;
        const double load =
            medianMs(runs, [&] { storeBytes = bench::loadLikeAnOpen(path, std::nullopt, loaded); });
        const double told = medianMs(runs, [&] { bench::loadLikeAnOpen(path, found, loaded); });
        std::printf("  %-6s %6.1f MB  detect() %6.1f ms (%s)  load detecting %6.1f ms (%s, "
                    "%.1f MB in the store), told %6.1f ms\n",
                    name, bytes->size() / double(1 << 20), detect,
                    qPrintable(textencoding::name(found)), load,
                    qPrintable(textencoding::name(loaded)), storeBytes / double(1 << 20), told);
    }
    // Writing the text back, as a save does block by block (here in pieces of 800 characters),
    // into a buffer that is already there: the encoding alone.
    const QString text = gbk::decode(gbkText);
    for (const TextEncoding encoding : {TextEncoding::Gbk, TextEncoding::Utf8}) {
        QByteArray out;
        out.reserve(text.size() * 3);
        std::memset(out.data(), 0, size_t(out.capacity()));
        const double encode = medianMs(runs, [&] {
            out.resize(0);
            for (qsizetype at = 0; at < text.size(); at += 800)
                textencoding::appendEncoded(QStringView(text).sliced(at).first(
                                                std::min<qsizetype>(800, text.size() - at)),
                                            encoding, LineEnding::CrLf, out);
        });
        std::printf("  encode as %-6s %7.1f ms (%.1f MB)\n", qPrintable(textencoding::name(encoding)),
                    encode, out.size() / double(1 << 20));
    }
    return 0;
}
