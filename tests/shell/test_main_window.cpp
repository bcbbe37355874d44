/*
 * Checks the main window as it stands after start-up and as it reacts to the menu, to resizing and
 * to closing: menu entries, named form controls, editor settings, and the geometry of editor and
 * status bar. Each test and each data row runs against its own program session, made in init() and
 * dropped in cleanup(). Expected values are written out as tables of captions, widths and offsets
 * and compared with the live widgets. Geometry settles through events, so the tests wait for a
 * width first and read the values that depend on it afterwards.
 */
#include "app/dialogs.h"
#include "app/editor_control.h"
#include "app/main_window.h"
#include "app/window_runtime.h"
#include "document/encoding_commands.h"
#include "shell/menu_tree.h"
#include "shell/startup.h"
#include "test_support.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

// The private slots are the tests; those with a _data partner run once for each of its rows, with
// init() and cleanup() around every row.
class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void menuEntries_data();
    void menuEntries();
    void menuBarShowsFiveTitlesAndHidesTheTrayMenu();
    void shortcutsRunTheirHandlers();
    void formControlsAndSettings();
    void startsMaximisedWithTheEditorFillingIt();
    void statusPanelsSitAtTheirWidthsAndLetTheWindowBeNarrow();
    void statusBarToggleFollowsTheWrittenArithmetic();
    void statusBarHasTheFormsHeightAtEveryWidth_data();
    void statusBarHasTheFormsHeightAtEveryWidth();
    void closingAnUntouchedDocumentClosesTheWindow();

private:
    // Held before the session so that it is destroyed after it, the same order that cleanup()
    // keeps by hand.
    std::unique_ptr<testing::IsolatedHome> m_home;
    std::unique_ptr<ProgramSession> m_session;
};

// The session starts only once the home exists, and the wait makes sure that the window is on
// screen before a test measures it.
void TestMainWindow::init() {
    m_home = std::make_unique<testing::IsolatedHome>();
    m_session = std::make_unique<ProgramSession>();
    m_session->start();
    QVERIFY(QTest::qWaitForWindowExposed(m_session->mainWindow()));
}

void TestMainWindow::cleanup() {
    m_session.reset();
    m_home.reset();
}

void TestMainWindow::menuEntries_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("checked");
    // Plain C strings keep the table readable; the loop below turns them into QString from UTF-8.
    // An empty shortcut means that the entry must have none.
    struct Row {
        int row;
        const char* caption;
        const char* shortcut;
        bool visible;
        bool checked;
    };
    // Every entry with a shortcut or a start state other than shown, and the titles.
    const Row rows[] = {
        {MenuRow::FileTitle, "文件(&F)", "", true, false},
        {MenuRow::New, "新建", "Ctrl+N", true, false},
        {MenuRow::Open, "打开", "Ctrl+O", true, false},
        {MenuRow::Save, "保存", "Ctrl+S", true, false},
        {MenuRow::SaveAs, "另存为", "", true, false},
        {MenuRow::Print, "打印", "Ctrl+P", true, false},
        {MenuRow::RecentSeparator, "-", "", false, false},
        {MenuRow::Recent1, "1", "", false, false},
        {MenuRow::Recent2, "2", "", false, false},
        {MenuRow::Recent3, "3", "", false, false},
        {MenuRow::Recent4, "4", "", false, false},
        {MenuRow::SeparatorAfterRecent, "-", "", true, false},
        {MenuRow::Exit, "退出", "Ctrl+Q", true, false},
        {MenuRow::EditTitle, "编辑(&E)", "", true, false},
        {MenuRow::Undo, "撤销", "Ctrl+Z", true, false},
        {MenuRow::Cut, "剪切", "Ctrl+X", true, false},
        {MenuRow::Copy, "复制", "Ctrl+C", true, false},
        {MenuRow::Paste, "粘贴", "Ctrl+V", true, false},
        {MenuRow::Delete, "删除", "Ctrl+Shift+Del", true, false},
        {MenuRow::SelectAll, "全选", "Ctrl+A", true, false},
        {MenuRow::InsertDate, "插入日期", "Ctrl+D", true, false},
        {MenuRow::InsertTime, "插入时间", "Ctrl+T", true, false},
        {MenuRow::Find, "查找", "Ctrl+F", true, false},
        {MenuRow::FindNext, "查找下一个", "F3", true, false},
        {MenuRow::FindReplace, "查找替换", "Ctrl+H", true, false},
        {MenuRow::ViewTitle, "查看(&V)", "", true, false},
        {MenuRow::ToTraditional, "简体>繁体", "", true, false},
        {MenuRow::ToSimplified, "繁体>简体", "", true, false},
        {MenuRow::SetFont, "设置字体", "", true, false},
        {MenuRow::StatusBar, "状态栏", "", true, true},
        {MenuRow::ToolsTitle, "工具(&T)", "", true, false},
        {MenuRow::CommandPrompt, "DOS 界面", "", true, false},
        {MenuRow::StopMusic, "停止音乐", "", true, false},
        {MenuRow::HelpTitle, "帮助(&H)", "", true, false},
        {MenuRow::Usage, "使用说明", "F1", true, false},
        {MenuRow::About, "关于", "", true, false},
        {MenuRow::TrayAbout, "关于软件", "", true, false},
        {MenuRow::TrayExit, "退出程序", "", true, false},
    };
    for (const Row& row : rows) {
        // The row number is part of the tag because captions repeat: two rows have the caption
        // "-".
        QTest::addRow("%d %s", row.row, row.caption)
            << row.row << QString::fromUtf8(row.caption) << QString::fromUtf8(row.shortcut)
            << row.visible << row.checked;
    }
}

