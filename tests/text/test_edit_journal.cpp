#include "text/byte_store.h"
#include "text/edit_journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "test_fixtures.h"

using editjournal::Contents;
using editjournal::Edit;
using editjournal::Header;

Q_DECLARE_METATYPE(std::vector<Edit>)

namespace {

Header fileHeader() {
    return {QStringLiteral("/home/用户/笔记.txt"), QStringLiteral("GBK"), 11, 1234567890123,
            QByteArray(32, '\x5a')};
}

// Typing, a deletion, a paste over a selection, an undo of it and a replacement of many
// places at once: the kinds of edit a document reports.
std::vector<Edit> someEdits() {
    editjournal::SpliceWriter places;
    places.add(0, 1, "XY");
    places.add(1, 1, "XY");
    places.add(2, 0, "\xd6\xd0");
    return {{0, 0, QByteArray("ab")},    {2, 0, QByteArray("\xd6\xd0\xce\xc4")},
            {1, 3, QByteArray()},        {0, 2, QByteArray("pasted\r\n")},
            {0, 8, QByteArray("a\xce")}, Edit::ofSplices(places.take())};
}

// The journal of the edits, and where each record ends in it.
QByteArray journalOf(const Header& header, const std::vector<Edit>& edits,
                     std::vector<qsizetype>* recordEnds = nullptr) {
    QByteArray journal = editjournal::encodeHeader(header);
    if (recordEnds)
        recordEnds->push_back(journal.size());
    for (const Edit& edit : edits) {
        journal.append(editjournal::encodeEdit(edit));
        if (recordEnds)
            recordEnds->push_back(journal.size());
    }
    return journal;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t modeOf(const QString& path) {
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

} // namespace

class TestEditJournal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsBackWhatWasWritten_data();
    void readsBackWhatWasWritten();
    void cutShortGivesTheWholeRecords_data();
    void cutShortGivesTheWholeRecords();
    void damageStopsBeforeTheDamagedRecord_data();
    void damageStopsBeforeTheDamagedRecord();
    void unknownVersionIsLeftAlone();
    void applyStopsAtAnEditThatDoesNotFit();
    void manyPlacesAtOnceTakeAFewBytesEach();
    void composedEditsAgreeWithOneByOne_data();
    void composedEditsAgreeWithOneByOne();
    void appenderWritesLockedPrivateFiles();
    void adoptedJournalGoesOnAfterItsLastWholeRecord();
    void failedWriteKeepsTheJournalWhole();
    void heldRecordsAreWrittenAsCopiedOnes_data();
    void heldRecordsAreWrittenAsCopiedOnes();
    void createRefusesWhatIsNotAFolder_data();
    void createRefusesWhatIsNotAFolder();
    void onlyRegularFilesAreRead();
    void fileDigestTellsChanges();
};

void TestEditJournal::readsBackWhatWasWritten_data() {
    QTest::addColumn<Header>("header");
    QTest::addColumn<std::vector<Edit>>("edits");
    QTest::newRow("file") << fileHeader() << someEdits();
    QTest::newRow("untitled, no edit") << Header() << std::vector<Edit>();
    QTest::newRow("large insertion")
        << Header() << std::vector<Edit>{{0, 0, QByteArray(300000, '\xb0')}};
}

void TestEditJournal::readsBackWhatWasWritten() {
    QFETCH(Header, header);
    QFETCH(std::vector<Edit>, edits);
    const QByteArray journal = journalOf(header, edits);
    const Contents contents = editjournal::decode(journal);
    QCOMPARE(contents.status, Contents::Read);
    QCOMPARE(contents.header, header);
    QVERIFY(contents.edits == edits);
    QCOMPARE(contents.wholeLength, journal.size());
}

void TestEditJournal::cutShortGivesTheWholeRecords_data() {
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<int>("wholeRecords"); // -1: the header itself is cut
    std::vector<qsizetype> ends;
    const QByteArray journal = journalOf(fileHeader(), someEdits(), &ends);
    for (qsizetype cut = 0; cut <= journal.size(); ++cut) {
        int whole = -1;
        for (size_t i = 0; i < ends.size() && ends[i] <= cut; ++i)
            whole = int(i);
        QTest::addRow("cut at %d", int(cut)) << journal.left(cut) << whole;
    }
}

void TestEditJournal::cutShortGivesTheWholeRecords() {
    QFETCH(QByteArray, journal);
    QFETCH(int, wholeRecords);
    const Contents contents = editjournal::decode(journal);
    if (wholeRecords < 0) {
        QCOMPARE(contents.status, Contents::NotJournal);
        QVERIFY(contents.edits.empty());
        return;
    }
    QCOMPARE(contents.status, Contents::Read);
    const std::vector<Edit> all = someEdits();
    QVERIFY(contents.edits == std::vector<Edit>(all.begin(), all.begin() + wholeRecords));
}

void TestEditJournal::damageStopsBeforeTheDamagedRecord_data() {
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<int>("wholeRecords"); // -1: the header is damaged
    QTest::addColumn<int>("status");
    std::vector<qsizetype> ends;
    const QByteArray journal = journalOf(fileHeader(), someEdits(), &ends);
    for (qsizetype at = 0; at < journal.size(); ++at) {
        for (const char flip : {'\x01', '\xff'}) {
            QByteArray damaged = journal;
            damaged[at] = char(damaged[at] ^ flip);
            int whole = -1;
            for (size_t i = 0; i < ends.size() && ends[i] <= at; ++i)
                whole = int(i);
            const int status = at >= 8 && at < 12 ? Contents::UnknownVersion
                               : whole < 0        ? Contents::NotJournal
                                                  : Contents::Read;
            QTest::addRow("byte %d ^ %02x", int(at), quint8(flip)) << damaged << whole << status;
        }
    }
}

void TestEditJournal::damageStopsBeforeTheDamagedRecord() {
    QFETCH(QByteArray, journal);
    QFETCH(int, wholeRecords);
    QFETCH(int, status);
    const Contents contents = editjournal::decode(journal);
    QCOMPARE(int(contents.status), status);
    if (status != Contents::Read) {
        QVERIFY(contents.edits.empty());
        return;
    }
    QCOMPARE(contents.header, fileHeader());
    const std::vector<Edit> all = someEdits();
    QVERIFY(contents.edits == std::vector<Edit>(all.begin(), all.begin() + wholeRecords));
    // What the records before the damage give is text that was typed, and nothing else.
    QByteArray text("hello world");
    QVERIFY(editjournal::apply(contents.edits, text));
}

void TestEditJournal::unknownVersionIsLeftAlone() {
    QTemporaryDir dir;
    QByteArray journal = journalOf(Header(), someEdits());
    journal[8] = char(editjournal::formatVersion + 1);
    const QString path = dir.filePath(QStringLiteral("1-future.journal"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(journal);
    file.close();
    QCOMPARE(editjournal::decode(journal).status, Contents::UnknownVersion);
    QVERIFY(editjournal::unowned(dir.path()).empty());
    QCOMPARE(readFile(path), journal);
}

void TestEditJournal::applyStopsAtAnEditThatDoesNotFit() {
    QByteArray text("hello world");
    QVERIFY(editjournal::apply(someEdits(), text));
    QCOMPARE(text, QByteArray("XYXY\xd6\xd0\xc4hello world"));
    text = "abc";
    QVERIFY(!editjournal::apply({{1, 1, "X"}, {2, 2, "Y"}, {0, 0, "Z"}}, text));
    QCOMPARE(text, QByteArray("aXc"));
    text = "abc";
    QVERIFY(!editjournal::apply({{4, 0, "X"}}, text));
    QCOMPARE(text, QByteArray("abc"));
}

void TestEditJournal::appenderWritesLockedPrivateFiles() {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("state/qijian-notepad"));
    auto appender = std::make_unique<editjournal::Appender>();
    QVERIFY(appender->create(folder, fileHeader()));
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(modeOf(appender->path()), mode_t(0600));
    QVERIFY(QFileInfo(appender->path()).absolutePath() == QFileInfo(folder).absoluteFilePath());
    for (const Edit& edit : someEdits())
        appender->add(edit);
    // Nothing reaches the file before write().
    QCOMPARE(editjournal::decode(readFile(appender->path())).edits.size(), size_t(0));
    QVERIFY(appender->write());
    QVERIFY(appender->sync());
    // While the window lives, its journal is nobody else's to offer.
    QVERIFY(editjournal::unowned(folder).empty());
    const QString path = appender->path();
    appender->close();
    std::vector<editjournal::Found> found = editjournal::unowned(folder);
    QCOMPARE(found.size(), size_t(1));
    QCOMPARE(found[0].path, path);
    QVERIFY(found[0].contents.edits == someEdits());
    // Found and locked: a second look finds nothing more to offer.
    QVERIFY(editjournal::unowned(folder).empty());
    editjournal::release(found[0], true);
    QVERIFY(!QFile::exists(path));
}

void TestEditJournal::adoptedJournalGoesOnAfterItsLastWholeRecord() {
    QTemporaryDir dir;
    QString path;
    {
        editjournal::Appender appender;
        QVERIFY(appender.create(dir.path(), Header()));
        appender.add(someEdits()[0]);
        appender.add(someEdits()[1]);
        QVERIFY(appender.write());
        path = appender.path();
    }
    // A power cut tore the last record.
    QVERIFY(QFile::resize(path, QFileInfo(path).size() - 3));
    editjournal::Found found = editjournal::open(path);
    QVERIFY(found.descriptor >= 0);
    QCOMPARE(found.contents.edits.size(), size_t(1));
    editjournal::Appender appender;
    QVERIFY(appender.adopt(found.descriptor, path, found.contents.wholeLength));
    appender.add(someEdits()[2]);
    QVERIFY(appender.write());
    const Contents contents = editjournal::decode(readFile(path));
    QVERIFY(contents.edits == (std::vector<Edit>{someEdits()[0], someEdits()[2]}));
}

void TestEditJournal::failedWriteKeepsTheJournalWhole() {
    QTemporaryDir dir;
    editjournal::Appender appender;
    QVERIFY(appender.create(dir.path(), Header()));
    appender.add(someEdits()[0]);
    QVERIFY(appender.write());
    const qint64 whole = QFileInfo(appender.path()).size();
    appender.add({2, 0, QByteArray(200000, 'x')});
    {
        // The disk takes only part of the record.
        testing::FileSizeLimit limit(whole + 4096);
        QVERIFY(!appender.write());
    }
    QCOMPARE(QFileInfo(appender.path()).size(), whole);
    QVERIFY(appender.hasPending());
    // Once there is room again, the records come whole and in order.
    appender.add(someEdits()[1]);
    QVERIFY(appender.write());
    const Contents contents = editjournal::decode(readFile(appender.path()));
    QCOMPARE(contents.edits.size(), size_t(3));
    QCOMPARE(contents.edits[1].inserted.size(), 200000);
}

void TestEditJournal::heldRecordsAreWrittenAsCopiedOnes_data() {
    QTest::addColumn<bool>("onAThread");
    QTest::addColumn<bool>("diskFullAtFirst");
    QTest::newRow("written on the calling thread") << false << false;
    QTest::newRow("written on a thread of its own") << true << false;
    QTest::newRow("on a thread, the disk full at first") << true << true;
}

// Records whose bytes are held where they are (pieces of memory that keepers keep, as a store's
// text) make the very bytes on disk that copied records of the same edits make, on whatever
// thread they are written, and a write that fails there leaves the journal whole.
void TestEditJournal::heldRecordsAreWrittenAsCopiedOnes() {
    QFETCH(bool, onAThread);
    QFETCH(bool, diskFullAtFirst);
    // Two parts in memory that a shared block keeps, one array of its own; big enough that
    // the disk can refuse part of them.
    auto block = std::make_shared<QByteArray>(QByteArray(300000, 'p') + QByteArray(300000, 'q'));
    editjournal::HeldBytes inserted;
    inserted.append(QByteArrayView(*block).first(300000), block);
    inserted.append(QByteArray("\xd6\xd0\r\n"));
    inserted.append(QByteArrayView(*block).sliced(300000), block);
    const Edit splices = someEdits().back();
    const std::vector<Edit> edits{someEdits()[0], {2, 1, inserted.toByteArray()}, splices,
                                  someEdits()[1]};

    QTemporaryDir dir;
    editjournal::Appender appender;
    QVERIFY(appender.create(dir.path(), fileHeader()));
    const qint64 headerSize = QFileInfo(appender.path()).size();
    appender.add(edits[0]);
    appender.add(2, 1, std::move(inserted));
    appender.addSplices(editjournal::HeldBytes(splices.splices));
    QCOMPARE(appender.pendingCopies(), editjournal::encodeEdit(edits[0]).size());
    block.reset(); // the records keep what they hold
    if (onAThread) {
        std::optional<testing::FileSizeLimit> limit;
        if (diskFullAtFirst)
            limit.emplace(headerSize + 4096);
        std::atomic<bool> done = false;
        appender.startWrite([&done] { done = true; });
        QVERIFY(appender.isWriting());
        appender.add(edits[3]); // waits for the next write
        QTRY_VERIFY(done.load());
        QVERIFY(appender.writeEnded());
        QCOMPARE(appender.finishWrite(), !diskFullAtFirst);
        QCOMPARE(QFileInfo(appender.path()).size() == headerSize, diskFullAtFirst);
    } else {
        appender.add(edits[3]);
    }
    QVERIFY(appender.write());
    QVERIFY(!appender.hasPending());
    QCOMPARE(readFile(appender.path()), journalOf(fileHeader(), edits));
}

void TestEditJournal::createRefusesWhatIsNotAFolder_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file in its place") << QStringLiteral("file");
    QTest::newRow("a link to a folder elsewhere") << QStringLiteral("link");
    QTest::newRow("a read-only folder") << QStringLiteral("read-only");
}

void TestEditJournal::createRefusesWhatIsNotAFolder() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther));
    const QString folder = dir.filePath(QStringLiteral("qijian-notepad"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkdir(elsewhere));
    if (kind == QLatin1String("file")) {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, folder));
    } else {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner |
                                                  QFile::ReadOther | QFile::ExeOther));
    }
    testing::OrdinaryUser user;
    editjournal::Appender appender;
    QVERIFY(!appender.create(folder, fileHeader()));
    QVERIFY(!appender.isOpen());
    QVERIFY(QDir(elsewhere).isEmpty());
    if (kind == QLatin1String("read-only"))
        QVERIFY(QDir(folder).isEmpty());
}

