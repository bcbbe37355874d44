/*
 * Holds the fixed menu layout as one flat table that gives each row its text, level, shortcut
 * code, flags and handler. Nesting comes from order alone: a level 0 row opens a menu and the
 * level 1 rows behind it belong to that menu until the next level 0 row. ProgramSession hands the
 * table to WindowRuntime when it is constructed, before the recent-file functions run in
 * onMainWindowCreated.
 */
#include "shell/menu_tree.h"

#include "desktop/desktop_commands.h"
#include "document/document_commands.h"
#include "editor/editor_commands.h"
#include "search/search_commands.h"
#include "ui/about_window.h"
#include "ui/background_color_window.h"

namespace {

// Values for the flags column, where 0 means neither; no row combines the two.
constexpr int hidden = MenuEntry::Hidden;
constexpr int checked = MenuEntry::Checked;

// Ctrl+letter shortcut codes.
constexpr int ctrl(char letter) { return letter - 'A' + 1; }
// Follows directly on the letter codes, which run from ctrl('A') = 1 to ctrl('Z') = 26, so the two
// ranges don't collide. That holds for capitals only: ctrl('n') would give 110 - 65 + 1 = 46. A 0
// in the shortcut column stands for no shortcut.
constexpr int F1 = 27;
// Two above F1, as the function keys count on from 27.
constexpr int F3 = 29;
constexpr int deleteKey = 76;

} // namespace

const std::vector<MenuEntry>& menuTree() {
    // Built once, on the first call, and shared by every later one, so the returned reference
    // stays valid until static objects are destroyed at exit. The numbers in front of the rows
    // count from 1 while the vector counts from 0: row 8 is entries[7]. A row put in or taken out
    // shifts all those behind it, and a level 1 row moved past a level 0 row changes menus. Rows
    // 10 to 12 carry no handler here, unlike row 9, and the tool rows share onLaunchTool, so the
    // handler alone doesn't identify a row.
    static const std::vector<MenuEntry> entries{
        /*  1 */ {"文件(&F)", 0, 0, 0, nullptr},
        /*  2 */ {"新建", 1, ctrl('N'), 0, onNewCommand},
        /*  3 */ {"打开", 1, ctrl('O'), 0, onOpenCommand},
        /*  4 */ {"保存", 1, ctrl('S'), 0, onSaveCommand},
        /*  5 */ {"另存为", 1, 0, 0, onSaveAsCommand},
        /*  6 */ {"-", 1, 0, 0, nullptr},
        /*  7 */ {"打印", 1, ctrl('P'), 0, onPrintCommand},
        // Starts hidden so that an empty recent list leaves one separator above 退出, not two;
        // it shows together with the first recent item.
        /*  8 */ {"-", 1, 0, hidden, nullptr},
        /*  9 */ {"1", 1, 0, hidden, onRecentItemClicked},
        /* 10 */ {"2", 1, 0, hidden, nullptr},
        /* 11 */ {"3", 1, 0, hidden, nullptr},
        /* 12 */ {"4", 1, 0, hidden, nullptr},
        /* 13 */ {"-", 1, 0, 0, nullptr},
        /* 14 */ {"退出", 1, ctrl('Q'), 0, onExitCommand},
        /* 15 */ {"编辑(&E)", 0, 0, 0, nullptr},
        /* 16 */ {"撤销", 1, ctrl('Z'), 0, onUndoCommand},
        /* 17 */ {"-", 1, 0, 0, nullptr},
        /* 18 */ {"剪切", 1, ctrl('X'), 0, onCutCommand},
        /* 19 */ {"复制", 1, ctrl('C'), 0, onCopyCommand},
        /* 20 */ {"粘贴", 1, ctrl('V'), 0, onPasteCommand},
        /* 21 */ {"删除", 1, deleteKey, 0, onDeleteCommand},
        /* 22 */ {"-", 1, 0, 0, nullptr},
        /* 23 */ {"全选", 1, ctrl('A'), 0, onSelectAllCommand},
        /* 24 */ {"插入日期", 1, ctrl('D'), 0, onInsertDateCommand},
        /* 25 */ {"插入时间", 1, ctrl('T'), 0, onInsertTimeCommand},
        /* 26 */ {"-", 1, 0, 0, nullptr},
        /* 27 */ {"查找", 1, ctrl('F'), 0, onFindCommand},
        /* 28 */ {"查找下一个", 1, F3, 0, onFindNextCommand},
        /* 29 */ {"查找替换", 1, ctrl('H'), 0, onFindReplaceCommand},
        /* 30 */ {"查看(&V)", 0, 0, 0, nullptr},
        /* 31 */ {"简体>繁体", 1, 0, 0, onToTraditional},
        /* 32 */ {"繁体>简体", 1, 0, 0, onToSimplified},
        /* 33 */ {"-", 1, 0, 0, nullptr},
        /* 34 */ {"设置背景", 1, 0, 0, onSetBackground},
        /* 35 */ {"设置字体", 1, 0, 0, onSetFont},
        /* 36 */ {"-", 1, 0, 0, nullptr},
        /* 37 */ {"状态栏", 1, 0, checked, onStatusBarToggled},
        /* 38 */ {"工具(&T)", 0, 0, 0, nullptr},
        /* 39 */ {"画图板", 1, 0, 0, onLaunchTool},
        /* 40 */ {"计算器", 1, 0, 0, onLaunchTool},
        /* 41 */ {"注册表", 1, 0, 0, onLaunchTool},
        /* 42 */ {"-", 1, 0, 0, nullptr},
        /* 43 */ {"我的电脑", 1, 0, 0, onLaunchTool},
        /* 44 */ {"控制面板", 1, 0, 0, onLaunchTool},
        /* 45 */ {"-", 1, 0, 0, nullptr},
        /* 46 */ {"垃圾整理", 1, 0, 0, onLaunchTool},
        /* 47 */ {"组件服务", 1, 0, 0, onLaunchTool},
        /* 48 */ {"事件查看", 1, 0, 0, onLaunchTool},
        /* 49 */ {"磁盘检查", 1, 0, 0, onLaunchTool},
        /* 50 */ {"系统医生", 1, 0, 0, onLaunchTool},
        /* 51 */ {"DOS 界面", 1, 0, 0, onLaunchTool},
        /* 52 */ {"-", 1, 0, 0, nullptr},
        /* 53 */ {"音量调整", 1, 0, 0, onLaunchTool},
        /* 54 */ {"播放音乐", 1, 0, 0, onPlayMusic},
        /* 55 */ {"停止音乐", 1, 0, 0, onStopMusic},
        /* 56 */ {"帮助(&H)", 0, 0, 0, nullptr},
        /* 57 */ {"使用说明", 1, F1, 0, onUsageCommand},
        /* 58 */ {"-", 1, 0, 0, nullptr},
        /* 59 */ {"关于", 1, 0, 0, onAboutCommand},
        /* 60 */ {"托盘菜单", 0, 0, hidden, nullptr},
        /* 61 */ {"关于软件", 1, 0, 0, onTrayAbout},
        /* 62 */ {"-", 1, 0, 0, nullptr},
        /* 63 */ {"退出程序", 1, 0, 0, onTrayExit},
    };
    return entries;
}
