/*
 * Keeps the main window's fixed settings, from caption and geometry to editor font, status panels
 * and file dialog, in one constant read by reference.
 */
#include "shell/main_window_form.h"

#include "app/dialogs.h"

const MainWindowForm& mainWindowForm() {
    // Built on the first call and shared from then on. C++ requires designated initializers to
    // follow the order in which the struct declares its members, so a new value must go in at its
    // member's place.
    static const MainWindowForm form{
        .caption = "栖简记事本 V3.0",
        .left = 50,
        .top = 50,
        .outerWidth = 384,
        .outerHeight = 283,
        .timerInterval = 50,
        .statusBarHeight = 20,
        .editorGeometry = {1, 1, 376, 208},
        // 宋体 is matched through the platform's font substitution to an installed CJK face.
        .editorFontFamily = "宋体",
        .editorFontPixelSize = 14,
        .editorTextColor = 0x000000,
        .editorBackgroundColor = 0xFFFFFF,
        .statusPanels =
            {
                {70, "文本行数："},
                {60, ""},
                {70, "文本字数："},
                {90, ""},
                {70, "光标位置："},
                {90, ""},
                {70, "鼠标位置："},
                {-1, ""},
                {80, "GBK"},
            },
        .fileDialogKind = 0,
        .fileDialogTitle = "",
        .fileDialogFilter = textFileFilter,
        .fileDialogDefaultExtension = textFileExtension,
        .fileDialogFileName = "",
    };
    return form;
}
