// The piece store under a document: its bytes, lines and history must always equal those of
// one plain byte array edited the same way, also across the edges of its pieces.
#include "text/byte_store.h"
#include "text/parallel_work.h"
#include "text/piece_memory.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTest>

#include <vector>

namespace {

// Line starts of a plain text, by the store's rules: LF, CR LF and CR each end a line.
std::vector<qint64> lineStartsOf(const QByteArray& text) {
    std::vector<qint64> starts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            starts.push_back(i + 1);
    }
    return starts;
}

qint64 lineOfIn(const std::vector<qint64>& starts, qint64 offset) {
    return qint64(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
}

// Bytes that make edges interesting: line breaks of every kind, a Chinese character, letters.
QByteArray randomBytes(QRandomGenerator& random, qsizetype length) {
    static const QByteArray parts[] = {"a", "Bc", "\r", "\n", "\r\n", "\xd6\xd0", "xyz"};
    QByteArray out;
    while (out.size() < length)
        out += parts[random.bounded(int(std::size(parts)))];
    return out;
}

void compareWith(const ByteStore& store, const QByteArray& model, QRandomGenerator& random) {
    QCOMPARE(store.size(), model.size());
    QVERIFY(store.toByteArray() == model);
    const std::vector<qint64> starts = lineStartsOf(model);
    // Every piece holds bytes and counts the breaks whose last byte it holds.
    qint64 pieceStart = 0;
    for (qsizetype piece = 0; piece < store.pieceCount(); ++piece) {
        const qint64 end = pieceStart + store.piece(piece).size();
        QVERIFY(end > pieceStart);
        const auto first = std::upper_bound(starts.begin(), starts.end(), pieceStart);
        const auto last = std::upper_bound(starts.begin(), starts.end(), end);
        QCOMPARE(store.pieceBreaks(piece), qint64(last - first));
        pieceStart = end;
    }
    QCOMPARE(store.lineCount(), qint64(starts.size()));
    for (int i = 0; i < 20; ++i) {
        const qint64 line = random.bounded(qint64(starts.size()) + 1);
        QCOMPARE(store.lineStart(line),
                 line < qint64(starts.size()) ? starts[size_t(line)] : model.size());
        const qint64 offset = random.bounded(model.size() + 1);
        QCOMPARE(store.lineAt(offset),
                 offset >= model.size() ? qint64(starts.size()) - 1 : lineOfIn(starts, offset));
    }
    const qint64 from = random.bounded(model.size() + 1);
    const qint64 to = from + random.bounded(model.size() - from + 1);
    QVERIFY(store.bytes(from, to) == model.mid(from, to - from));
}

} // namespace

class TestByteStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linesAcrossPieceEdges_data();
    void linesAcrossPieceEdges();
    void randomEditsUndoAndRedoMatchAPlainText();
    void replacingOccurrencesKeepsOnlyWhereTheyStood_data();
    void replacingOccurrencesKeepsOnlyWhereTheyStood();
    void occurrencesStandAnywhereInTextsPastFourGibibytes_data();
    void occurrencesStandAnywhereInTextsPastFourGibibytes();
    void typingMergesIntoOneStepUntilBroken();
    void modifiedFollowsUndoBackToTheSavedBytes();
    void lineRunsCoverTheTextAndEndAtLineBreaks();
    void stretchesOfLinesCoverTheTextOnAnyThread_data();
    void stretchesOfLinesCoverTheTextOnAnyThread();
    void rewritesInParallelAreTheLinesThatChanged_data();
    void rewritesInParallelAreTheLinesThatChanged();
};

// A CR at the end of one piece and an LF at the start of the next make one break.
void TestByteStore::linesAcrossPieceEdges_data() {
    QTest::addColumn<QByteArray>("text");
    const QByteArray filler(64 * 1024 - 1, 'x');
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("CR LF split by a piece edge") << filler + "\r\n" + filler;
    QTest::newRow("CR at the end of a piece") << filler + "\r" + "y";
    QTest::newRow("CR at the end of the text") << filler + "\r";
    QTest::newRow("LF at the start of a piece") << filler + "x\nz";
    QTest::newRow("mixed endings") << QByteArray("a\r\nb\nc\rd\r\r\n\n");
}