void TestEditJournal::onlyRegularFilesAreRead() {
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside.journal"));
    QFile file(outside);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(journalOf(Header(), someEdits()));
    file.close();
    const QString folder = dir.filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkdir(folder));
    // A link to a journal outside the folder, and a FIFO no one writes to (reading one would
    // wait for ever).
    QVERIFY(QFile::link(outside, folder + QStringLiteral("/1-link.journal")));
    QCOMPARE(
        ::mkfifo(QFile::encodeName(folder + QStringLiteral("/2-fifo.journal")).constData(), 0600),
        0);
    QVERIFY(editjournal::unowned(folder).empty());
    QCOMPARE(editjournal::open(folder + QStringLiteral("/1-link.journal")).descriptor, -1);
    // And a folder that is a link is not gone through either.
    const QString linkedFolder = dir.filePath(QStringLiteral("linked"));
    QVERIFY(QFile::link(dir.path(), linkedFolder));
    QVERIFY(editjournal::unowned(linkedFolder).empty());
}

void TestEditJournal::fileDigestTellsChanges() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("hello world");
    file.close();
    const Header header = editjournal::headerFor(path, QStringLiteral("GBK"));
    QCOMPARE(header.size, 11);
    QVERIFY(editjournal::fileMatches(header));
    // Same size, other bytes, and the time put back: the digest still tells.
    QVERIFY(file.open(QIODevice::ReadWrite));
    file.write("J");
    file.close();
    QVERIFY(!editjournal::fileMatches(header));
    QVERIFY(QFile::remove(path));
    QVERIFY(!editjournal::fileMatches(header));
}

