/*
 * Lays out the find dialog and turns its clicks into searches over the editor. The form ties the
 * control events to the handlers here, which look the controls up by name and keep no state of
 * their own. A click on the find button copies the text, the case choice and the direction into
 * program.state; findNext then searches from the editor's selection and selects what it finds.
 */
#include "search/search_commands.h"

#include "app/window_runtime.h"
#include "text/gbk_codec.h"

namespace {

// The dialog and its controls, named once for the form and the handlers.
constexpr char dialog[] = "FindDialog";
// The replace dialog uses some of the same control names, so a lookup passes the dialog name along
// with them.
constexpr char findLabel[] = "标签1";
constexpr char findBox[] = "编辑框1";
constexpr char ignoreCaseBox[] = "选择框1";
constexpr char directionGroup[] = "分组框1";
constexpr char upButton[] = "单选框1";
constexpr char downButton[] = "单选框2";
constexpr char findNextButton[] = "按钮1";
constexpr char cancelButton[] = "按钮2";

} // namespace

const WindowForm& findDialogForm() {
    // Built on the first call and kept, so the returned reference stays valid. The find button
    // starts disabled because its box starts empty.
    static const WindowForm form{
        .name = dialog,
        .caption = "查找对话框",
        .outerWidth = 279,
        .outerHeight = 174,
        .parent = WindowParent::None,
        .controls =
            {
                {findLabel, ControlKind::Label, {16, 14, 48, 24}, "查找内容"},
                {findBox, ControlKind::LineEdit, {71, 14, 185, 24}},
                {ignoreCaseBox, ControlKind::CheckBox, {21, 60, 94, 24}, "不区分大小写"},
                {directionGroup, ControlKind::GroupBox, {136, 45, 120, 48}, "查找方向"},
                {upButton, ControlKind::RadioButton, {10, 21, 48, 16}, "向上", directionGroup},
                {downButton,
                 ControlKind::RadioButton,
                 {64, 21, 48, 16},
                 "向下",
                 directionGroup,
                 true},
                {.name = findNextButton,
                 .kind = ControlKind::PushButton,
                 .geometry = {38, 104, 80, 24},
                 .caption = "查找下一个",
                 .enabled = false},
                {cancelButton, ControlKind::PushButton, {147, 104, 80, 24}, "取消"},
            },
        .events =
            {
                {findBox, ControlEvent::TextChanged, onFindDialogTextChanged},
                {upButton, ControlEvent::Clicked, onFindDialogUp},
                {downButton, ControlEvent::Clicked, onFindDialogDown},
                {findNextButton, ControlEvent::Clicked, onFindDialogFindNext},
                {cancelButton, ControlEvent::Clicked, onFindDialogCancel},
            },
        .defaultButton = findNextButton,
        .cancelButton = cancelButton,
        .focusControl = findBox,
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
    // Blanks are not trimmed: a single space can be searched for.
    const bool empty = runtime.controlText(dialog, findBox).isEmpty();
    runtime.setControlEnabled(dialog, findNextButton, !empty);
}

// Changes only the caption; the direction itself is read from the radio buttons when a search
// starts.
void onFindDialogUp(Program& program) {
    WindowRuntime& runtime = program.runtime;
    if (runtime.isControlChecked(dialog, upButton))
        runtime.setControlCaption(dialog, findNextButton, QStringLiteral("查找上一个"));
}

void onFindDialogDown(Program& program) {
    WindowRuntime& runtime = program.runtime;
    if (runtime.isControlChecked(dialog, downButton))
        runtime.setControlCaption(dialog, findNextButton, QStringLiteral("查找下一个"));
}

void onFindDialogFindNext(Program& program) {
    ProgramState& state = program.state;
    WindowRuntime& runtime = program.runtime;
    // Encoded because findNext compares bytes and selects findText.size() of them: 中文 is two
    // characters but four GBK bytes.
    state.findText = gbk::encode(runtime.controlText(dialog, findBox));
    state.caseInsensitive = runtime.isControlChecked(dialog, ignoreCaseBox);
    state.searchDown = runtime.isControlChecked(dialog, downButton);
    // Reads the three fields set above, so they must be filled first. A search down starts behind
    // the selection and one up looks before its start, so repeated clicks move on.
    findNext(program);
    runtime.restackWindow(dialog);
}

void onFindDialogCancel(Program& program) {
    program.runtime.destroyWindow(dialog);
}