void TestByteStore::linesAcrossPieceEdges() {
    QFETCH(QByteArray, text);
    QRandomGenerator random(7);
    // Filled at once, and filled in pieces of every size.
    for (qsizetype step : {text.size() + 1, qsizetype(1), qsizetype(1000), qsizetype(65535)}) {
        ByteStore store;
        for (qsizetype i = 0; i < text.size(); i += step)
            store.append(QByteArrayView(text).sliced(i, std::min(step, text.size() - i)));
        compareWith(store, text, random);
        const std::vector<qint64> starts = lineStartsOf(text);
        for (size_t line = 0; line < starts.size(); ++line) {
            QCOMPARE(store.lineStart(qint64(line)), starts[line]);
            QCOMPARE(store.lineAt(starts[line]), qint64(line));
        }
    }
    // Line breaks made and unmade right at the first piece edge.
    for (qint64 at = 64 * 1024 - 2; at <= 64 * 1024 + 1; ++at) {
        for (const QByteArray& bytes : {QByteArray("\n"), QByteArray("\r"), QByteArray()}) {
            if (at > text.size())
                continue;
            ByteStore store;
            store.append(text);
            QByteArray model = text;
            const qint64 to = std::min<qint64>(at + 1, text.size());
            model.replace(at, to - at, bytes);
            store.replace(at, to, bytes);
            compareWith(store, model, random);
        }
    }
}

void TestByteStore::randomEditsUndoAndRedoMatchAPlainText() {
    QRandomGenerator random(20261214);
    ByteStore store;
    QByteArray model = randomBytes(random, 300 * 1024);
    store.append(model);
    std::vector<QByteArray> history{model}; // the text after each step
    size_t done = 0;
    for (int round = 0; round < 400; ++round) {
        const int action = random.bounded(10);
        if (action == 0 && done > 0) {
            store.undo();
            model = history[--done];
        } else if (action == 1 && done + 1 < history.size()) {
            store.redo();
            model = history[++done];
        } else if (action == 2) {
            // Stretches here and there rewritten at once, as one step: some shorter, some
            // longer, some only inserted or only removed.
            std::vector<ByteStore::Rewrite> rewrites;
            QByteArray rewritten;
            qint64 copied = 0;
            for (qint64 at = random.bounded(3000); at <= model.size();
                 at += 1 + random.bounded(150 * 1024)) {
                const qint64 to = std::min<qint64>(model.size(), at + random.bounded(100 * 1024));
                const auto bytes =
                    std::make_shared<QByteArray>(randomBytes(random, random.bounded(90 * 1024)));
                rewrites.push_back({at, to, ByteStore::Stretch(bytes->constData(), bytes->size(),
                                                               bytes)});
                rewritten += model.mid(copied, at - copied) + *bytes;
                copied = at = to;
            }
            rewritten += model.mid(copied);
            if (rewrites.empty() || rewritten == model)
                continue;
            store.rewrite(std::move(rewrites));
            model = rewritten;
            history.resize(done + 1);
            history.push_back(model);
            ++done;
        } else {
            // Small edits mostly; now and then one that spans several pieces.
            const qint64 span = random.bounded(8) == 0 ? 200 * 1024 : 40;
            const qint64 from = random.bounded(model.size() + 1);
            const qint64 to = std::min<qint64>(model.size(), from + random.bounded(span));
            const QByteArray bytes = randomBytes(random, random.bounded(qint64(span)));
            const QByteArray before = model;
            model.replace(from, to - from, bytes);
            const ByteStore::Change change = store.replace(from, to, bytes);
            if (model == before)
                continue;
            QCOMPARE(change.from, from);
            QCOMPARE(change.newEnd, from + bytes.size());
            history.resize(done + 1);
            history.push_back(model);
            ++done;
        }
        compareWith(store, model, random);
    }
    // Back to the start, step by step, and forward again.
    while (store.canUndo())
        store.undo();
    QVERIFY(!store.canUndo());
    while (store.canRedo())
        store.redo();
    QVERIFY(store.toByteArray() == model);
}

