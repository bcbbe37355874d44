/*
 * Lays out the find and replace dialog and runs its three actions on the editor. The handlers copy
 * the boxes into program.state as GBK bytes and then call the engines, which take their input from
 * there. Find Next records the match position that a later Replace click relies on, while Replace
 * All counts first and replaces second. The case flag in the shared state changes its meaning
 * between these actions, so the order in which it is written matters.
 */
#include "search/search_commands.h"

#include "app/editor_control.h"
#include "app/window_runtime.h"
#include "search/text_search.h"
#include "text/gbk_codec.h"

namespace {

// The dialog and its controls, named once for the form and the handlers.
constexpr const char* dialog = replaceDialogName;
constexpr char findLabel[] = "标签1";
constexpr char findBox[] = "编辑框1";
constexpr char replaceLabel[] = "标签2";
constexpr char replaceBox[] = "编辑框2";
constexpr char ignoreCaseBox[] = "选择框1";
constexpr char directionGroup[] = "分组框1";
constexpr char upButton[] = "单选框1";
constexpr char downButton[] = "单选框2";
constexpr char countLabel[] = "替换次数标签";
constexpr char findNextButton[] = "按钮1";
constexpr char replaceButton[] = "按钮3";
constexpr char replaceAllButton[] = "按钮4";
constexpr char exitButton[] = "按钮2";

// Current text of one of this dialog's boxes in GBK, the form the engines compare with and write
// into the document.
QByteArray boxText(Program& program, const char* box) {
    return gbk::encode(program.runtime.controlText(dialog, box));
}

} // namespace

const WindowForm& replaceDialogForm() {
    // Built once, on the first call. The count label starts without a caption and is filled by
    // Replace All; the three action buttons start disabled until there is text to find.
    static const WindowForm form{
        .name = dialog,
        .caption = "查找替换对话框",
        .outerWidth = 382,
        .outerHeight = 176,
        .parent = WindowParent::None,
        .controls =
            {
                {findLabel, ControlKind::Label, {16, 14, 56, 24}, "查找内容："},
                {findBox, ControlKind::LineEdit, {75, 14, 185, 24}},
                {replaceLabel, ControlKind::Label, {16, 49, 56, 24}, "替换内容："},
                {replaceBox, ControlKind::LineEdit, {75, 49, 185, 24}},
                {ignoreCaseBox, ControlKind::CheckBox, {16, 88, 94, 16}, "不区分大小写"},
                {directionGroup, ControlKind::GroupBox, {142, 85, 120, 48}, "查找方向"},
                {upButton, ControlKind::RadioButton, {10, 21, 48, 16}, "向上", directionGroup},
                {downButton,
                 ControlKind::RadioButton,
                 {64, 21, 48, 16},
                 "向下",
                 directionGroup,
                 true},
                {.name = countLabel,
                 .kind = ControlKind::Label,
                 .geometry = {16, 112, 80, 16},
                 .textColor = 0x1034C2},
                {.name = findNextButton,
                 .kind = ControlKind::PushButton,
                 .geometry = {278, 15, 80, 24},
                 .caption = "查找下一个",
                 .enabled = false},
                {.name = replaceButton,
                 .kind = ControlKind::PushButton,
                 .geometry = {278, 44, 80, 24},
                 .caption = "替换",
                 .enabled = false},
                {.name = replaceAllButton,
                 .kind = ControlKind::PushButton,
                 .geometry = {278, 73, 80, 24},
                 .caption = "全部替换",
                 .enabled = false},
                {exitButton, ControlKind::PushButton, {278, 103, 80, 24}, "退出"},
            },
        .events =
            {
                {findBox, ControlEvent::TextChanged, onReplaceDialogTextChanged},
                {upButton, ControlEvent::Clicked, onReplaceDialogUp},
                {downButton, ControlEvent::Clicked, onReplaceDialogDown},
                {findNextButton, ControlEvent::Clicked, onReplaceDialogFindNext},
                {replaceButton, ControlEvent::Clicked, onReplaceDialogReplace},
                {replaceAllButton, ControlEvent::Clicked, onReplaceDialogReplaceAll},
                {exitButton, ControlEvent::Clicked, onReplaceDialogExit},
            },
        .onCreated = onReplaceDialogCreated,
        .defaultButton = findNextButton,
        .cancelButton = exitButton,
        .focusControl = findBox,
    };
    return form;
}

