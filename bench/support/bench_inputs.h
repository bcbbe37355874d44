#pragma once

// Inputs and work that more than one benchmark needs.

#include "text/byte_store.h"
#include "text/gbk_codec.h"
#include "text/store_file.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <vector>

namespace bench {

// Points the program's settings, data and journals of unsaved edits into `home`, so that a
// benchmark never reads or writes the user's own.
inline void keepOutOfTheUsersFolders(const QTemporaryDir& home) {
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const QString folder = QString::fromLatin1(variable).section(u'_', 1, 1).toLower();
        qputenv(variable, home.filePath(folder).toLocal8Bit());
    }
}

inline const QString mixedEnglishLine =
    QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789.");

// Lines of Chinese, English and both, and empty ones, with CR LF, up to `bytes` bytes of GBK.
inline QByteArray mixedDocument(qint64 bytes) {
    const QStringList lines{
        QStringLiteral("栖简记事本：一个处理 GBK 文本的编辑器，version 3.0。"),
        mixedEnglishLine,
        QStringLiteral("简体中文与繁體中文混排，ASCII mixed in; 状态栏每秒刷新二十次。"),
        QString(),
    };
    std::vector<QByteArray> encoded;
    for (const QString& line : lines)
        encoded.push_back(gbk::encode(line) + "\r\n");
    QByteArray document;
    document.reserve(bytes + 256);
    for (size_t i = 0; document.size() < bytes; ++i)
        document.append(encoded[i % encoded.size()]);
    document.truncate(bytes);
    return document;
}

// A field of /proc/self/status in megabytes. The peak is VmHWM rather than getrusage's
// ru_maxrss, which Linux keeps across fork and exec: in a child it would include the
// benchmark's own peak from generating the inputs.
inline double statusMegabytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// Resets the peak (VmHWM) to what the process holds now.
inline void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

inline const QString marker = QStringLiteral("【末尾标记】");

// Text in GBK: words of Chinese and ASCII mixed, lines of about lineBytes bytes ending in CR LF
// (lineBytes 0: no line breaks at all), then the marker, which occurs nowhere else.
inline QByteArray generateGbk(qint64 bytes, int lineBytes) {
    const QStringList chinese{
        QStringLiteral("中文"), QStringLiteral("记事本"), QStringLiteral("文件"),
        QStringLiteral("打开"), QStringLiteral("保存"),   QStringLiteral("查找"),
        QStringLiteral("替换"), QStringLiteral("编辑"),   QStringLiteral("我们"),
        QStringLiteral("今天"), QStringLiteral("天气"),   QStringLiteral("程序"),
        QStringLiteral("文本"), QStringLiteral("行数"),   QStringLiteral("状态栏"),
    };
    const QStringList ascii{"hello", "world", "log", "INFO", "2024-01-01", "value=42",
                            "the",   "quick", "fox", "GBK",  "notepad"};
    std::vector<QByteArray> words;
    for (const QString& word : chinese)
        words.push_back(gbk::encode(word));
    for (const QString& word : ascii)
        words.push_back(word.toLatin1());
    QRandomGenerator random(936);
    const QByteArray end = gbk::encode(marker) + (lineBytes > 0 ? "\r\n" : "");
    QByteArray out;
    out.reserve(bytes + 128);
    qsizetype lineStart = 0;
    while (out.size() < bytes - end.size()) {
        out += words[random.bounded(int(words.size()))];
        if (lineBytes > 0 && out.size() - lineStart >= lineBytes - 20 + random.bounded(40)) {
            out += "\r\n";
            lineStart = out.size();
        } else {
            out += ' ';
        }
    }
    out.truncate(bytes - end.size());
    // No line may end inside a character or between CR and LF.
    while (!out.isEmpty() && (uchar(out.back()) >= 0x80 || out.back() == '\r'))
        out.chop(1);
    return out + end;
}

// Reads a file into a piece store as an open does (storefile::load): detecting the encoding, or
// told it. The bytes the store holds (GBK), and the encoding it ended with; -1 when the
// encoding told does not fit or the file cannot be read.
inline qint64 loadLikeAnOpen(const QString& path, std::optional<TextEncoding> told,
                             TextEncoding& encoding) {
    ByteStore store;
    const storefile::LoadResult result = storefile::load(path, store, told);
    if (result.outcome != storefile::Outcome::Loaded)
        return -1;
    encoding = result.encoding;
    return store.size();
}

} // namespace bench