void TestMainWindow::menuEntries() {
    QFETCH(int, row);
    QFETCH(QString, caption);
    QFETCH(QString, shortcut);
    QFETCH(bool, visible);
    QFETCH(bool, checked);
    // The table must hold as many entries as there are row numbers, so an entry added on one side
    // only fails here.
    QCOMPARE(int(menuTree().size()), int(MenuRow::Count));
    QAction* item = m_session->runtime().menuItem(row);
    QVERIFY(item);
    // Row numbers start at 1 and the table at 0, hence row - 1. The table's caption is compared
    // apart from the action's text, since the two differ for separators and for the recent files:
    // caption "1" becomes the text "&1. ".
    QCOMPARE(QString::fromUtf8(menuTree()[row - 1].caption), caption);
    if (caption == u"-")
        QVERIFY(item->isSeparator());
    else if (row >= MenuRow::Recent1 && row <= MenuRow::Recent4)
        QCOMPARE(item->text(), QStringLiteral("&%1. ").arg(caption)); // captioned at start-up
    else
        QCOMPARE(item->text(), caption);
    // The portable form reads the same on every platform and in every language, so it can be
    // compared with the fixed strings of the table.
    QCOMPARE(item->shortcut().toString(QKeySequence::PortableText), shortcut);
    QCOMPARE(item->isVisible(), visible);
    QCOMPARE(item->isChecked(), checked);
    if (visible)
        QVERIFY(item->isEnabled()); // no entry is ever disabled
}

void TestMainWindow::menuBarShowsFiveTitlesAndHidesTheTrayMenu() {
    QStringList titles;
    for (QAction* action : m_session->mainWindow()->menuBar()->actions())
        titles << action->text();
    QCOMPARE(titles, (QStringList{"文件(&F)", "编辑(&E)", "查看(&V)", "工具(&T)", "帮助(&H)"}));
    // The tray's pop-up exists with its three entries although the bar does not show it.
    QMenu* tray = m_session->runtime().menu(MenuRow::TrayTitle);
    QVERIFY(tray);
    QCOMPARE(tray->actions().size(), 3);
    QCOMPARE(tray->actions().at(0)->text(), QStringLiteral("关于软件"));
    // With no recent files the File menu ends with its separator and 退出.
    QList<QAction*> visible;
    for (QAction* action : m_session->runtime().menu(MenuRow::FileTitle)->actions()) {
        if (action->isVisible())
            visible << action;
    }
    QCOMPARE(visible.last()->text(), QStringLiteral("退出"));
    QVERIFY(visible.at(visible.size() - 2)->isSeparator());
    // The entry before the separator must be no separator itself: the one that belongs to the
    // recent files has to stay hidden while there are none, or two lines would show in a row.
    QVERIFY(!visible.at(visible.size() - 3)->isSeparator());
}

