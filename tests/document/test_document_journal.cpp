/*
 * Drives a real editor window through the life of the journal that holds its unsaved edits:
 * written while the user types, dropped or kept when the document goes away, offered back by a
 * later window. The base of the checks is replaying: the journal's edits, applied to the bytes the
 * document started from, must give the editor's present text. An earlier crash is played by
 * running a window, waiting for its journal, keeping it and letting the window go; a second window
 * in the same home then finds it. The home therefore has to outlive the windows of a test, and
 * settings changed for the whole process are put back before the next test.
 */
#include "app/byte_document.h"
#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "document/document_commands.h"
#include "document/document_journal.h"
#include "shell/startup.h"
#include "test_support.h"
#include "text/byte_store.h"
#include "text/edit_journal.h"
#include "ui/menu_rows.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include "test_fixtures.h"
#include <sys/stat.h>
#include <unistd.h>

using testing::DialogScript;

namespace {

// These texts are compared whole with what the dialogs show, so a reworded message in the program
// has to be changed here too. The one about a changed file is followed directly by the journal's
// path.
const QString recoverQuestion = QStringLiteral("上次未保存的修改可以恢复。是否恢复？");
const QString changedMessage = QStringLiteral("文件已被其他程序修改，未保存的修改不能恢复。");
const QString faultMessage = QStringLiteral("无法保存恢复信息，程序异常退出时未保存的修改将丢失。");
const QString saveQuestion = QStringLiteral("文件已经被修改，是否保存？");

// A program with its own home (and state folder) and a folder for its files.
// `home` must be in place first: the window's journal goes to its state folder.
struct Running {
    // Declared before the session, so it is destroyed after it: the window is gone before the
    // folder with its open file is deleted.
    QTemporaryDir dir;
    ProgramSession session;

    // The home is not used, but asking for it means a window cannot be built before a home exists.
    explicit Running(const testing::IsolatedHome&) { session.start(); }
    Program& program() { return session.program(); }
    EditorControl& editor() { return session.editor(); }
    QPlainTextEdit* widget() { return session.editor().widget(); }
    QString path(const QString& name) const { return dir.filePath(name); }
    void trigger(int row) { session.runtime().triggerMenuItem(row); }
    // Goes through the system clipboard and the menu as a user would, so it replaces whatever the
    // clipboard held. The events are processed before it returns, so the caller can look at the
    // text at once.
    void paste(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        trigger(MenuRow::Paste);
        QCoreApplication::processEvents();
    }
};

QString stateFolder(const testing::IsolatedHome& home) {
    return home.statePath() + QStringLiteral("/qijian-notepad");
}

QStringList journalsIn(const testing::IsolatedHome& home) {
    // System also lists FIFOs and broken links, and Hidden lists names that start with a dot, so a
    // stray file of those kinds shows up in the counts. A folder that does not exist gives an
    // empty list, which lets tests ask before the first edit.
    return QDir(stateFolder(home)).entryList(QDir::Files | QDir::System | QDir::Hidden);
}

editjournal::Contents contentsOf(const QString& path) {
    return editjournal::decode(testing::readFile(path));
}

// Waits until the window's journal holds edits that turn `base` into the document's text.
bool journalTells(Running& run, const QByteArray& base) {
    // Taken once, before the wait: the document must not change while this runs, or the comparison
    // is with an old text.
    const QByteArray text = run.editor().text();
    for (int waited = 0; waited < 5000; waited += 20) {
        // Asked for again in each round, since the path stays empty until the journal has been
        // started.
        const QString path = journalPath(run.program());
        if (!path.isEmpty()) {
            const editjournal::Contents contents = contentsOf(path);
            // A fresh copy for each try, because applying the edits changes the bytes it is given;
            // a second try on the same copy would apply them twice.
            QByteArray applied = base;
            if (contents.status == editjournal::Contents::Read &&
                editjournal::apply(contents.edits, applied) && applied == text)
                return true;
        }
        // Runs the event loop, which the journal's timers need in order to fire; a plain sleep
        // would wait the full 5 seconds for nothing. With steps of 20 ms there are at most 250
        // tries.
        QTest::qWait(20);
    }
    return false;
}

// A journal left behind by a window that ended without saving: the edits typed in `path`
// (an untitled document when empty) are written, synced and kept as a crash leaves them.
QString leaveJournal(testing::IsolatedHome& home, const QString& path, const QString& typed) {
    // Lives until the return, so the caller gets the path of a journal whose window is already
    // gone. A failure on the way gives an empty string, which callers check before going on.
    Running run(home);
    if (!path.isEmpty() && !openDocument(run.program(), path))
        return {};
    // The typed text is added after the last byte, so callers can expect the file's bytes followed
    // by it.
    run.widget()->moveCursor(QTextCursor::End);
    run.paste(typed);
    // The file has not been saved since it was opened, so reading it again gives the base the
    // edits start from.
    if (!journalTells(run, path.isEmpty() ? QByteArray() : testing::readFile(path)))
        return {};
    const QString journal = journalPath(run.program());
    // Comes after the wait above, so the edits are known to be in the journal before the window
    // ends.
    keepJournal(run.program());
    return journal;
}

} // namespace