void onFindReplaceCommand(Program& program) {
    program.runtime.loadWindow(replaceDialogForm());
}

// Nothing to prepare, since the form already describes the starting state; its onCreated entry
// names this handler.
void onReplaceDialogCreated(Program&) {}

void onReplaceDialogTextChanged(Program& program) {
    WindowRuntime& runtime = program.runtime;
    // Only the find box decides. The replacement may stay empty, and the found text is then
    // replaced by nothing.
    const bool enabled = !runtime.controlText(dialog, findBox).isEmpty();
    for (const char* button : {findNextButton, replaceButton, replaceAllButton})
        runtime.setControlEnabled(dialog, button, enabled);
}

void onReplaceDialogUp(Program& program) {
    WindowRuntime& runtime = program.runtime;
    if (runtime.isControlChecked(dialog, upButton))
        runtime.setControlCaption(dialog, findNextButton, QStringLiteral("查找上一个"));
}

void onReplaceDialogDown(Program& program) {
    WindowRuntime& runtime = program.runtime;
    if (runtime.isControlChecked(dialog, downButton))
        runtime.setControlCaption(dialog, findNextButton, QStringLiteral("查找下一个"));
}

void onReplaceDialogFindNext(Program& program) {
    ProgramState& state = program.state;
    WindowRuntime& runtime = program.runtime;
    state.findText = boxText(program, findBox);
    // Written anew on each search, which also ends the inverted sense that Replace All leaves in
    // the flag.
    state.caseInsensitive = runtime.isControlChecked(dialog, ignoreCaseBox);
    state.searchDown = runtime.isControlChecked(dialog, downButton);
    findNext(program);
    runtime.restackWindow(dialog, 1);
}

// Replaces the occurrence the last search selected and does not move on to the next one. The case
// box is not read here: replaceSelection compares with the flag of that last search, so a changed
// tick counts only after another Find Next. If the find box was edited since, the new text must
// still match at the old position, or the document stays as it is.
void onReplaceDialogReplace(Program& program) {
    ProgramState& state = program.state;
    state.findText = boxText(program, findBox);
    state.replaceText = boxText(program, replaceBox);
    replaceSelection(program);
    program.runtime.restackWindow(dialog, 1);
}

void onReplaceDialogReplaceAll(Program& program) {
    ProgramState& state = program.state;
    state.findText = boxText(program, findBox);
    state.replaceText = boxText(program, replaceBox);
    // Inverted on purpose: during Replace All the flag means "case counts".
    state.caseInsensitive = !program.runtime.isControlChecked(dialog, ignoreCaseBox);
    {
        // The inner block ends the life of busy before the result is shown.
        const BusyCursor busy(program.editor.byteLength());
        // With the box ticked the flag is false, the count passes it on as caseSensitive, and "ab"
        // also matches "AB". The count also sets searchPos to -1, so a Replace click does nothing
        // until another search succeeds.
        state.replaceCount = countOccurrences(program);
        // Reuses the list the count has just made, as long as the text, the pattern and the flag
        // are unchanged; setting any of them between the two calls would cost a second search.
        replaceAll(program);
    }
    // Shows the number counted before the replacement, as replaceAll returns none.
    program.runtime.setControlCaption(
        dialog, countLabel, joinTexts({u"成功替换", QString::number(state.replaceCount), u"处！"}));
}

void onReplaceDialogExit(Program& program) {
    program.runtime.destroyWindow(dialog);
}
