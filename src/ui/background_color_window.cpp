/*
 * Describes the small background color window as a static form and handles its events. The command
 * handler loads that form; a picked color is read back from the picker and goes straight to the
 * editor, with no confirming step. Closing destroys the window by its name.
 */
#include "ui/background_color_window.h"

#include "app/editor_control.h"
#include "app/window_runtime.h"

namespace {

// The window and its controls, named once for the form and the handlers.
constexpr char windowName[] = "BackgroundColorWindow";
constexpr char closeButton[] = "按钮1";
constexpr char colorPicker[] = "颜色选择器1";

} // namespace

const WindowForm& backgroundColorWindowForm() {
    // Built once, on the first call; later calls return the same object, so the reference stays
    // valid.
    static const WindowForm form{
        .name = windowName,
        .caption = " 更改文本背景色",
        .outerWidth = 231,
        .outerHeight = 72,
        .parent = WindowParent::MainWindow,
        .controls =
            {
                {closeButton, ControlKind::PushButton, {160, 10, 50, 20}, "关闭"},
                {colorPicker, ControlKind::ColorPicker, {12, 8, 130, 24}},
            },
        .events =
            {
                {closeButton, ControlEvent::Clicked, onBackgroundCloseClicked},
                {colorPicker, ControlEvent::ColorPicked, onBackgroundColorPicked},
            },
        .cancelButton = closeButton,
    };
    return form;
}

void onSetBackground(Program& program) {
    program.runtime.loadWindow(backgroundColorWindowForm());
}

void onBackgroundColorPicked(Program& program) {
    program.editor.setBackgroundColor(program.runtime.pickerColor(windowName, colorPicker));
}

void onBackgroundCloseClicked(Program& program) {
    program.runtime.destroyWindow(windowName);
}