void TestMainWindow::shortcutsRunTheirHandlers() {
    // Ctrl+T inserts the time through the menu entry without opening a menu.
    EditorControl& editor = m_session->editor();
    QPlainTextEdit* widget = editor.widget();
    // The shortcut is looked up from the widget that has the focus, so the editor takes it before
    // the key is sent.
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_T, Qt::ControlModifier);
    // The editor hands out GBK bytes, so the character is searched for as its two bytes and not as
    // UTF-8.
    QVERIFY2(editor.text().contains("\xCA\xB1"), editor.text().constData()); // 时
}

// Controls are found by object name, so renaming one breaks this test even if nothing else about
// it changes.
void TestMainWindow::formControlsAndSettings() {
    MainWindow* window = m_session->mainWindow();
    for (const char* name :
         {"时钟1", "状态条1", "打印机1", "通用对话框3", "通用对话框1", "编辑框1"})
        QVERIFY2(window->findChild<QObject*>(QString::fromUtf8(name)), name);
    auto* timer = window->findChild<QTimer*>(QStringLiteral("时钟1"));
    QCOMPARE(timer->interval(), 50);
    QVERIFY(timer->isActive());

    // The seven panels of fixed width add up to 520 pixels. Even panels hold captions; odd ones
    // hold values, so for those only the width is compared.
    const int widths[] = {70, 60, 70, 90, 70, 90, 70};
    const char* labels[] = {"文本行数：", "", "文本字数：", "", "光标位置：", "", "鼠标位置："};
    auto* bar = window->findChild<QStatusBar*>(QStringLiteral("状态条1"));
    for (int i = 0; i < 7; ++i) {
        auto* panel = bar->findChild<QLabel*>(QStringLiteral("面板%1").arg(i));
        QVERIFY(panel);
        QCOMPARE(panel->width(), widths[i]);
        if (i % 2 == 0)
            QCOMPARE(panel->text(), QString::fromUtf8(labels[i]));
    }
    auto* last = bar->findChild<QLabel*>(QStringLiteral("面板7"));
    QVERIFY(last->width() > 70); // the rest of the bar

    const FileDialogComponent& files = m_session->runtime().fileDialog();
    QCOMPARE(files.kind, FileDialogComponent::Open);
    QCOMPARE(files.title, QString());
    QCOMPARE(files.filter, QStringLiteral("文本文件(*.txt)|*.txt|所有文件(*.*)|*.*|"));
    QCOMPARE(files.defaultExtension, QStringLiteral(".txt"));
    // The filter string alternates description and pattern, separated by bars. Only the
    // descriptions are kept, so the four parts give two name filters, and the bar at the end adds
    // no empty third.
    QCOMPARE(FileDialogComponent::nameFilters(files.filter),
             (QStringList{"文本文件(*.txt)", "所有文件(*.*)"}));

    EditorControl& editor = m_session->editor();
    QCOMPARE(editor.textColor(), QColor(Qt::black));
    QCOMPARE(editor.backgroundColor(), QColor(Qt::white));
    QCOMPARE(editor.font().pixelSize(), 14);
    QCOMPARE(editor.font().family(), QStringLiteral("宋体"));
    QCOMPARE(editor.text(), QByteArray());
    QCOMPARE(editor.selectionStart(), 0);
}

