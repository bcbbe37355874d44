/*
 * Describes the about and usage windows as forms, opens and closes them through the program's
 * runtime, and writes the usage text. A menu command loads a form, and the OK button's handler
 * destroys that window by the same name. The usage text is put together from the runtime's menu
 * entries and extra keys each time its window opens, so the commands and shortcuts listed follow
 * the menu; only the descriptions around them are fixed.
 */
#include "ui/about_window.h"

#include "app/window_runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QUrl>

namespace {

// The windows and their controls, named once for the forms and the handlers.
constexpr char aboutWindow[] = "AboutWindow";
constexpr char okButton[] = "按钮1";
constexpr char usageWindow[] = "UsageWindow";
constexpr char usageLabel[] = "标签1";
// The same name as okButton: control names repeat between windows, so a lookup has to give the
// window's name too.
constexpr char usageOkButton[] = "按钮1";

// Where a program in any prefix (/usr, /usr/local, a staging folder) finds its README; a
// program run from the build folder has none installed and gets the project's own.
QString readmeUrl() {
    // The macro is a string literal joined to "/README.md" at compile time; a relative result is
    // resolved from the program's own folder, not the current directory.
    const QString installed = QDir(QCoreApplication::applicationDirPath())
                                  .filePath(QStringLiteral(QIJIAN_DOCS_FROM_PROGRAM "/README.md"));
    if (QFileInfo::exists(installed))
        return QUrl::fromLocalFile(QDir::cleanPath(installed)).toString();
    // Returned without a check that the file exists.
    return QUrl::fromLocalFile(QStringLiteral(QIJIAN_SOURCE_README)).toString();
}

} // namespace

QString aboutLinkAddress() {
    return readmeUrl();
}

const WindowForm& aboutWindowForm() {
    // The form keeps a bare pointer into this array, so it must be static and must be declared
    // before the form, which makes it outlive it. The address is worked out on the first call and
    // then stays, and that call needs the application object for its folder.
    static const QByteArray address = readmeUrl().toUtf8();
    static const WindowForm form{
        .name = aboutWindow,
        .caption = "关于栖简记事本 V3.0",
        .outerWidth = 222,
        .outerHeight = 126,
        .parent = WindowParent::MainWindow,
        .controls =
            {
                {.name = "超级链接框1",
                 .kind = ControlKind::Hyperlink,
                 .geometry = {88, 61, 63, 24},
                 .caption = "项目主页",
                 .resource = address.constData()},
                {.name = "标签3",
                 .kind = ControlKind::Label,
                 .geometry = {48, 60, 40, 24},
                 .caption = "主页：",
                 .parent = "分组框1"},
                {.name = "标签2",
                 .kind = ControlKind::Label,
                 .geometry = {49, 41, 80, 16},
                 .caption = "版本：V3.0 ",
                 .parent = "分组框1"},
                {.name = okButton,
                 .kind = ControlKind::PushButton,
                 .geometry = {137, 28, 50, 20},
                 .caption = "确定"},
                {.name = "标签1",
                 .kind = ControlKind::Label,
                 .geometry = {56, 20, 72, 16},
                 .caption = "栖简记事本"},
                {.name = "图片框1", .kind = ControlKind::PictureBox, .geometry = {24, 16, 24, 24}},
                {.name = "分组框1", .kind = ControlKind::GroupBox, .geometry = {6, 1, 202, 87}},
            },
        .events = {{okButton, ControlEvent::Clicked, onAboutOkClicked}},
        .defaultButton = okButton,
        .cancelButton = okButton,
        // Not the link, which would take Enter for itself.
        .focusControl = okButton,
    };
    return form;
}

void onAboutCommand(Program& program) {
    program.runtime.loadWindow(aboutWindowForm());
}

void onAboutOkClicked(Program& program) {
    program.runtime.destroyWindow(aboutWindow);
}

namespace {

// What each menu of the bar is for, by its title.
struct MenuPurpose {
    // Compared with the caption of a top-level menu entry, so it must match exactly, "(&F)"
    // included.
    const char* title;
    const char* purpose;
};

// Sets the order of the sections. A title that matches no menu still prints its heading and
// purpose, with no commands under it, so renaming a menu means changing it here too.
constexpr MenuPurpose menuPurposes[] = {
    {"文件(&F)", "新建、打开、保存和打印文本文件；最近打开的四个文件列在“退出”上方。"},
    {"编辑(&E)", "撤销、剪贴板操作、插入日期时间，以及查找和替换。"},
    {"查看(&V)", "简体与繁体互换，设置背景颜色、字体和文字颜色，显示或隐藏状态栏。"},
    {"工具(&T)", "启动常用的系统工具，在后台循环播放或停止 MP3 音乐。"},
    {"帮助(&H)", "本说明和关于窗口。"},
};

QString withoutAccessKey(const char* caption) {
    // "文件(&F)" becomes "文件(F)".
    return QString::fromUtf8(caption).remove(u'&');
}

} // namespace