void TestByteStore::replacingOccurrencesKeepsOnlyWhereTheyStood_data() {
    QTest::addColumn<qsizetype>("pieceBytes");
    QTest::addColumn<qint64>("stretchBytes"); // the new text goes in batches of four stretches
    QTest::addColumn<int>("threads");
    QTest::newRow("usual pieces") << qsizetype(0) << qint64(0) << 0;
    // Occurrences cut by piece edges everywhere, stretches of a few pieces on three threads.
    QTest::newRow("pieces of 5 bytes") << qsizetype(5) << qint64(0) << 3;
    QTest::newRow("pieces of 5 bytes, in batches of 256 bytes")
        << qsizetype(5) << qint64(64) << 3;
    QTest::newRow("pieces of 1000 bytes, one thread, batches of 16 KB")
        << qsizetype(1000) << qint64(4096) << 1;
}

// Replaces every "ab" (whatever its case) with a longer, a shorter and an equal word, and with
// line breaks that join those around them; undo and redo give back the exact bytes, each
// occurrence's own case included.
void TestByteStore::replacingOccurrencesKeepsOnlyWhereTheyStood() {
    QFETCH(qsizetype, pieceBytes);
    QFETCH(qint64, stretchBytes);
    QFETCH(int, threads);
    ByteStore::setPieceBytes(pieceBytes);
    ByteStore::setParallelStretchBytes(stretchBytes);
    parallelwork::setThreads(threads);
    const auto restore = qScopeGuard([] {
        ByteStore::setPieceBytes(0);
        ByteStore::setParallelStretchBytes(0);
        parallelwork::setThreads(0);
    });
    QRandomGenerator random(3);
    QByteArray text;
    std::vector<qint64> offsets;
    while (text.size() < (pieceBytes > 0 && pieceBytes < 100 ? 20 : 500) * 1024) {
        text += randomBytes(random, random.bounded(1, 30));
        offsets.push_back(text.size());
        text += random.bounded(2) ? "ab" : "AB";
    }
    for (const QByteArray& replacement : {QByteArray("\xd6\xd0\xce\xc4!"), QByteArray(""),
                                          QByteArray("XY"), QByteArray("\n"), QByteArray("\r")}) {
        ByteStore store;
        store.append(text);
        QByteArray expected;
        qint64 copied = 0;
        for (qint64 offset : offsets) {
            expected += text.mid(copied, offset - copied) + replacement;
            copied = offset + 2;
        }
        expected += text.mid(copied);
        // Each occurrence's own bytes are read back: their case differs.
        OccurrenceList occurrences("ab", false);
        for (qint64 offset : offsets)
            occurrences.add(offset);
        const ByteStore::Change change = store.replaceAt(std::move(occurrences), replacement);
        QCOMPARE(change.from, offsets.front());
        QCOMPARE(change.oldEnd, offsets.back() + 2);
        QCOMPARE(change.newEnd, expected.size() - (text.size() - change.oldEnd));
        compareWith(store, expected, random);
        // What is kept for undo: a few bytes an occurrence, far less than the text.
        QVERIFY2(store.historyBytes() < qint64(offsets.size()) * 7,
                 qPrintable(QString::number(store.historyBytes())));
        store.undo();
        compareWith(store, text, random);
        store.redo();
        compareWith(store, expected, random);
        store.undo();
        QVERIFY(!store.isModified());
    }
}

void TestByteStore::occurrencesStandAnywhereInTextsPastFourGibibytes_data() {
    QTest::addColumn<std::vector<qint64>>("offsets");
    constexpr qint64 gibibyte = qint64(1) << 30;
    QTest::newRow("first past 4 GiB") << std::vector<qint64>{5 * gibibyte, 5 * gibibyte + 10};
    QTest::newRow("gap of 4 GiB") << std::vector<qint64>{0, 4 * gibibyte + 2};
    QTest::newRow("gaps of 4 GiB less two and less one")
        << std::vector<qint64>{0, 4 * gibibyte, 8 * gibibyte + 1};
    QTest::newRow("far, near, far") << std::vector<qint64>{
        7, 4 * gibibyte + 100, 4 * gibibyte + 103, 9 * gibibyte, 17 * gibibyte + 1};
}