// A Replace All of many occurrences, and its undo, are one record of a few bytes an
// occurrence, and give the text back exactly.
void TestEditJournal::manyPlacesAtOnceTakeAFewBytesEach() {
    QByteArray text;
    for (int i = 0; i < 100000; ++i)
        text += QByteArray("line ") + QByteArray::number(i % 97) + (i % 5 ? "\n" : "\r\n");
    const qsizetype count = text.count('e');
    editjournal::SpliceWriter replaceAll;
    for (qsizetype at = text.indexOf('e'); at >= 0; at = text.indexOf('e', at + 1))
        replaceAll.add(at, 1, "\xc4\xdf");
    const QByteArray forth = editjournal::encodeEdit(Edit::ofSplices(replaceAll.take()));
    QVERIFY2(forth.size() < 4 * count, qPrintable(QString::number(forth.size())));
    QByteArray replaced = text;
    replaced.replace("e", "\xc4\xdf");

    // Its undo: each occurrence gives way to a byte of its own.
    editjournal::SpliceWriter undo;
    qsizetype occurrence = 0;
    for (qsizetype at = replaced.indexOf("\xc4\xdf"); at >= 0;
         at = replaced.indexOf("\xc4\xdf", at + 2), ++occurrence)
        undo.add(at, 2, occurrence % 2 ? "e" : "E");
    const QByteArray back = editjournal::encodeEdit(Edit::ofSplices(undo.take()));
    QVERIFY2(back.size() < 6 * count, qPrintable(QString::number(back.size())));

    const QByteArray journal = editjournal::encodeHeader(fileHeader()) + forth + back;
    const editjournal::Contents contents = editjournal::decode(journal);
    QCOMPARE(contents.status, editjournal::Contents::Read);
    QCOMPARE(contents.edits.size(), size_t(2));
    QByteArray applied = text;
    QVERIFY(editjournal::apply({contents.edits[0]}, applied));
    QVERIFY(applied == replaced);
    QVERIFY(editjournal::apply({contents.edits[1]}, applied));
    occurrence = 0;
    for (qsizetype at = text.indexOf('e'); at >= 0; at = text.indexOf('e', at + 1), ++occurrence)
        text[at] = occurrence % 2 ? 'e' : 'E';
    QVERIFY(applied == text);
    // Places that run past the end of the text do not apply.
    QByteArray shorter = text.first(10);
    QVERIFY(!editjournal::apply({contents.edits[0]}, shorter));
}

