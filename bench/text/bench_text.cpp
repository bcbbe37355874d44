// Figures for reading text in memory, without the editor, for the same text in GBK and in
// UTF-8: textencoding::detect over the whole file, and decoding it the way an open does
// (FileDecoder over the reader's pieces), detecting the encoding and told it.
//
//   bench_text [--megabytes 100] [--runs 5]
//
// The input is the mixed Chinese and ASCII text of bench_bigfiles (lines of about 80 bytes).

#include "text/file_decoder.h"
#include "text/gbk_codec.h"
#include "text/text_encoding.h"
#include "text/text_file.h"
#include "text/text_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

QByteArray generate(qint64 bytes) {
    const QStringList words{
        QStringLiteral("中文"), QStringLiteral("记事本"), QStringLiteral("文件"),
        QStringLiteral("打开"), QStringLiteral("保存"),   QStringLiteral("查找"),
        QStringLiteral("替换"), QStringLiteral("编辑"),   QStringLiteral("我们"),
        QStringLiteral("今天"), QStringLiteral("天气"),   QStringLiteral("程序"),
        QStringLiteral("文本"), QStringLiteral("行数"),   QStringLiteral("状态栏"),
        "hello", "world", "log", "INFO", "2024-01-01", "value=42",
        "the",   "quick", "fox", "GBK",  "notepad"};
    std::vector<QByteArray> encoded;
    for (const QString& word : words)
        encoded.push_back(gbk::encode(word));
    QRandomGenerator random(936);
    QByteArray out;
    out.reserve(bytes + 128);
    qsizetype lineStart = 0;
    while (out.size() < bytes) {
        out += encoded[random.bounded(int(encoded.size()))];
        if (out.size() - lineStart >= 60 + random.bounded(40)) {
            out += "\r\n";
            lineStart = out.size();
        } else {
            out += ' ';
        }
    }
    return out;
}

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

// Decodes `bytes` as an open does, in the reader's pieces; returns the characters decoded.
qsizetype decodeAll(QByteArrayView bytes, TextEncoding& encoding,
                    std::optional<TextEncoding> told = std::nullopt) {
    FileDecoder decoder(BlockLayout{bytes.size() / (1 << 17), 8192}, bytes.size(), told);
    DecodedDocument piece;
    qsizetype characters = 0;
    for (qsizetype done = 0; done < bytes.size();) {
        const qsizetype size = std::min(textfile::pieceBytes, bytes.size() - done);
        if (decoder.decode(bytes.sliced(done, size), piece) != FileDecoder::Result::Go)
            return -1;
        done += size;
        characters += piece.text.size();
        piece.text.resize(0);
        piece.endings.clear();
        piece.blocks.clear();
    }
    if (decoder.finish(piece) != FileDecoder::Result::Go)
        return -1;
    encoding = decoder.encoding();
    return characters + piece.text.size();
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
    const QByteArray gbkText = generate(megabytes << 20);
    const QByteArray utf8Text = gbk::decode(gbkText).toUtf8();
    std::printf("bench_text: %lld MB of mixed text, %d runs, medians\n", megabytes, runs);
    for (const auto& [name, bytes] : {std::pair{"GBK", &gbkText}, std::pair{"UTF-8", &utf8Text}}) {
        TextEncoding found = TextEncoding::Gbk;
        const double detect = medianMs(runs, [&] { found = textencoding::detect(*bytes); });
        TextEncoding decoded = TextEncoding::Gbk;
        qsizetype characters = 0;
        const double decode = medianMs(runs, [&] { characters = decodeAll(*bytes, decoded); });
        const double told = medianMs(runs, [&] { decodeAll(*bytes, decoded, found); });
        std::printf("  %-6s %6.1f MB  detect() %6.1f ms (%s)  decode detecting %6.1f ms (%s, "
                    "%lld characters), told %6.1f ms\n",
                    name, bytes->size() / double(1 << 20), detect,
                    qPrintable(textencoding::name(found)), decode,
                    qPrintable(textencoding::name(decoded)), static_cast<long long>(characters),
                    told);
    }
    // Writing the text back, as a save does block by block (here in pieces of 800 characters).
    const QString text = gbk::decode(gbkText);
    for (const TextEncoding encoding : {TextEncoding::Gbk, TextEncoding::Utf8}) {
        QByteArray out;
        const double encode = medianMs(runs, [&] {
            out = QByteArray();
            out.reserve(text.size() * 3);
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