class TestDocumentJournal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs the private slots in the order declared here, and calls the one ending in _data
    // first to get the rows of its partner. The column names there must match the QFETCH names.
    void journalTellsEveryEdit_data();
    void journalTellsEveryEdit();
    void journalGoesOrStays_data();
    void journalGoesOrStays();
    void offeredBackAtStart_data();
    void offeredBackAtStart();
    void offeredBackWhenTheFileIsOpened();
    void changedFileIsNotRecovered();
    void onlyJournalFilesAreOffered();
    void furtherJournalsGoToWindowsOfTheirOwn();
    void stateFolderFaults_data();
    void stateFolderFaults();
    void turnedOff();
    void aChangeOfMegabytesIsKept_data();
    void aChangeOfMegabytesIsKept();
    void sessionEnd_data();
    void sessionEnd();
    void sessionThatGoesOn_data();
    void sessionThatGoesOn();
};

void TestDocumentJournal::journalTellsEveryEdit_data() {
    QTest::addColumn<bool>("windowed");
    QTest::addColumn<bool>("untitled");
    QTest::newRow("file in the editor") << false << false;
    QTest::newRow("untitled document") << false << true;
    QTest::newRow("file in the piece store") << true << false;
}

void TestDocumentJournal::journalTellsEveryEdit() {
    QFETCH(bool, windowed);
    QFETCH(bool, untitled);
    testing::IsolatedHome home;
    // The margin is a setting of the whole process and has to be in place before the file is
    // opened; it goes back to 0 at the end for the tests that follow.
    if (windowed)
        ByteDocument::setWindowMargin(40);
    Running run(home);
    // Lines of both endings and GBK text, read as GBK.
    QByteArray base;
    for (int i = 0; i < 200; ++i)
        base += testing::gbk("第") + QByteArray::number(i) + (i % 3 ? "\r\n" : "\n");
    const QString file = testing::writeFile(run.path(QStringLiteral("a.txt")), base);
    // The untitled row leaves the file unopened, so its edits start from no bytes at all.
    if (untitled)
        base.clear();
    else
        QVERIFY(openDocument(run.program(), file));
    QCOMPARE(run.editor().document().isWindowed(), windowed && !untitled);
    QVERIFY(journalPath(run.program()).isEmpty()); // nothing before the first edit
    QVERIFY(journalsIn(home).isEmpty());

    QTextCursor cursor = run.widget()->textCursor();
    // In the file rows this is the start of the second line: 第, 0 and the line end take one
    // position each.
    cursor.setPosition(3);
    run.widget()->setTextCursor(cursor);
    // Insertions, removals, a paste of two lines, undo, redo and an append at the end go into one
    // journal before it is checked, so the edits must also replay in the right order.
    testing::typeKeys(run.widget(), QStringLiteral("typed\nmore\b\b"));
    run.paste(QStringLiteral("粘贴的\n两行"));
    testing::typeKeys(run.widget(), QStringLiteral("\x7f\x7f"));
    run.trigger(MenuRow::Undo);
    run.trigger(MenuRow::Undo);
    QTest::keyClick(run.widget(), Qt::Key_Y, Qt::ControlModifier); // redo
    run.widget()->moveCursor(QTextCursor::End);
    testing::typeKeys(run.widget(), QStringLiteral("\nend"));
    QVERIFY(journalTells(run, base));
    // A Replace All over the whole text, then more typing.
    if (windowed) {
        // The piece store is given the byte offsets of the matches in the text before the change,
        // in rising order. The base has no e, so the matches lie in text typed above.
        OccurrenceList occurrences("e", true);
        const QByteArray text = run.editor().text();
        for (qsizetype at = text.indexOf('e'); at >= 0; at = text.indexOf('e', at + 1))
            occurrences.add(at);
        run.editor().document().replaceOccurrences(std::move(occurrences), "EEE");
    } else {
        QByteArray replaced = run.editor().text();
        replaced.replace("e", "EEE");
        // The editor is handed a whole new text here rather than a list of places, so the journal
        // has to learn of the change by another way than in the branch above.
        run.editor().setText(replaced);
    }
    // Makes sure something was replaced; without a match the check of the journal below would
    // prove nothing about the replacement.
    QVERIFY(run.editor().text().contains("EEE"));
    // One more key after the big change shows that the journal goes on from the new text.
    testing::typeKeys(run.widget(), QStringLiteral("!"));
    QVERIFY(journalTells(run, base));

    const QString journal = journalPath(run.program());
    QCOMPARE(QFileInfo(journal).absolutePath(), stateFolder(home));
    // On Unix, Qt reports the owner's bits and those of the current user separately, so this is
    // mode 0600. The comparison is exact: a bit for the group or for others fails it.
    QCOMPARE(QFile::permissions(journal),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const editjournal::Contents contents = contentsOf(journal);
    QCOMPARE(contents.header.path, untitled ? QString() : file);
    // Nothing was saved in this test, so the file must still be the one the header describes. An
    // untitled document has no path and nothing to match.
    if (!untitled)
        QVERIFY(editjournal::fileMatches(contents.header));
    ByteDocument::setWindowMargin(0);
}

void TestDocumentJournal::journalGoesOrStays_data() {
    // The words are taken apart below: the start picks the action and a final "no" picks the
    // button 否. A value that fits no branch is treated as closing the window.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("stays");
    QTest::newRow("saved") << QStringLiteral("save") << false;
    QTest::newRow("save failed") << QStringLiteral("save fails") << true;
    QTest::newRow("新建, 否") << QStringLiteral("new no") << false;
    QTest::newRow("新建, 取消") << QStringLiteral("new cancel") << true;
    QTest::newRow("another file opened") << QStringLiteral("open") << false;
    QTest::newRow("closed, 否") << QStringLiteral("close no") << false;
    QTest::newRow("closed, 取消") << QStringLiteral("close cancel") << true;
}

void TestDocumentJournal::journalGoesOrStays() {
    QFETCH(QString, how);
    QFETCH(bool, stays);
    testing::IsolatedHome home;
    Running run(home);
    const QString file = testing::writeFile(run.path(QStringLiteral("a.txt")), "text\n");
    const QString other = testing::writeFile(run.path(QStringLiteral("b.txt")), "other\n");
    QVERIFY(openDocument(run.program(), file));
    run.paste(QStringLiteral("typed "));
    QVERIFY(journalTells(run, "text\n"));
    // Remembered before the action, because afterwards the window may hold another document and no
    // longer know this path.
    const QString journal = journalPath(run.program());
    {
        if (how == QLatin1String("save")) {
            DialogScript dialogs;
            run.trigger(MenuRow::Save);
            QCOMPARE(testing::readFile(file), QByteArray("typed text\n"));
        } else if (how == QLatin1String("save fails")) {
            // The limit ends with this branch, so the journal can grow again when more is pasted
            // below.
            testing::FileSizeLimit limit(4); // the disk takes 4 bytes of the 11
            DialogScript dialogs({DialogScript::button(QStringLiteral("确定"))});
            run.trigger(MenuRow::Save);
            QCOMPARE(dialogs.seen().size(), 1u);
        } else if (how.startsWith(QLatin1String("new"))) {
            DialogScript dialogs(
                {DialogScript::button(how.endsWith(QLatin1String("no")) ? QStringLiteral("否")
                                                                        : QStringLiteral("取消"))});
            run.trigger(MenuRow::New);
            QCOMPARE(dialogs.seen().size(), 1u);
        } else if (how == QLatin1String("open")) {
            // The steps are used in order: 否 to the question about the unsaved edits, then the
            // choice of the other file.
            DialogScript dialogs(
                {DialogScript::button(QStringLiteral("否")), DialogScript::file(other)});
            run.trigger(MenuRow::Open);
            QCOMPARE(run.editor().text(), QByteArray("other\n"));
        } else {
            DialogScript dialogs(
                {DialogScript::button(how.endsWith(QLatin1String("no")) ? QStringLiteral("否")
                                                                        : QStringLiteral("取消"))});
            // Qt's close() returns false when the window refuses, which is what 取消 must bring
            // about.
            QCOMPARE(run.session.mainWindow()->close(), !stays);
            QCOMPARE(dialogs.seen().size(), 1u);
            QCOMPARE(dialogs.seen()[0].text, saveQuestion);
        }
    }
    QCOMPARE(QFile::exists(journal), stays);
    // The count catches what the path alone would miss, such as a second journal started beside
    // the first.
    QCOMPARE(journalsIn(home).size(), stays ? 1 : 0);
    if (stays) {
        // And it goes on telling the edits that follow.
        run.paste(QStringLiteral("again "));
        // The base is still the text as it was opened, also after the save that failed.
        QVERIFY(journalTells(run, "text\n"));
    }
}

void TestDocumentJournal::offeredBackAtStart_data() {
    QTest::addColumn<bool>("untitled");
    QTest::addColumn<bool>("windowed");
    QTest::addColumn<QString>("answer");
    QTest::newRow("file, 是") << false << false << QStringLiteral("是");
    QTest::newRow("file, 否") << false << false << QStringLiteral("否");
    QTest::newRow("file in the piece store, 是") << false << true << QStringLiteral("是");
    QTest::newRow("untitled, 是") << true << false << QStringLiteral("是");
    QTest::newRow("untitled, 否") << true << false << QStringLiteral("否");
}

void TestDocumentJournal::offeredBackAtStart() {
    QFETCH(bool, untitled);
    QFETCH(bool, windowed);
    QFETCH(QString, answer);
    testing::IsolatedHome home;
    QTemporaryDir files;
    if (windowed)
        ByteDocument::setWindowMargin(40);
    // The test returns from several places, and a failed check returns too, so the margin is put
    // back by a destructor. The window is declared later and so is destroyed before this runs.
    struct Reset {
        ~Reset() { ByteDocument::setWindowMargin(0); }
    } reset;
    const QByteArray base = testing::gbk("原来的文字\r\n第二行\r\n");
    const QString file =
        untitled ? QString() : testing::writeFile(files.filePath(QStringLiteral("a.txt")), base);
    const QString journal = leaveJournal(home, file, QStringLiteral("补上的\n"));
    QVERIFY(!journal.isEmpty());
    QVERIFY(QFile::exists(journal));

    Running run(home);
    {
        DialogScript dialogs({DialogScript::button(answer)});
        // The second argument is the program to start for further journals. There is one journal
        // here and the window is empty, so no other window is needed.
        offerJournals(run.program(), QString());
        QCOMPARE(dialogs.seen().size(), 1u);
        QCOMPARE(dialogs.seen()[0].text, recoverQuestion);
        QCOMPARE(dialogs.seen()[0].title, QStringLiteral("询问"));
        QCOMPARE(dialogs.unexpected(), 0);
    }
    // The pasted line feed takes the ending of the document: in the file with CR LF it becomes CR
    // LF, in the untitled one it stays a single LF. The text is GBK in both.
    const QByteArray expected =
        (untitled ? QByteArray() : base) + testing::gbk("补上的") + (untitled ? "\n" : "\r\n");
    // Turning the offer down deletes the journal and leaves the window as empty and unmodified as
    // before.
    if (answer == QStringLiteral("否")) {
        QVERIFY(!QFile::exists(journal));
        QVERIFY(run.editor().text().isEmpty());
        QVERIFY(!run.editor().isModified());
        return;
    }
    QCOMPARE(run.editor().text(), expected);
    QVERIFY(run.editor().isModified());
    QCOMPARE(run.program().state.currentFileName, file);
    // The recovered document's journal is the one it came from, and goes on.
    QCOMPARE(journalPath(run.program()), journal);
    // Saving an untitled document would ask for a file name, which is not the matter here.
    if (untitled)
        return;
    {
        DialogScript dialogs;
        run.trigger(MenuRow::Save);
        // The file on disk is still the one the edits belong to, so saving over it must not raise
        // a question.
        QCOMPARE(dialogs.unexpected(), 0);
    }
    QCOMPARE(testing::readFile(file), expected);
    QVERIFY(journalsIn(home).isEmpty());
}

void TestDocumentJournal::offeredBackWhenTheFileIsOpened() {
    testing::IsolatedHome home;
    QTemporaryDir files;
    const QString file = testing::writeFile(files.filePath(QStringLiteral("a.txt")), "abc\n");
    const QString other = testing::writeFile(files.filePath(QStringLiteral("b.txt")), "xyz\n");
    // The edit is a single 1 after the last line, so the recovered text has to be abc, a line feed
    // and 1.
    QVERIFY(!leaveJournal(home, file, QStringLiteral("1")).isEmpty());
    Running run(home);
    {
        // Another file has no journal: no question.
        DialogScript dialogs;
        QVERIFY(openDocument(run.program(), other));
        QCOMPARE(dialogs.unexpected(), 0);
    }
    {
        // Three dialogs in this order: the save question for the edited b.txt, the choice of
        // a.txt, and the offer to recover its edits.
        DialogScript dialogs({DialogScript::button(QStringLiteral("否")), DialogScript::file(file),
                              DialogScript::button(QStringLiteral("是"))});
        // Without an unsaved edit in b.txt the first question would not come, and the script would
        // be one step out.
        run.paste(QStringLiteral("edit "));
        run.trigger(MenuRow::Open);
        QCOMPARE(dialogs.seen().size(), 3u);
        QCOMPARE(dialogs.seen()[2].text, recoverQuestion);
    }
    QCOMPARE(run.editor().text(), QByteArray("abc\n1"));
    QVERIFY(run.editor().isModified());
    // The journal left is the one of a.txt; the one started by the edit in b.txt went with the
    // answer 否.
    QCOMPARE(journalsIn(home).size(), 1);
}

void TestDocumentJournal::changedFileIsNotRecovered() {
    testing::IsolatedHome home;
    QTemporaryDir files;
    const QString file = testing::writeFile(files.filePath(QStringLiteral("a.txt")), "abc\n");
    const QString journal = leaveJournal(home, file, QStringLiteral("lost"));
    QVERIFY(!journal.isEmpty());
    // With the size unchanged, a check of the length alone would apply the edits to the wrong
    // text.
    testing::writeFile(file, "ABC\n"); // same size, other bytes
    Running run(home);
    {
        DialogScript dialogs({DialogScript::button(QStringLiteral("确定"))});
        offerJournals(run.program(), QString());
        QCOMPARE(dialogs.seen().size(), 1u);
        // The message ends with the journal's path, so the user can find the edits that were not
        // put back.
        QCOMPARE(dialogs.seen()[0].text, changedMessage + journal);
        QCOMPARE(dialogs.unexpected(), 0);
    }
    QVERIFY(QFile::exists(journal));
    QVERIFY(run.editor().text().isEmpty());
    {
        // Opening the file asks nothing more in this run.
        DialogScript dialogs;
        QVERIFY(openDocument(run.program(), file));
        QCOMPARE(dialogs.unexpected(), 0);
    }
    // Opening the changed file must not remove the journal either, as it holds the last copy of
    // those edits.
    QVERIFY(QFile::exists(journal));
}

void TestDocumentJournal::onlyJournalFilesAreOffered() {
    testing::IsolatedHome home;
    QTemporaryDir outside;
    const QString journal = leaveJournal(home, QString(), QStringLiteral("typed"));
    QVERIFY(!journal.isEmpty());
    // Moved out, and a link to it left in its place; a FIFO no one writes to beside it.
    const QString moved = outside.filePath(QStringLiteral("moved.journal"));
    QVERIFY(QFile::rename(journal, moved));
    // The link has the very name the journal had, so the name alone cannot tell the two apart.
    QVERIFY(QFile::link(moved, journal));
    // Opening a FIFO for reading normally blocks until a writer comes, so a program that simply
    // opened it would hang here instead of failing a check.
    const QString fifo = stateFolder(home) + QStringLiteral("/1-fifo.journal");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Running run(home);
    {
        DialogScript dialogs;
        offerJournals(run.program(), QString());
        QCOMPARE(dialogs.unexpected(), 0);
    }
    QVERIFY(run.editor().text().isEmpty());
    // The new edits must go to a journal of this window's own: the link is still a link
    // afterwards, and the file it points to still holds the one edit it was left with.
    run.paste(QStringLiteral("new"));
    QVERIFY(journalTells(run, QByteArray()));
    QVERIFY(QFileInfo(journal).isSymLink());
    QVERIFY(editjournal::decode(testing::readFile(moved)).edits.size() == 1);
}

void TestDocumentJournal::furtherJournalsGoToWindowsOfTheirOwn() {
    testing::IsolatedHome home;
    QTemporaryDir dir;
    const QString first = leaveJournal(home, QString(), QStringLiteral("first"));
    const QString second = leaveJournal(home, QString(), QStringLiteral("second"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    // The program started for a new window, in place of the real one: it writes down the
    // journal it was handed.
    const QString handed = dir.filePath(QStringLiteral("handed"));
    // printf with %s adds no line end, so the file holds exactly the path and can be compared as
    // it is. Only %1 is filled in by arg(); the %s is left for the shell.
    const QString newWindow = testing::writeFile(
        dir.filePath(QStringLiteral("new-window")),
        QStringLiteral("#!/bin/sh\nprintf '%s' \"$QIJIAN_RECOVER_JOURNAL\" > '%1'\n")
            .arg(handed)
            .toUtf8());
    // Running a script takes the right to read it as well as to execute it, since the shell has to
    // open it.
    QVERIFY(QFile::setPermissions(newWindow, QFile::ReadOwner | QFile::ExeOwner));
    QString here;
    {
        Running run(home);
        {
            DialogScript dialogs({DialogScript::button(QStringLiteral("是")),
                                  DialogScript::button(QStringLiteral("是"))});
            offerJournals(run.program(), newWindow);
            QCOMPARE(dialogs.seen().size(), 2u);
        }
        // The first taken goes into this window, which was empty; the other to a new one.
        here = journalPath(run.program());
        // The order in which the two journals are offered is not fixed, so the checks below work
        // out which one came here and expect the other to be handed on.
        QVERIFY(here == first || here == second);
        QCOMPARE(run.editor().text(), QByteArray(here == first ? "first" : "second"));
        // The script runs as a process of its own, so its file appears some time after the call;
        // the size is asked for until something is in it.
        QTRY_VERIFY(QFileInfo(handed).size() > 0);
        QCOMPARE(QString::fromUtf8(testing::readFile(handed)), here == first ? second : first);
        // Without this the journal could go with the window, and the last check of the test needs
        // it on disk.
        keepJournal(run.program());
    }
    // The new window takes the journal it was handed without asking again.
    qputenv("QIJIAN_RECOVER_JOURNAL", testing::readFile(handed));
    Running run(home);
    {
        // The journal of the first window, kept again, was offered by this process already.
        DialogScript dialogs;
        offerJournals(run.program(), QString());
        QCOMPARE(dialogs.unexpected(), 0);
    }
    // The variable is used up by taking the journal; left set, it would be passed on to programs
    // started from here.
    QVERIFY(qEnvironmentVariableIsEmpty("QIJIAN_RECOVER_JOURNAL"));
    QCOMPARE(run.editor().text(), QByteArray(here == first ? "second" : "first"));
    QVERIFY(run.editor().isModified());
    QVERIFY(QFile::exists(here));
}

void TestDocumentJournal::stateFolderFaults_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file in place of the folder") << QStringLiteral("file");
    QTest::newRow("a link to a folder elsewhere") << QStringLiteral("link");
    QTest::newRow("a read-only folder") << QStringLiteral("read-only");
}

void TestDocumentJournal::stateFolderFaults() {
    QFETCH(QString, kind);
    testing::IsolatedHome home;
    // The hex digits of Qt's permissions stand for owner, user, group and others, so 0x7755 is
    // mode 0755: others may enter and list the folder but not write to it.
    QFile::setPermissions(home.path(), QFileDevice::Permissions(0x7755));
    const QString folder = stateFolder(home);
    const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
    // Made in each row, though the link row is the one that points to it, because the check that
    // it stayed empty is shared.
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir().mkpath(home.statePath()));
    QFile::setPermissions(home.statePath(), QFileDevice::Permissions(0x7755));
    if (kind == QLatin1String("file")) {
        testing::writeFile(folder, "not a folder");
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, folder));
    } else {
        QVERIFY(QDir().mkdir(folder));
        // This is mode 0555: the folder exists and can be entered, but no file can be created in
        // it.
        QFile::setPermissions(folder, QFileDevice::Permissions(0x5555));
    }
    Running run(home);
    // Permission bits do not hold back root, so the read-only row means something only when the
    // writes are made with ordinary rights.
    testing::OrdinaryUser user;
    {
        DialogScript dialogs({DialogScript::button(QStringLiteral("确定"))});
        run.paste(QStringLiteral("typed"));
        // The journal is written some time after the paste, so the message has to be waited for.
        // The script answers one dialog; a second would be counted as unexpected.
        QTRY_COMPARE(dialogs.seen().size(), 1u);
        QCOMPARE(dialogs.seen()[0].text, faultMessage);
        // Editing goes on, and the message comes once.
        run.paste(QStringLiteral(" more"));
        QTest::qWait(500); // the journal's timers have fired again
        QCOMPARE(dialogs.unexpected(), 0);
    }
    QCOMPARE(run.editor().text(), QByteArray("typed more"));
    // Nothing may be written through the link into a folder the program did not make.
    QVERIFY(QDir(elsewhere).isEmpty());
    if (kind == QLatin1String("read-only"))
        QVERIFY(QDir(folder).isEmpty());
    QVERIFY(journalPath(run.program()).isEmpty());
}