// The list keeps four bytes an occurrence; a text of many gibibytes (as memory allows) can
// hold occurrences farther apart than four bytes count.
void TestByteStore::occurrencesStandAnywhereInTextsPastFourGibibytes() {
    QFETCH(std::vector<qint64>, offsets);
    OccurrenceList occurrences("ab", true);
    for (qint64 offset : offsets)
        occurrences.add(offset);
    QCOMPARE(occurrences.count(), qsizetype(offsets.size()));
    QCOMPARE(occurrences.offsets(), offsets);
    // Every occurrence grows by one byte: the text behind the k-th moves by k.
    for (size_t k = 0; k < offsets.size(); ++k) {
        QCOMPARE(occurrences.offsetAfterReplacing(offsets[k], 3), offsets[k] + qint64(k));
        QCOMPARE(occurrences.offsetAfterReplacing(offsets[k] + 2, 3), offsets[k] + qint64(k) + 3);
    }
}

void TestByteStore::typingMergesIntoOneStepUntilBroken() {
    ByteStore store;
    store.append("hello\n");
    for (const char* c : {"a", "b", "c"})
        store.replace(store.size(), store.size(), c, ByteStore::Merge::Typing);
    store.breakTyping();
    store.replace(store.size(), store.size(), "d", ByteStore::Merge::Typing);
    store.replace(0, 1, "H", ByteStore::Merge::Typing); // not where the typing ended
    store.beginStep();
    store.replace(0, 0, "1");
    store.beginStep();
    store.replace(1, 1, "2");
    store.endStep();
    store.replace(2, 2, "3");
    store.endStep();
    const char* expected[] = {"123Hello\nabcd", "Hello\nabcd", "hello\nabcd", "hello\nabc",
                              "hello\n"};
    for (const char* text : expected) {
        QCOMPARE(store.toByteArray(), QByteArray(text));
        store.undo();
    }
    QVERIFY(!store.canUndo());
    // Undo after a change of mind: the new edit drops what could be redone.
    store.redo();
    store.replace(0, 0, "x");
    QVERIFY(!store.canRedo());
    QCOMPARE(store.toByteArray(), QByteArray("xhello\nabc"));
}

void TestByteStore::modifiedFollowsUndoBackToTheSavedBytes() {
    ByteStore store;
    store.append("text");
    QVERIFY(!store.isModified());
    store.replace(4, 4, "1", ByteStore::Merge::Typing);
    store.setUnmodified(); // saved here
    // Typing on after a save is a step of its own, so that undo comes back to the saved bytes.
    store.replace(5, 5, "2", ByteStore::Merge::Typing);
    QVERIFY(store.isModified());
    store.undo();
    QVERIFY(!store.isModified());
    QCOMPARE(store.toByteArray(), QByteArray("text1"));
    store.undo();
    QVERIFY(store.isModified());
    // A new edit behind the saved state: the saved bytes cannot come back by undo or redo.
    store.replace(0, 0, "x");
    store.undo();
    QVERIFY(store.isModified());
    store.setModified();
    store.redo();
    store.undo();
    QVERIFY(store.isModified());
    // An edit that changes nothing records nothing.
    store.setUnmodified();
    store.replace(0, 2, "te");
    QVERIFY(!store.isModified());
}

void TestByteStore::lineRunsCoverTheTextAndEndAtLineBreaks() {
    QRandomGenerator random(11);
    const QByteArray longLine(3 * 1024 * 1024, 'q');
    const QByteArray text = randomBytes(random, 2 * 1024 * 1024) + longLine + "\r\r\n" +
                            randomBytes(random, 1000) + "\r";
    ByteStore store;
    store.append(text);
    QByteArray joined;
    int runs = 0;
    store.forEachLineRun([&](QByteArrayView run, qint64 at) {
        ++runs;
        if (at != joined.size())
            return false;
        joined += run;
        // Every run but the last ends behind a break that the next byte does not continue.
        if (joined.size() < text.size()) {
            const char last = run.back();
            if (!(last == '\n' || (last == '\r' && text[joined.size()] != '\n')))
                return false;
        }
        return true;
    });
    QVERIFY(joined == text);
    QVERIFY(runs > 3);
}

