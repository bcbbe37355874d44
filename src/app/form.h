#pragma once

#include "app/program.h"

#include <QRgb>

#include <vector>

// A window declared as data: its settings, its controls and which handler each event runs.
// WindowRuntime::loadWindow builds the widgets from it.

enum class ControlKind {
    Label,
    LineEdit,
    CheckBox,
    RadioButton,
    GroupBox,
    PushButton,
    ColorPicker,
    Hyperlink,
    PictureBox,
};

enum class ControlEvent {
    Clicked,
    TextChanged,
    ColorPicked,
};

struct Geometry {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

struct ControlForm {
    const char* name;
    ControlKind kind;
    Geometry geometry;
    const char* caption = "";
    const char* parent = nullptr; // name of the group box that holds it
    bool checked = false;
    bool enabled = true;
    QRgb textColor = 0;             // 0: the platform's default
    const char* resource = nullptr; // hyperlink address, or picture resource path
};

struct EventBindingForm {
    const char* control;
    ControlEvent event;
    Handler handler;
};

enum class WindowParent {
    None,       // a top-level window of its own
    MainWindow, // transient for the main window: stays above it, closes with it
};

struct WindowForm {
    const char* name; // objectName of the window, e.g. "FindDialog"
    const char* caption;
    int outerWidth;
    int outerHeight;
    WindowParent parent;
    std::vector<ControlForm> controls;
    std::vector<EventBindingForm> events;
    Handler onCreated = nullptr;
    // Enter presses defaultButton when it is enabled; Esc and the close box press cancelButton.
    const char* defaultButton = nullptr;
    const char* cancelButton = nullptr;
    // The control with the keyboard focus when the window opens. Loading the window again
    // while it is open brings it forward, with the text selected when this is a text box.
    const char* focusControl = nullptr;
};

// One entry of the main window's menu tree.
struct MenuEntry {
    const char* caption; // "&" before the access key; "-" for a separator
    int level;           // 0: a menu title, 1: an item of the title above it
    int shortcut;        // 0: none; see shortcutForCode()
    int flags;           // MenuEntry::Hidden | MenuEntry::Checked
    Handler handler;     // nullptr for titles and separators

    static constexpr int Hidden = 1;
    static constexpr int Checked = 4;
};

// A key of the main window that no menu entry shows (redo, zoom, go to line, ...).
struct ExtraKey {
    const char* keys;    // QKeySequence's portable text; several keys are separated by "; "
    const char* command; // what the keys do, as the usage window lists it
    Handler handler;
};

struct StatusPanelForm {
    int width; // -1: the rest of the bar
    const char* text;
};

// The main window's own settings and those of its six controls.
struct MainWindowForm {
    const char* caption;
    int left;
    int top;
    int outerWidth;
    int outerHeight;
    int timerInterval;
    // The status bar keeps itself along the bottom of the window at its full width; only its
    // height is the form's.
    int statusBarHeight;
    Geometry editorGeometry;
    const char* editorFontFamily;
    int editorFontPixelSize;
    QRgb editorTextColor;
    QRgb editorBackgroundColor;
    std::vector<StatusPanelForm> statusPanels;
    int fileDialogKind;
    const char* fileDialogTitle;
    const char* fileDialogFilter;
    const char* fileDialogDefaultExtension;
    const char* fileDialogFileName;
};