namespace {

// A change of many places as the test knows it: `length` bytes at `at` give way to `with`.
struct Place {
    qint64 at;
    qint64 length;
    QByteArray with;
};

// Edits as a document tells them, with the places of each change of many places beside it.
struct Recorded {
    std::vector<Edit> edits;
    std::map<size_t, std::vector<Place>> places;
};

// The reference: each edit put in on its own, each change of many places from its last place
// back; false at the first edit that does not fit.
bool applyOneByOne(const Recorded& recorded, QByteArray& text) {
    for (size_t i = 0; i < recorded.edits.size(); ++i) {
        const Edit& edit = recorded.edits[i];
        if (edit.splices.isEmpty()) {
            if (edit.offset > text.size() || edit.removed > text.size() - edit.offset)
                return false;
            text.replace(edit.offset, edit.removed, edit.inserted);
            continue;
        }
        const std::vector<Place>& places = recorded.places.at(i);
        if (!places.empty() && places.back().at + places.back().length > text.size())
            return false;
        for (auto place = places.rbegin(); place != places.rend(); ++place)
            text.replace(place->at, place->length, place->with);
    }
    return true;
}

// Typing at places of a text of `size` bytes: bursts of letters and two-byte characters,
// Backspace and Delete, pastes, selections typed over, and (every `manyEvery` edits, 0: never)
// a change of many places (the first edit too).
Recorded typing(quint32 seed, qint64 size, int count, int burst, int manyEvery) {
    QRandomGenerator random(seed);
    Recorded recorded;
    while (int(recorded.edits.size()) < count) {
        qint64 at = qint64(random.bounded(quint64(size + 1)));
        for (int i = 0; i < burst && int(recorded.edits.size()) < count; ++i) {
            const int kind = int(random.bounded(100));
            Edit edit;
            // Where the text is too short for a change of many places, more typing comes first.
            std::vector<Place> places;
            editjournal::SpliceWriter writer;
            if (manyEvery > 0 && int(recorded.edits.size()) % manyEvery == 0) {
                const qint64 step = 1 + qint64(random.bounded(quint64(size / 8 + 2)));
                for (qint64 place = qint64(random.bounded(quint64(step))); place + 3 <= size;
                     place += step + 3) {
                    places.push_back(
                        {place, 3, QByteArray(int(place % 3), char('A' + place % 26))});
                    writer.add(place, 3, places.back().with);
                }
            }
            if (!places.empty()) {
                for (const Place& place : places)
                    size += place.with.size() - place.length;
                recorded.places[recorded.edits.size()] = places;
                edit = Edit::ofSplices(writer.take());
                at = std::min(at, size);
            } else if (kind < 40) {
                edit = {at, 0, QByteArray(1, char('a' + random.bounded(26)))};
            } else if (kind < 55) {
                edit = {at, 0, "\xd6\xd0"};
            } else if (kind < 70) {
                if (at == 0)
                    continue;
                edit = {--at, 1, {}};
            } else if (kind < 80) {
                edit = {at, std::min<qint64>(qint64(random.bounded(6)), size - at), {}};
            } else if (kind < 90) {
                const qint64 selected = std::min<qint64>(qint64(random.bounded(40)), size - at);
                edit = {at, selected, QByteArray(int(random.bounded(5)), 'x')};
            } else {
                edit = {at, 0,
                        QByteArray(int(1 + random.bounded(300)), char('0' + kind % 10)) + "\r\n"};
            }
            if (edit.splices.isEmpty()) {
                size += edit.inserted.size() - edit.removed;
                at = edit.offset + edit.inserted.size();
            }
            recorded.edits.push_back(std::move(edit));
        }
    }
    return recorded;
}

QByteArray lines(int count) {
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += QByteArray("\xd6\xd0\xce\xc4 line ") + QByteArray::number(i) + "\r\n";
    return text;
}

} // namespace