// Stretches of whole lines, their runs read on several threads, transformed in parallel, and
// stretches appended after being counted on their own, all agree with one plain text, with
// pieces of a few bytes so that every kind of line break meets every kind of edge.
void TestByteStore::stretchesOfLinesCoverTheTextOnAnyThread_data() {
    QTest::addColumn<qsizetype>("pieceBytes");
    QTest::newRow("pieces of 1 byte") << qsizetype(1);
    QTest::newRow("pieces of 3 bytes") << qsizetype(3);
    QTest::newRow("pieces of 7 bytes") << qsizetype(7);
}

void TestByteStore::stretchesOfLinesCoverTheTextOnAnyThread() {
    QFETCH(qsizetype, pieceBytes);
    ByteStore::setPieceBytes(pieceBytes);
    PieceArena::setBlockBytes(16);
    parallelwork::setThreads(3);
    const auto restore = qScopeGuard([] {
        ByteStore::setPieceBytes(0);
        PieceArena::setBlockBytes(0);
        parallelwork::setThreads(0);
    });
    QRandomGenerator random{quint32(pieceBytes)};
    for (int round = 0; round < 20; ++round) {
        const QByteArray text = randomBytes(random, random.bounded(300));
        const std::vector<qint64> starts = lineStartsOf(text);
        // Appended as stretches cut anywhere, each counted on its own.
        ByteStore store;
        auto keeper = std::make_shared<QByteArray>(text);
        for (qsizetype at = 0; at < text.size();) {
            const qsizetype size = std::min<qsizetype>(1 + random.bounded(9), text.size() - at);
            store.append(ByteStore::Stretch(keeper->constData() + at, size, keeper));
            at += size;
        }
        compareWith(store, text, random);
        for (size_t line = 0; line < starts.size(); ++line)
            QCOMPARE(store.lineStart(qint64(line)), starts[line]);

        for (const qint64 bytes : {1, 5, 40}) {
            const std::vector<qint64> cuts = store.lineStretches(bytes);
            QCOMPARE(cuts.front(), 0);
            QCOMPARE(cuts.back(), text.size());
            for (size_t i = 1; i + 1 < cuts.size(); ++i) {
                QVERIFY(cuts[i] > cuts[i - 1]);
                QVERIFY(std::binary_search(starts.begin(), starts.end(), cuts[i]));
            }
            // The stretches' runs, read in any order, are the text, each ending on a line start
            // or at the end of its stretch.
            std::vector<QByteArray> stretches(cuts.size() - 1);
            parallelwork::forEach(qsizetype(stretches.size()), [&](qsizetype i) {
                ByteStore::LineRuns runs(store, cuts[size_t(i)], cuts[size_t(i) + 1]);
                for (QByteArrayView run = runs.next(); !run.isEmpty(); run = runs.next()) {
                    const qint64 end = runs.offset() + run.size();
                    if (runs.offset() != cuts[size_t(i)] + stretches[size_t(i)].size() ||
                        (end != cuts[size_t(i) + 1] &&
                         !std::binary_search(starts.begin(), starts.end(), end)))
                        stretches[size_t(i)] += "<wrong run>";
                    stretches[size_t(i)] += run;
                }
            });
            QByteArray joined;
            for (const QByteArray& stretch : stretches)
                joined += stretch;
            QVERIFY(joined == text);
        }

        // Transformed in parallel as one transform does it, or not at all when it gives up.
        ByteStore serial;
        serial.append(text);
        auto doubleBreaks = [](QByteArrayView run, QByteArray& out) {
            for (const char c : run)
                out += c == '\n' ? QByteArrayView("\n\r") : QByteArrayView(&c, 1);
        };
        serial.transform(doubleBreaks);
        QVERIFY(store.transformInParallel([&](QByteArrayView run, QByteArray& out) {
            doubleBreaks(run, out);
            return true;
        }));
        compareWith(store, serial.toByteArray(), random);
        QVERIFY(!store.canUndo());
        if (!text.isEmpty()) {
            QVERIFY(!store.transformInParallel([](QByteArrayView, QByteArray&) { return false; }));
            QCOMPARE(store.size(), 0);
        }
    }
}