void TestDocumentJournal::turnedOff() {
    testing::IsolatedHome home;
    // Set before the window starts and removed after it is gone, so the whole run is under it and
    // later tests are not.
    qputenv("QIJIAN_NO_RECOVERY", "1");
    {
        Running run(home);
        run.paste(QStringLiteral("typed"));
        QTest::qWait(500); // as long as the journal waits for a pause in the typing
        // Looks at the parent of the state folder: with recovery off, not even the folders for
        // journals may be made.
        QVERIFY(!QFileInfo::exists(home.statePath()));
    }
    qunsetenv("QIJIAN_NO_RECOVERY");
}

void TestDocumentJournal::aChangeOfMegabytesIsKept_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("megabytes");
    QTest::addColumn<bool>("keptAtOnce");
    QTest::newRow("a text set anew") << QStringLiteral("set") << 80 << false;
    QTest::newRow("简体>繁体") << QStringLiteral("convert") << 6 << false;
    QTest::newRow("简体>繁体, undone") << QStringLiteral("convert undo") << 6 << false;
    QTest::newRow("简体>繁体, the session ending at once")
        << QStringLiteral("convert") << 6 << true;
}

// A change of many megabytes at once (a conversion of a big document, or its undo, whose
// pieces the journal is handed rather than copies of them) is written as it comes, not held
// back until the memory it waits in runs out; a session that ends right after it finds it on
// disk.
void TestDocumentJournal::aChangeOfMegabytesIsKept() {
    QFETCH(QString, change);
    QFETCH(int, megabytes);
    QFETCH(bool, keptAtOnce);
    testing::IsolatedHome home;
    ByteDocument::setWindowMargin(40);
    // This is 262144 bytes, a length that fits 24 times into 6 MiB. Like the window margin it
    // holds for the whole process and is set back to 0 at the end.
    ByteStore::setParallelStretchBytes(256 << 10); // a conversion of many rewrites
    Running run(home);
    QByteArray base;
    // One line is 21 bytes in GBK (14 for the seven characters, 5 for the word with its space, 2
    // for the ending), so a round adds 86016 bytes. 6 MiB is passed after 74 rounds and 80 MiB
    // after 976, so the file is slightly larger than the number asked for.
    while (base.size() < (megabytes << 20))
        base += testing::gbk("简体中文的一行 line\r\n").repeated(4096);
    const QString file = testing::writeFile(run.path(QStringLiteral("big.txt")), base);
    QVERIFY(openDocument(run.program(), file));
    QVERIFY(run.editor().document().isWindowed());
    testing::typeKeys(run.widget(), QStringLiteral("x"));
    QVERIFY(journalTells(run, base)); // the journal is open
    {
        DialogScript dialogs; // no message
        if (change == QLatin1String("set")) {
            QByteArray changed = run.editor().text();
            // Touches each line of the text while leaving its length the same.
            changed.replace("line", "LINE");
            run.editor().setText(changed);
        } else {
            run.trigger(MenuRow::ToTraditional);
            QVERIFY(run.editor().text().contains(testing::gbk("簡體")));
            // After the undo the text is back to the base with the typed x, and the journal has to
            // lead there through the conversion and its reversal.
            if (change.endsWith(QLatin1String("undo")))
                run.trigger(MenuRow::Undo);
        }
        if (keptAtOnce) {
            // Once this returns true the edits must be on disk, so the file is read straight away.
            // The waiting check further down would hide a journal that was finished late.
            QVERIFY(keepJournal(run.program()));
            QByteArray applied = base;
            QVERIFY(editjournal::apply(contentsOf(journalPath(run.program())).edits, applied));
            QVERIFY(applied == run.editor().text());
        }
        QVERIFY(journalTells(run, base));
        QCOMPARE(dialogs.unexpected(), 0);
    }
    ByteStore::setParallelStretchBytes(0);
    ByteDocument::setWindowMargin(0);
}