void TestMainWindow::startsMaximisedWithTheEditorFillingIt() {
    MainWindow* window = m_session->mainWindow();
    QVERIFY(window->isMaximized());
    // The editor is measured against the window's frame and not its inner area: 9 pixels less in
    // width and 70 less in height. The width is waited for because maximising takes effect through
    // later events.
    QTRY_COMPARE(m_session->editor().width(), window->frameGeometry().width() - 9);
    QCOMPARE(m_session->editor().height(), window->frameGeometry().height() - 70);
}

void TestMainWindow::statusPanelsSitAtTheirWidthsAndLetTheWindowBeNarrow() {
    MainWindow* window = m_session->mainWindow();
    WindowRuntime& runtime = m_session->runtime();
    QStatusBar* bar = runtime.statusBar();
    // Long texts in every value panel, as a big file and a far pointer give them.
    for (int panel : {1, 3, 5, 7})
        runtime.setStatusPanelText(panel, QStringLiteral("1234567890行，1234567890字"));
    // Below 600 pixels, the 520 of the fixed panels plus 80 for the encoding panel, nothing would
    // be left for the eighth panel and the sums below would not hold.
    QTRY_VERIFY(bar->width() > 600);
    // Each left edge is the sum of the widths before it: 70, 70 + 60 = 130, 130 + 70 = 200, and so
    // on up to 520, where the eighth panel starts. In a bar of 1280 pixels that panel gets 1280 -
    // 520 - 80 = 680.
    const int lefts[] = {0, 70, 130, 200, 290, 360, 450, 520};
    const int widths[] = {70, 60, 70, 90, 70, 90, 70};
    for (int i = 0; i < 8; ++i) {
        auto* panel = bar->findChild<QLabel*>(QStringLiteral("面板%1").arg(i));
        QCOMPARE(panel->x(), lefts[i]);
        QCOMPARE(panel->width(), i < 7 ? widths[i] : bar->width() - 520 - 80);
    }
    // The encoding panel keeps its width at the right end; the eighth panel takes the rest.
    auto* encoding = bar->findChild<QLabel*>(QStringLiteral("面板8"));
    QCOMPARE(encoding->x(), bar->width() - 80);
    QCOMPARE(encoding->width(), 80);
    // The panels never set the window's minimum width: it can be as narrow as its form.
    QVERIFY2(window->minimumSizeHint().width() <= 384 - 8,
             qPrintable(QString::number(window->minimumSizeHint().width())));
    QVERIFY(window->minimumWidth() <= 384 - 8);
    // The window starts maximised, so it is put back to its normal state before a size of its own
    // can hold.
    window->showNormal();
    window->resize(300, 240);
    QTRY_COMPARE(window->width(), 300);
    QCOMPARE(bar->findChild<QLabel*>(QStringLiteral("面板4"))->x(), 290); // cut off, not moved
}

// The bar starts shown and checked, so in each cycle the first trigger hides it and the second
// shows it. The change in height is not symmetric: +16 and -20 make -4 per cycle. The drift is
// expected, and a resize clears it.
void TestMainWindow::statusBarToggleFollowsTheWrittenArithmetic() {
    WindowRuntime& runtime = m_session->runtime();
    EditorControl& editor = m_session->editor();
    const int height = editor.height();
    for (int cycle = 0; cycle < 3; ++cycle) {
        runtime.triggerMenuItem(MenuRow::StatusBar);
        QVERIFY(!runtime.menuItem(MenuRow::StatusBar)->isChecked());
        QVERIFY(runtime.statusBar()->isHidden());
        runtime.triggerMenuItem(MenuRow::StatusBar);
        QVERIFY(runtime.menuItem(MenuRow::StatusBar)->isChecked());
        QVERIFY(!runtime.statusBar()->isHidden());
    }
    // Hiding adds 16 and showing takes 20: three cycles leave the editor 12 pixels shorter.
    QCOMPARE(editor.height(), height - 12);

    // The height is worked out anew from the frame on a resize, with the same 70 pixels taken off
    // although the bar is hidden. Nothing of the 12 pixels lost above, or of the 16 just gained,
    // remains.
    runtime.triggerMenuItem(MenuRow::StatusBar); // hidden again
    MainWindow* window = m_session->mainWindow();
    window->showNormal();
    window->resize(600, 400);
    QTRY_COMPARE(editor.width(), window->frameGeometry().width() - 9);
    QCOMPARE(editor.height(), window->frameGeometry().height() - 70);
}

