#include "search/search_commands.h"

#include "text/gbk_codec.h"
#include "app/window_runtime.h"
#include "search/text_search.h"

namespace {

const QString dialog = QStringLiteral("ReplaceDialog");

QByteArray boxText(Program& program, const char* box) {
    return gbk::encode(program.runtime.controlText(dialog, QString::fromUtf8(box)));
}

} // namespace

const WindowForm& replaceDialogForm() {
    static const WindowForm form{
        .name = "ReplaceDialog",
        .caption = "查找替换对话框",
        .outerWidth = 382,
        .outerHeight = 176,
        .parent = WindowParent::None,
        .controls =
            {
                {"标签1", ControlKind::Label, {16, 14, 56, 24}, "查找内容："},
                {"编辑框1", ControlKind::LineEdit, {75, 14, 185, 24}},
                {"标签2", ControlKind::Label, {16, 49, 56, 24}, "替换内容："},
                {"编辑框2", ControlKind::LineEdit, {75, 49, 185, 24}},
                {"选择框1", ControlKind::CheckBox, {16, 88, 94, 16}, "不区分大小写"},
                {"分组框1", ControlKind::GroupBox, {142, 85, 120, 48}, "查找方向"},
                {"单选框1", ControlKind::RadioButton, {10, 21, 48, 16}, "向上", "分组框1"},
                {"单选框2", ControlKind::RadioButton, {64, 21, 48, 16}, "向下", "分组框1", true},
                {.name = "替换次数标签",
                 .kind = ControlKind::Label,
                 .geometry = {16, 112, 80, 16},
                 .textColor = 0x1034C2},
                {.name = "按钮1",
                 .kind = ControlKind::PushButton,
                 .geometry = {278, 15, 80, 24},
                 .caption = "查找下一个",
                 .enabled = false},
                {.name = "按钮3",
                 .kind = ControlKind::PushButton,
                 .geometry = {278, 44, 80, 24},
                 .caption = "替换",
                 .enabled = false},
                {.name = "按钮4",
                 .kind = ControlKind::PushButton,
                 .geometry = {278, 73, 80, 24},
                 .caption = "全部替换",
                 .enabled = false},
                {"按钮2", ControlKind::PushButton, {278, 103, 80, 24}, "退出"},
            },
        .events =
            {
                {"编辑框1", ControlEvent::TextChanged, onReplaceDialogTextChanged},
                {"单选框1", ControlEvent::Clicked, onReplaceDialogUp},
                {"单选框2", ControlEvent::Clicked, onReplaceDialogDown},
                {"按钮1", ControlEvent::Clicked, onReplaceDialogFindNext},
                {"按钮3", ControlEvent::Clicked, onReplaceDialogReplace},
                {"按钮4", ControlEvent::Clicked, onReplaceDialogReplaceAll},
                {"按钮2", ControlEvent::Clicked, onReplaceDialogExit},
            },
        .onCreated = onReplaceDialogCreated,
    };
    return form;
}

void onFindReplaceCommand(Program& program) {
    program.runtime.loadWindow(replaceDialogForm());
}

void onReplaceDialogCreated(Program&) {}

void onReplaceDialogTextChanged(Program& program) {
    WindowRuntime& runtime = program.runtime;
    const bool enabled = !runtime.controlText(dialog, QStringLiteral("编辑框1")).isEmpty();
    for (const char* button : {"按钮1", "按钮3", "按钮4"})
        runtime.setControlEnabled(dialog, QString::fromUtf8(button), enabled);
}

void onReplaceDialogUp(Program& program) {
    WindowRuntime& runtime = program.runtime;
    if (runtime.isControlChecked(dialog, QStringLiteral("单选框1")))
        runtime.setControlCaption(dialog, QStringLiteral("按钮1"), QStringLiteral("查找上一个"));
}

void onReplaceDialogDown(Program& program) {
    WindowRuntime& runtime = program.runtime;
    if (runtime.isControlChecked(dialog, QStringLiteral("单选框2")))
        runtime.setControlCaption(dialog, QStringLiteral("按钮1"), QStringLiteral("查找下一个"));
}

void onReplaceDialogFindNext(Program& program) {
    ProgramState& state = program.state;
    WindowRuntime& runtime = program.runtime;
    state.findText = boxText(program, "编辑框1");
    state.caseInsensitive = runtime.isControlChecked(dialog, QStringLiteral("选择框1"));
    state.searchDown = runtime.isControlChecked(dialog, QStringLiteral("单选框2"));
    findNext(program);
    runtime.restackWindow(dialog, 1);
}

void onReplaceDialogReplace(Program& program) {
    ProgramState& state = program.state;
    state.findText = boxText(program, "编辑框1");
    state.replaceText = boxText(program, "编辑框2");
    replaceSelection(program);
    program.runtime.restackWindow(dialog, 1);
}

void onReplaceDialogReplaceAll(Program& program) {
    ProgramState& state = program.state;
    state.findText = boxText(program, "编辑框1");
    state.replaceText = boxText(program, "编辑框2");
    // Inverted on purpose: during Replace All the flag means "case counts".
    state.caseInsensitive = !program.runtime.isControlChecked(dialog, QStringLiteral("选择框1"));
    state.replaceCount = countOccurrences(program);
    replaceAll(program);
    program.runtime.setControlCaption(
        dialog, QStringLiteral("替换次数标签"),
        joinTexts({u"成功替换", QString::number(state.replaceCount), u"处！"}));
}

void onReplaceDialogExit(Program& program) {
    program.runtime.destroyWindow(dialog);
}
