/*
 * Drives the recent files list through a running program session: adding paths, restarting,
 * clicking items and starting with a damaged store. Most tests first set up an isolated home and
 * write the store file, then start the session, since the list is loaded at start and written back
 * when the window closes. Results are read from the program state, from the menu items and, for
 * the restart, from the file on disk. Dialogs are answered by scripts set up just before the
 * action that opens them.
 */
#include "app/editor_control.h"
#include "app/main_window.h"
#include "shell/startup.h"
#include "app/window_runtime.h"
#include "recent/recent_files.h"
#include "recent/recent_list.h"
#include "test_support.h"
#include "shell/menu_tree.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include "test_fixtures.h"

using testing::bytes;

using testing::DialogScript;

namespace {


// The store as a user would write it by hand.
void writeStore(const QStringList& paths) {
    // Keys count from 1 while the list counts from 0, so the first path becomes "1=...". An empty
    // path still writes its key, with nothing after the equals sign.
    QByteArray content = "[常用文件]\n";
    for (int i = 0; i < paths.size(); ++i)
        content += QByteArray::number(i + 1) + '=' + paths[i].toUtf8() + '\n';
    testing::writeFile(recent::storeFilePath(), content);
}

// Copies all slots, including unused ones, so a comparison has to list empty strings for them.
QStringList slotsOf(ProgramSession& session) {
    const auto& paths = session.program().state.recentPaths;
    return {paths.begin(), paths.end()};
}

QStringList captionsOf(ProgramSession& session) {
    QStringList captions;
    // Relies on the four row numbers being consecutive and in menu order.
    for (int row = MenuRow::Recent1; row <= MenuRow::Recent4; ++row)
        captions << session.runtime().menuItem(row)->text();
    return captions;
}

// The separator under 打印 and the four items, '1' for shown: "01100".
QString shownOf(ProgramSession& session) {
    // For example, "11100" means the separator and items 1 and 2 are shown while 3 and 4 are
    // hidden.
    QString shown;
    for (int row = MenuRow::RecentSeparator; row <= MenuRow::Recent4; ++row)
        shown += session.runtime().menuItem(row)->isVisible() ? u'1' : u'0';
    return shown;
}

// The slot is 1-based like the item captions: slot 3 triggers Recent1 + 2.
void click(ProgramSession& session, int slot) {
    session.runtime().triggerMenuItem(MenuRow::Recent1 + slot - 1);
}

} // namespace

class TestRecentFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addRecentFile_data();
    void addRecentFile();
    void listSurvivesARestart();
    void clickOpensTheItemsPath();
    void deadPathShowsErrorAndStays();
    void cancelAtTheGuardKeepsTheDocument();
    void savingAtTheGuardStillOpensTheClickedFile();
    void badStoreStillStartsAndCloses_data();
    void badStoreStillStartsAndCloses();
};

// Each row gives the stored paths and the visibility they lead to at start, then one added path
// with the captions and visibility after it.
void TestRecentFiles::addRecentFile_data() {
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("shownAtStart");
    QTest::addColumn<QString>("added");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QString>("shownAfter");

    QTest::newRow("first start: nothing shown, then item 1")
        << QStringList{} << "00000"
        << "/a.txt" << QStringList{"&1. /a.txt", "&2. ", "&3. ", "&4. "} << "11000";
    QTest::newRow("a + b: item 2 shows")
        << QStringList{"a"} << "11000"
        << "b" << QStringList{"&1. a", "&2. b", "&3. ", "&4. "} << "11100";
    // A full list drops its oldest path from slot 1 and moves the rest up, so the newest is always
    // in slot 4.
    QTest::newRow("a, b, c, d + e: b, c, d, e")
        << QStringList{"a", "b", "c", "d"} << "11111"
        << "e" << QStringList{"&1. b", "&2. c", "&3. d", "&4. e"} << "11111";
    QTest::newRow("same path in other letter case: nothing changes")
        << QStringList{"x", "c:\\a.txt"} << "11100"
        << "C:\\A.TXT" << QStringList{"&1. x", "&2. c:\\a.txt", "&3. ", "&4. "} << "11100";
    // An empty slot 1 hides the other three even though they hold paths. The added path fills that
    // slot although "/b" in slot 2 differs only in letter case, so the empty slot wins over the
    // duplicate rule seen in the row above.
    QTest::newRow("key 1 empty: nothing shown, next path to slot 1, then all show")
        << QStringList{"", "/b", "/c", "/d"} << "00000"
        << "/B" << QStringList{"&1. /B", "&2. /b", "&3. /c", "&4. /d"} << "11111";
    // A single ampersand in a menu caption marks a shortcut key, so the one in the path has to be
    // doubled to be displayed.
    QTest::newRow("ampersand in a path shows as itself")
        << QStringList{} << "00000"
        << "/R&D 文档.txt" << QStringList{"&1. /R&&D 文档.txt", "&2. ", "&3. ", "&4. "} << "11000";
}