// The widths lie on both sides of 600, where the fixed panels and the encoding panel together fill
// the bar: 1280 and 683 leave room for the eighth panel, while 500, 400 and 300 force the others
// to give way.
void TestMainWindow::statusBarHasTheFormsHeightAtEveryWidth_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("1280 px wide") << 1280;
    QTest::newRow("683 px wide") << 683;
    QTest::newRow("500 px wide") << 500;
    QTest::newRow("400 px wide") << 400;
    QTest::newRow("300 px wide") << 300;
}

void TestMainWindow::statusBarHasTheFormsHeightAtEveryWidth() {
    QFETCH(int, width);
    MainWindow* window = m_session->mainWindow();
    QStatusBar* bar = m_session->runtime().statusBar();
    window->showNormal();
    window->resize(width, 500);
    QTRY_COMPARE(window->width(), width);
    // Waits until the editor has followed the window's new width as well; before that, the heights
    // and positions below could still be the old ones.
    QTRY_COMPARE(m_session->editor().width(), window->frameGeometry().width() - 9);

    // Along the bottom of the window at its full width, 20 pixels high.
    QCOMPARE(bar->geometry(), QRect(0, window->height() - 20, width, 20));
    QVERIFY(bar->isVisible());
    QCOMPARE(m_session->editor().height(), window->frameGeometry().height() - 70);
    const QWidget* editorWidget = m_session->editor().widget();
    // Turned into window coordinates, because the editor's own position may be relative to another
    // parent while the bar's is relative to the window.
    const int editorBottom = editorWidget->mapTo(window, QPoint(0, editorWidget->height())).y();
    QVERIFY2(editorBottom <= bar->y(), qPrintable(QStringLiteral("the editor ends at %1, the bar "
                                                                 "starts at %2")
                                                      .arg(editorBottom)
                                                      .arg(bar->y())));

    // The encoding panel, which is clicked, stays whole at the right end; the panels before
    // it give way and never cover it.
    QLabel* encoding = m_session->runtime().statusPanel(encodingPanel);
    QCOMPARE(encoding->geometry(), QRect(width - 80, 0, 80, 20));
    QVERIFY(encoding->isVisible());
    for (int panel = 0; panel < encodingPanel; ++panel) {
        const QRect other = m_session->runtime().statusPanel(panel)->geometry();
        // right() is the last pixel inside, so a panel may touch the encoding panel but not
        // overlap it. At 300 pixels the encoding panel starts at 220: panel 3, from 200, must be
        // cut to at most 20 pixels, and panel 4, from 290, must be empty.
        QVERIFY2(other.isEmpty() || other.right() < encoding->x(),
                 qPrintable(QStringLiteral("panel %1 reaches %2").arg(panel).arg(other.right())));
    }
    bool popped = false;
    // Queued before the click, since popped is read as soon as the click returns: the lambda has
    // to run while the menu is open. It also closes the menu, so that none stays up after the
    // test.
    QTimer::singleShot(0, window, [&popped] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            popped = menu->objectName() == QStringLiteral("编码菜单");
            menu->close();
        }
    });
    // The point is the middle of the 80 by 20 panel.
    QTest::mouseClick(encoding, Qt::LeftButton, {}, QPoint(40, 10));
    QVERIFY(popped);
}

// No dialog script is set up here, so the close must be accepted without a question. The hidden
// window still belongs to the session, which cleanup() then ends.
void TestMainWindow::closingAnUntouchedDocumentClosesTheWindow() {
    MainWindow* window = m_session->mainWindow();
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
}

// The test needs real widgets, and this macro makes the QApplication for them before it runs the
// slots.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
