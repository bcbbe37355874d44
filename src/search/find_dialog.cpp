#include "search/search_commands.h"

#include "text/gbk_codec.h"
#include "app/window_runtime.h"

namespace {

const QString dialog = QStringLiteral("FindDialog");

} // namespace

const WindowForm& findDialogForm() {
    static const WindowForm form{
        .name = "FindDialog",
        .caption = "查找对话框",
        .outerWidth = 279,
        .outerHeight = 174,
        .parent = WindowParent::None,
        .controls =
            {
                {"标签1", ControlKind::Label, {16, 14, 48, 24}, "查找内容"},
                {"编辑框1", ControlKind::LineEdit, {71, 14, 185, 24}},
                {"选择框1", ControlKind::CheckBox, {21, 60, 94, 24}, "不区分大小写"},
                {"分组框1", ControlKind::GroupBox, {136, 45, 120, 48}, "查找方向"},
                {"单选框1", ControlKind::RadioButton, {10, 21, 48, 16}, "向上", "分组框1"},
                {"单选框2", ControlKind::RadioButton, {64, 21, 48, 16}, "向下", "分组框1", true},
                {.name = "按钮1",
                 .kind = ControlKind::PushButton,
                 .geometry = {38, 104, 80, 24},
                 .caption = "查找下一个",
                 .enabled = false},
                {"按钮2", ControlKind::PushButton, {147, 104, 80, 24}, "取消"},
            },
        .events =
            {
                {"编辑框1", ControlEvent::TextChanged, onFindDialogTextChanged},
                {"单选框1", ControlEvent::Clicked, onFindDialogUp},
                {"单选框2", ControlEvent::Clicked, onFindDialogDown},
                {"按钮1", ControlEvent::Clicked, onFindDialogFindNext},
                {"按钮2", ControlEvent::Clicked, onFindDialogCancel},
            },
    };
    return form;
}

void onFindCommand(Program& program) {
    program.runtime.loadWindow(findDialogForm());
}

void onFindNextCommand(Program& program) {
    onFindCommand(program);
}

void onFindDialogTextChanged(Program& program) {
    WindowRuntime& runtime = program.runtime;
    const bool empty = runtime.controlText(dialog, QStringLiteral("编辑框1")).isEmpty();
    runtime.setControlEnabled(dialog, QStringLiteral("按钮1"), !empty);
}

void onFindDialogUp(Program& program) {
    WindowRuntime& runtime = program.runtime;
    if (runtime.isControlChecked(dialog, QStringLiteral("单选框1")))
        runtime.setControlCaption(dialog, QStringLiteral("按钮1"), QStringLiteral("查找上一个"));
}

void onFindDialogDown(Program& program) {
    WindowRuntime& runtime = program.runtime;
    if (runtime.isControlChecked(dialog, QStringLiteral("单选框2")))
        runtime.setControlCaption(dialog, QStringLiteral("按钮1"), QStringLiteral("查找下一个"));
}

void onFindDialogFindNext(Program& program) {
    ProgramState& state = program.state;
    WindowRuntime& runtime = program.runtime;
    state.findText = gbk::encode(runtime.controlText(dialog, QStringLiteral("编辑框1")));
    state.caseInsensitive = runtime.isControlChecked(dialog, QStringLiteral("选择框1"));
    state.searchDown = runtime.isControlChecked(dialog, QStringLiteral("单选框2"));
    findNext(program);
    runtime.restackWindow(dialog);
}

void onFindDialogCancel(Program& program) {
    program.runtime.destroyWindow(dialog);
}