// The call below needs its leading :: because this method hides the free function of the same
// name.
void TestRecentFiles::addRecentFile() {
    QFETCH(QStringList, stored);
    QFETCH(QString, shownAtStart);
    QFETCH(QString, added);
    QFETCH(QStringList, captions);
    QFETCH(QString, shownAfter);

    // Must come before writeStore() and the session, which both depend on where the store file
    // lies; declared first, it is also destroyed last.
    testing::IsolatedHome home;
    if (!stored.isEmpty())
        writeStore(stored);
    ProgramSession session;
    session.start();
    QCOMPARE(shownOf(session), shownAtStart);

    ::addRecentFile(session.program(), added);
    QCOMPARE(captionsOf(session), captions);
    QCOMPARE(shownOf(session), shownAfter);
}

void TestRecentFiles::listSurvivesARestart() {
    testing::IsolatedHome home;
    QTemporaryDir dir;
    const QString first =
        testing::writeFile(dir.filePath(QStringLiteral("我的 文档/笔记 一.txt")), "first");
    const QString second = dir.filePath(QStringLiteral("另存 为.txt"));
    {
        // The inner scope ends the first session completely before the second one starts, so the
        // paths can only reach the second through the store file.
        ProgramSession session;
        session.start();
        {
            // Opening puts the first path into slot 1; saving under a new name then adds the
            // second path to slot 2.
            DialogScript dialogs({DialogScript::file(first)});
            session.runtime().triggerMenuItem(MenuRow::Open);
        }
        {
            DialogScript dialogs({DialogScript::file(second)});
            session.runtime().triggerMenuItem(MenuRow::SaveAs);
        }
        QVERIFY(session.mainWindow()->close());
    }
    const QString store = recent::storeFilePath();
    const QByteArray content = testing::readFile(store);
    // The file content is passed as the failure message, so a mismatch shows what was really
    // written.
    QVERIFY2(content.contains("[常用文件]\n"), content.constData());
    QVERIFY2(content.contains("1=" + first.toUtf8() + '\n'), content.constData());
    QVERIFY2(content.contains("2=" + second.toUtf8() + '\n'), content.constData());

    ProgramSession session;
    session.start();
    QCOMPARE(slotsOf(session), (QStringList{first, second, QString(), QString()}));
    QCOMPARE(captionsOf(session)[1], QStringLiteral("&2. ") + second);
    QCOMPARE(shownOf(session), QStringLiteral("11100"));

    // Written back at every close, also when nothing changed.
    QVERIFY(QFile::remove(store));
    // With the file removed, identical content after the close proves that it was written from the
    // list in memory.
    QVERIFY(session.mainWindow()->close());
    QCOMPARE(testing::readFile(store), content);
}

void TestRecentFiles::clickOpensTheItemsPath() {
    testing::IsolatedHome home;
    QTemporaryDir dir;
    QStringList paths;
    // Each file contains its own name, so the editor's content tells which file was opened.
    for (const char* name : {"一.txt", "二.txt", "三 号.txt", "四.txt"})
        paths << testing::writeFile(dir.filePath(QString::fromUtf8(name)), name);
    writeStore(paths);
    ProgramSession session;
    session.start();

    click(session, 3);
    // The file holds UTF-8 (this source's encoding), which recent items detect like File > 打开.
    QCOMPARE(session.editor().fileBytes(), QByteArray("三 号.txt"));
    QCOMPARE(session.editor().encoding(), TextEncoding::Utf8);
    QCOMPARE(session.runtime().caption(), QStringLiteral("栖简记事本 V3.0 - ") + paths[2]);
    QCOMPARE(session.program().state.currentFileName, paths[2]);
    QVERIFY(!session.editor().isModified());
    QCOMPARE(slotsOf(session), paths); // not moved, not added again
}

