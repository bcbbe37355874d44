#include "ui/background_color_window.h"

#include "app/editor_control.h"
#include "app/window_runtime.h"

namespace {

const QString windowName = QStringLiteral("BackgroundColorWindow");

} // namespace

const WindowForm& backgroundColorWindowForm() {
    static const WindowForm form{
        "BackgroundColorWindow",
        " 更改文本背景色",
        231,
        72,
        WindowParent::MainWindow,
        {
            {"按钮1", ControlKind::PushButton, {160, 10, 50, 20}, "关闭"},
            {"颜色选择器1", ControlKind::ColorPicker, {12, 8, 130, 24}},
        },
        {
            {"按钮1", ControlEvent::Clicked, onBackgroundCloseClicked},
            {"颜色选择器1", ControlEvent::ColorPicked, onBackgroundColorPicked},
        },
    };
    return form;
}

void onSetBackground(Program& program) {
    program.runtime.loadWindow(backgroundColorWindowForm());
}

void onBackgroundColorPicked(Program& program) {
    program.editor.setBackgroundColor(
        program.runtime.pickerColor(windowName, QStringLiteral("颜色选择器1")));
}

void onBackgroundCloseClicked(Program& program) {
    program.runtime.destroyWindow(windowName);
}