QString usageText(const std::vector<MenuEntry>& entries, const std::vector<ExtraKey>& extraKeys) {
    QStringList lines;
    lines << QStringLiteral("栖简记事本按字节原样读写文本文件：以 GBK（代码页 936）为主，也读写 "
                            "UTF-8、UTF-16、Big5、Big5-HKSCS、Shift_JIS、EUC-JP 和 EUC-KR。"
                            "文件的编码在打开时自动识别，显示在状态栏最右端，单击可更改；"
                            "新建的文档使用系统区域设置的编码。");
    for (const MenuPurpose& menu : menuPurposes) {
        QStringList items;
        bool inMenu = false;
        for (const MenuEntry& entry : entries) {
            // Entries come as a flat list in which a level 0 entry starts a menu and the deeper
            // ones after it belong to it, so the flag holds until the next title. Submenu entries
            // are listed in the same row as the others.
            if (entry.level == 0) {
                inMenu = std::string_view(entry.caption) == menu.title;
                continue;
            }
            if (!inMenu || (entry.flags & MenuEntry::Hidden) ||
                std::string_view(entry.caption) == "-")
                continue;
            QString item = withoutAccessKey(entry.caption);
            // A code of 0 means no shortcut. The no-break space keeps word wrap from parting a
            // command from its key.
            if (entry.shortcut != 0)
                item += QChar::Nbsp +
                        shortcutForCode(entry.shortcut).toString(QKeySequence::NativeText);
            items << item;
        }
        lines << QString();
        lines << withoutAccessKey(menu.title) + QStringLiteral("：") +
                     QString::fromUtf8(menu.purpose);
        lines << QStringLiteral("　") + items.join(QStringLiteral("、"));
    }
    // Without extra keys the whole section is left out, the wheel entry included.
    if (!extraKeys.empty()) {
        QStringList keys;
        for (const ExtraKey& key : extraKeys) {
            QStringList sequences;
            // One string can hold several sequences, parsed in portable form and shown in native
            // form: "Ctrl+A; Ctrl+B" is shown as two joined by "或".
            for (const QKeySequence& sequence :
                 QKeySequence::listFromString(QString::fromUtf8(key.keys)))
                sequences << sequence.toString(QKeySequence::NativeText);
            keys << sequences.join(QStringLiteral(" 或 ")) + QChar::Nbsp +
                        QString::fromUtf8(key.command);
        }
        // A wheel gesture is no QKeySequence, so it is written out here.
        keys << QStringLiteral("Ctrl+滚轮") + QChar::Nbsp + QStringLiteral("放大或缩小字体");
        lines << QString();
        lines << QStringLiteral("其他按键：菜单里没有列出的快捷键。");
        lines << QStringLiteral("　") + keys.join(QStringLiteral("、"));
    }
    lines << QString();
    lines << QStringLiteral(
        "托盘图标：左键单击弹出“工具”菜单，右键单击弹出“关于软件”和“退出程序”。");
    return lines.join(u'\n');
}

const WindowForm& usageWindowForm() {
    // The label has no caption because its text depends on the running menu; onUsageCommand()
    // fills it in. It ends at 10 + 464 = 474, 10 above the button, and both end at 488 on the
    // right.
    static const WindowForm form{
        .name = usageWindow,
        .caption = "使用说明",
        .outerWidth = 500,
        .outerHeight = 540,
        .parent = WindowParent::MainWindow,
        .controls =
            {
                {.name = usageLabel, .kind = ControlKind::Label, .geometry = {12, 10, 476, 464}},
                {.name = usageOkButton,
                 .kind = ControlKind::PushButton,
                 .geometry = {418, 484, 70, 24},
                 .caption = "确定"},
            },
        .events = {{usageOkButton, ControlEvent::Clicked, onUsageOkClicked}},
        .defaultButton = usageOkButton,
        .cancelButton = usageOkButton,
    };
    return form;
}

void onUsageCommand(Program& program) {
    const QString window = usageWindow;
    program.runtime.loadWindow(usageWindowForm());
    // The label exists only once the window is loaded. Plain text keeps QLabel from guessing
    // whether the content is rich text, and wrapping is needed because each menu's commands form
    // one long line. If no QLabel is found, only this formatting is skipped.
    if (auto* label = qobject_cast<QLabel*>(program.runtime.control(window, usageLabel))) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextFormat(Qt::PlainText);
    }
    // Built anew at each opening, from the entries as they are now.
    program.runtime.setControlCaption(
        window, usageLabel,
        usageText(program.runtime.menuEntries(), program.runtime.extraKeys()));
}

void onUsageOkClicked(Program& program) {
    program.runtime.destroyWindow(usageWindow);
}