void TestByteStore::rewritesInParallelAreTheLinesThatChanged_data() {
    QTest::addColumn<qsizetype>("pieceBytes");
    QTest::addColumn<qint64>("stretchBytes");
    QTest::newRow("pieces of 3 bytes, stretches of 10") << qsizetype(3) << qint64(10);
    QTest::newRow("pieces of 7 bytes, stretches of 1") << qsizetype(7) << qint64(1);
    QTest::newRow("pieces of 64 bytes, stretches of 200") << qsizetype(64) << qint64(200);
}

// A transform that changes some lines and leaves others, over stretches on several threads:
// the rewrites hold only lines that changed and, put in place, give the transformed text as
// one step that undo takes back.
void TestByteStore::rewritesInParallelAreTheLinesThatChanged() {
    QFETCH(qsizetype, pieceBytes);
    QFETCH(qint64, stretchBytes);
    ByteStore::setPieceBytes(pieceBytes);
    ByteStore::setParallelStretchBytes(stretchBytes);
    PieceArena::setBlockBytes(16);
    parallelwork::setThreads(3);
    const auto restore = qScopeGuard([] {
        ByteStore::setPieceBytes(0);
        ByteStore::setParallelStretchBytes(0);
        PieceArena::setBlockBytes(0);
        parallelwork::setThreads(0);
    });
    // "xyz" grows, "Bc" shrinks and a Chinese character changes in place.
    auto transform = [](QByteArrayView run, QByteArray& out) {
        for (qsizetype i = 0; i < run.size();) {
            if (run.sliced(i).startsWith("xyz")) {
                out += "XYZ!";
                i += 3;
            } else if (run.sliced(i).startsWith("Bc")) {
                out += "b";
                i += 2;
            } else if (run.sliced(i).startsWith("\xd6\xd0")) {
                out += "\xce\xc4";
                i += 2;
            } else {
                out += run[i++];
            }
        }
        return true;
    };
    QRandomGenerator random{quint32(pieceBytes)};
    for (int round = 0; round < 30; ++round) {
        // Lines that the transform leaves alone, with now and then one that it changes.
        static const QByteArray unchanged[] = {"a", "\r", "\n", "\r\n", "aa"};
        static const QByteArray changing[] = {"xyz", "Bc", "\xd6\xd0"};
        QByteArray text;
        while (text.size() < 400) {
            text += unchanged[random.bounded(int(std::size(unchanged)))];
            if (random.bounded(6) == 0)
                text += changing[random.bounded(int(std::size(changing)))];
        }
        ByteStore store;
        store.append(text);
        QByteArray expected;
        transform(text, expected);
        std::optional<std::vector<ByteStore::Rewrite>> rewrites =
            store.rewritesInParallel(transform);
        QVERIFY(rewrites.has_value());
        QVERIFY(store.toByteArray() == text);
        // Whole lines, from a line that changes to a line that changes.
        std::vector<qint64> starts = lineStartsOf(text);
        starts.push_back(text.size());
        const auto changes = [&](qint64 from, qint64 to) {
            QByteArray after;
            transform(text.mid(from, to - from), after);
            return after != text.mid(from, to - from);
        };
        for (const ByteStore::Rewrite& rewrite : *rewrites) {
            const auto first = std::find(starts.begin(), starts.end(), rewrite.from);
            const auto end = std::find(starts.begin(), starts.end(), rewrite.to);
            QVERIFY(first < end && end != starts.end());
            QVERIFY(changes(*first, first[1]));
            QVERIFY(changes(end[-1], *end));
        }
        store.rewrite(std::move(*rewrites));
        compareWith(store, expected, random);
        QCOMPARE(store.undoSteps(), 1);
        store.undo();
        compareWith(store, text, random);
        store.redo();
        compareWith(store, expected, random);

        // Nothing to change: no rewrites. Giving up: none either.
        ByteStore same;
        same.append(text);
        const auto none = same.rewritesInParallel([](QByteArrayView run, QByteArray& out) {
            out += run;
            return true;
        });
        QVERIFY(none && none->empty());
        QVERIFY(!same.rewritesInParallel([](QByteArrayView, QByteArray&) { return false; }));
        QVERIFY(same.toByteArray() == text);
    }
}

QTEST_GUILESS_MAIN(TestByteStore)
#include "test_byte_store.moc"