void TestEditJournal::composedEditsAgreeWithOneByOne_data() {
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("burst");
    QTest::addColumn<int>("manyEvery");
    QTest::addColumn<QString>("pastTheEnd");
    QTest::newRow("typing spread over a text") << lines(40000) << 1u << 3000 << 20 << 0 << "";
    QTest::newRow("edits one at a place") << lines(40000) << 2u << 3000 << 1 << 0 << "";
    QTest::newRow("a long burst in one place") << lines(2000) << 3u << 3000 << 3000 << 0 << "";
    QTest::newRow("into an empty text") << QByteArray() << 4u << 2000 << 50 << 0 << "";
    QTest::newRow("a small text, much deleted")
        << QByteArray("abc\r\n") << 5u << 2000 << 7 << 0 << "";
    QTest::newRow("changes of many places between")
        << lines(20000) << 6u << 3000 << 20 << 500 << "";
    QTest::newRow("a change of many places first")
        << lines(2000) << 7u << 500 << 10 << 100000 << "";
    QTest::newRow("an edit past the end") << lines(20000) << 8u << 3000 << 20 << 0 << "edit";
    QTest::newRow("a change of many places past the end")
        << lines(20000) << 9u << 3000 << 20 << 0 << "places";
}

// Recovery composes runs of edits into the places they change and puts those in with one pass
// over the text; it must give what putting the edits in one by one gives, up to the first edit
// that does not fit, on plain bytes, on a piece store and copied out of one.
void TestEditJournal::composedEditsAgreeWithOneByOne() {
    QFETCH(QByteArray, base);
    QFETCH(quint32, seed);
    QFETCH(int, count);
    QFETCH(int, burst);
    QFETCH(int, manyEvery);
    QFETCH(QString, pastTheEnd);
    Recorded recorded = typing(seed, base.size(), count, burst, manyEvery);
    const bool whole = pastTheEnd.isEmpty();
    if (!whole) {
        // Halfway, an edit beyond the end of the text as the edits before leave it.
        const size_t half = recorded.edits.size() / 2;
        QByteArray probe = base;
        QVERIFY(
            applyOneByOne({{recorded.edits.begin(), recorded.edits.begin() + half}, {}}, probe));
        const qint64 beyond = probe.size() + 1;
        Edit edit{beyond, 0, "past the end"};
        if (pastTheEnd == QLatin1String("places")) {
            editjournal::SpliceWriter writer;
            writer.add(0, 1, "fits");
            writer.add(beyond, 1, "does not");
            edit = Edit::ofSplices(writer.take());
            recorded.places[half] = {{0, 1, "fits"}, {beyond, 1, "does not"}};
        }
        recorded.edits.insert(recorded.edits.begin() + qsizetype(half), edit);
    }
    QByteArray expected = base;
    QCOMPARE(applyOneByOne(recorded, expected), whole);

    QByteArray bytes = base;
    QCOMPARE(editjournal::apply(recorded.edits, bytes), whole);
    QVERIFY(bytes == expected);
    // Small pieces too, so that splices fall on their edges and between CR and LF. The pieces
    // of one store are views of the text, as a file is read into them (the bytes appended
    // behind them going into the last one, which makes them its own), those of the other its
    // own.
    struct Reset {
        ~Reset() { ByteStore::setPieceBytes(0); }
    } reset;
    for (const qsizetype pieceBytes : {61, 0}) {
        ByteStore::setPieceBytes(pieceBytes);
        ByteStore store;
        const auto kept = std::make_shared<const QByteArray>(base.first(base.size() / 2));
        store.append(ByteStore::Stretch(kept->constData(), kept->size(), kept));
        store.append(QByteArrayView(base).sliced(kept->size()));
        QCOMPARE(editjournal::apply(recorded.edits, store), whole);
        QVERIFY(store.toByteArray() == expected);
        QVERIFY(!store.canUndo());
        // The store counts the lines of the text it was rebuilt as: LF, CR LF and CR alone.
        QCOMPARE(store.lineCount(),
                 1 + expected.count('\n') + expected.count('\r') - expected.count("\r\n"));
        ByteStore original;
        original.append(base);
        QByteArray copied;
        QCOMPARE(editjournal::apply(recorded.edits, original, copied), whole);
        QVERIFY(copied == expected);
        QVERIFY(original.toByteArray() == base);
        QCOMPARE(editjournal::apply(recorded.edits, original), whole);
        QVERIFY(original.toByteArray() == expected);
        // Typing goes on in a store rebuilt of views and new pieces, and undoes cleanly.
        original.replace(original.size() / 2, original.size() / 2 + 1, "typed");
        store.replace(0, 0, "typed");
        original.undo();
        store.undo();
        QVERIFY(original.toByteArray() == expected && store.toByteArray() == expected);
    }
}

QTEST_GUILESS_MAIN(TestEditJournal)
#include "test_edit_journal.moc"