void TestRecentFiles::deadPathShowsErrorAndStays() {
    testing::IsolatedHome home;
    QTemporaryDir dir;
    const QString alive = testing::writeFile(dir.filePath(QStringLiteral("在.txt")), "alive");
    // Only the path is built; no file is created there.
    const QString dead = dir.filePath(QStringLiteral("已删除.txt"));
    writeStore({alive, dead});
    ProgramSession session;
    session.start();
    {
        // The script answers the one error box that the click is expected to bring up.
        DialogScript dialogs({DialogScript::button(QStringLiteral("确定"))});
        click(session, 2);
        QCOMPARE(dialogs.seen().size(), 1u);
        QCOMPARE(dialogs.seen()[0].text, QStringLiteral("打开文件失败！文件不存在。"));
        QCOMPARE(dialogs.seen()[0].title, QStringLiteral("错误"));
    }
    // A failed open leaves the list as it was: the dead path keeps its slot and its item stays
    // visible, and the caption still names no file.
    QCOMPARE(slotsOf(session), (QStringList{alive, dead, QString(), QString()}));
    QCOMPARE(shownOf(session), QStringLiteral("11100"));
    QCOMPARE(session.runtime().caption(), QStringLiteral("栖简记事本 V3.0"));
}

void TestRecentFiles::cancelAtTheGuardKeepsTheDocument() {
    testing::IsolatedHome home;
    QTemporaryDir dir;
    writeStore({testing::writeFile(dir.filePath(QStringLiteral("a.txt")), "a")});
    ProgramSession session;
    session.start();
    // The inserted text marks the document as modified, which is what makes the click ask before
    // opening the file.
    session.editor().insertText("unsaved");
    {
        DialogScript dialogs({DialogScript::button(QStringLiteral("取消"))});
        click(session, 1);
        QCOMPARE(dialogs.seen().size(), 1u);
        // Together with the single dialog seen, this shows that cancelling ended the action: no
        // error box or file dialog followed.
        QCOMPARE(dialogs.unexpected(), 0);
    }
    QCOMPARE(session.editor().text(), QByteArray("unsaved"));
    QVERIFY(session.editor().isModified());
    QCOMPARE(session.runtime().caption(), QStringLiteral("栖简记事本 V3.0"));
}

void TestRecentFiles::savingAtTheGuardStillOpensTheClickedFile() {
    // Saving the untitled document at the question adds its path to a full list, which moves
    // every slot up; the file opened must still be the one the user clicked.
    testing::IsolatedHome home;
    QTemporaryDir dir;
    QStringList paths;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        paths << testing::writeFile(dir.filePath(QString::fromLatin1(name)), name);
    writeStore(paths);
    ProgramSession session;
    session.start();
    session.editor().insertText("new text");
    const QString saved = dir.filePath(QStringLiteral("e.txt"));
    {
        // The answers are used in order: yes to the question, then the file name that the untitled
        // document needs to be saved.
        DialogScript dialogs(
            {DialogScript::button(QStringLiteral("是")), DialogScript::file(saved)});
        // Slot 3 holds c.txt at the click. After the save the list is b, c, d, e, so reading slot
        // 3 again at that point would open d.txt.
        click(session, 3);
        QCOMPARE(dialogs.seen().size(), 2u);
    }
    QCOMPARE(testing::readFile(saved), QByteArray("new text"));
    QCOMPARE(slotsOf(session), (QStringList{paths[1], paths[2], paths[3], saved}));
    // The content "c.txt" confirms that the path was fixed before the list moved.
    QCOMPARE(session.editor().text(), QByteArray("c.txt"));
    QCOMPARE(session.program().state.currentFileName, paths[2]);
}

void TestRecentFiles::badStoreStillStartsAndCloses_data() {
    QTest::addColumn<QByteArray>("content"); // "<dir>": a folder in place of the store file
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty file") << QByteArray() << "00000";
    // The bytes include a NUL ahead of the section, so reading must go on past it; the valid key 1
    // still yields the separator and one item.
    QTest::newRow("garbage with one good line")
        << bytes("\xff\xfe\x00garbage\n[常用文件]\n1=/still/here\n\x01\x02") << "11000";
    QTest::newRow("folder in place of the file: unreadable and unwritable")
        << QByteArray("<dir>") << "00000";
}

void TestRecentFiles::badStoreStillStartsAndCloses() {
    QFETCH(QByteArray, content);
    QFETCH(QString, shown);
    testing::IsolatedHome home;
    // The marker row creates a folder at the exact path of the store, so it can be neither read
    // nor replaced as a file.
    if (content == "<dir>")
        QVERIFY(QDir().mkpath(recent::storeFilePath()));
    else
        testing::writeFile(recent::storeFilePath(), content);
    ProgramSession session;
    session.start();
    // A store that gives no paths leads to an empty list, not to a failed start.
    QCOMPARE(shownOf(session), shown);
    ::addRecentFile(session.program(), QStringLiteral("/new.txt"));
    // Adding a path first gives the close something to write; the window must still close when
    // that write cannot succeed, as in the folder row.
    QVERIFY(session.mainWindow()->close());
}

// These tests use a real window, its menus and dialogs, so they need the full application object
// that this macro sets up.
QTEST_MAIN(TestRecentFiles)
#include "test_recent_files.moc"