void TestDocumentJournal::sessionEnd_data() {
    QTest::addColumn<bool>("mayInteract");
    QTest::addColumn<QString>("answer");
    // Tells whether the end of the session may go ahead; of these rows, only 取消 stops it.
    QTest::addColumn<bool>("goesOn");
    QTest::newRow("not allowed to ask: kept") << false << QString() << true;
    QTest::newRow("asked, 取消: the logout is cancelled")
        << true << QStringLiteral("取消") << false;
    QTest::newRow("asked, 否") << true << QStringLiteral("否") << true;
    QTest::newRow("asked, 是: saved") << true << QStringLiteral("是") << true;
}

// Logging out with unsaved edits: the question where the session manager lets the program
// ask; otherwise every edit on disk at once, and the next start offers them back.
void TestDocumentJournal::sessionEnd() {
    QFETCH(bool, mayInteract);
    QFETCH(QString, answer);
    QFETCH(bool, goesOn);
    testing::IsolatedHome home;
    QTemporaryDir files;
    const QByteArray base = testing::gbk("原来的文字\r\n");
    const QString file = testing::writeFile(files.filePath(QStringLiteral("a.txt")), base);
    QByteArray edited;
    {
        Running run(home);
        QVERIFY(openDocument(run.program(), file));
        run.paste(QStringLiteral("粘贴的\n两行 "));
        // The last key's edit waits in memory: the journal is written once the typing pauses.
        testing::typeKeys(run.widget(), QStringLiteral("typed\b!"));
        edited = run.editor().text();
        {
            // Without an answer the script has no steps, so a dialog that came up anyway would be
            // counted as unexpected.
            DialogScript dialogs(answer.isEmpty() ? std::vector<DialogScript::Step>()
                                                  : std::vector{DialogScript::button(answer)});
            QCOMPARE(run.session.endSession(mayInteract), goesOn);
            QCOMPARE(dialogs.seen().size(), answer.isEmpty() ? 0u : 1u);
            if (!answer.isEmpty())
                QCOMPARE(dialogs.seen()[0].text, saveQuestion);
            QCOMPARE(dialogs.unexpected(), 0);
        }
        // Read at once and not with the waiting helper, since a program that is being logged out
        // gets no more time to write.
        if (!mayInteract) {
            // On disk right after the call, every edit up to the last key.
            const editjournal::Contents contents = contentsOf(journalPath(run.program()));
            QByteArray applied = base;
            QVERIFY(editjournal::apply(contents.edits, applied));
            QCOMPARE(applied, edited);
        }
        // A cancelled logout must not leave the window free to close silently: the edits are still
        // unsaved.
        if (!goesOn) {
            // The session goes on: closing the window asks again.
            QVERIFY(run.editor().isModified());
            DialogScript dialogs({DialogScript::button(QStringLiteral("取消"))});
            QVERIFY(!run.session.mainWindow()->close());
            QCOMPARE(dialogs.seen().size(), 1u);
            return;
        }
        // The window closes as the session ends, asking nothing more.
        DialogScript dialogs;
        QVERIFY(run.session.mainWindow()->close());
        QCOMPARE(dialogs.unexpected(), 0);
    }
    // The file changes for 是 alone; with 否, and where asking was not allowed, it keeps the bytes
    // it was opened with.
    QCOMPARE(testing::readFile(file), answer == QStringLiteral("是") ? edited : base);
    // Where the user was asked, the answer settled the edits and no journal remains. Otherwise the
    // journal is the one place that holds them.
    QCOMPARE(journalsIn(home).size(), mayInteract ? 0 : 1);
    if (mayInteract)
        return;
    // The first window was closed and destroyed with the block above, so this one stands for the
    // next login.
    Running next(home);
    DialogScript dialogs({DialogScript::button(QStringLiteral("是"))});
    offerJournals(next.program(), QString());
    QCOMPARE(dialogs.seen().size(), 1u);
    QCOMPARE(next.editor().text(), edited);
    QVERIFY(next.editor().isModified());
}

void TestDocumentJournal::sessionThatGoesOn_data() {
    QTest::addColumn<bool>("saves");
    QTest::newRow("the user types again") << false;
    QTest::newRow("the user saves") << true;
}

// A session that was to end without asking goes on (another program cancelled the logout): once
// the user types again, closing the window asks again, and 否 lets the journal go; a save lets
// it go at once.
void TestDocumentJournal::sessionThatGoesOn() {
    QFETCH(bool, saves);
    testing::IsolatedHome home;
    Running run(home);
    run.paste(QStringLiteral("untitled text"));
    // Asks nothing although the text is unsaved, because the journal now holds it; the window
    // would also close without a question from here on.
    QVERIFY(run.session.endSession(false));
    const QString journal = journalPath(run.program());
    QVERIFY(QFile::exists(journal));
    if (saves) {
        // The document is untitled, so saving first asks for a file name.
        DialogScript dialogs({DialogScript::file(run.path(QStringLiteral("saved.txt")))});
        run.trigger(MenuRow::Save);
        QCOMPARE(dialogs.unexpected(), 0);
        QVERIFY(!QFile::exists(journal));
        return;
    }
    // A single edit takes back the leave to close without asking, so the save question below comes
    // again.
    testing::typeKeys(run.widget(), QStringLiteral("!"));
    DialogScript dialogs({DialogScript::button(QStringLiteral("否"))});
    QVERIFY(run.session.mainWindow()->close());
    QCOMPARE(dialogs.seen().size(), 1u);
    QCOMPARE(dialogs.seen()[0].text, saveQuestion);
    QVERIFY(!QFile::exists(journal));
}

// Provides main() with a QApplication, which the widgets and the clipboard need. The class with
// Q_OBJECT is defined in a .cpp, so its moc file has to be included after it.
QTEST_MAIN(TestDocumentJournal)
#include "test_document_journal.moc"
