#pragma once

#include "app/busy_cursor.h"
#include "app/form.h"

#include <QAction>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class ColorPicker;
class EditorControl;
class FileDialogComponent;
class FontDialogComponent;
class MainWindow;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPrinter;
class QStatusBar;
class QTimer;
class QWidget;

// The operations the handlers use on windows, dialogs, menus and controls. Everything that
// touches a widget for a handler goes through here or through EditorControl.
class WindowRuntime : public QObject {
    Q_OBJECT
public:
    // Message box flags and the codes it returns.
    static constexpr int ErrorOk = 16;
    static constexpr int QuestionYesNoCancel = 35;
    static constexpr int QuestionYesNo = 36;
    static constexpr int InformationOk = 64;
    static constexpr int WarningOkCancel = 49;
    static constexpr int Ok = 0;
    static constexpr int Cancel = 1;
    static constexpr int Yes = 5;
    static constexpr int No = 6;

    // Every window gets windowIcon, which picture boxes show too.
    WindowRuntime(const MainWindowForm& form, const std::vector<MenuEntry>& menuTree,
                  const QIcon& windowIcon = {});
    ~WindowRuntime() override;

    // Connects every menu item, form event and window to the program's handlers.
    void bind(Program* program);
    Program* program() const { return m_program; }

    MainWindow* mainWindow() const;
    QPlainTextEdit* editorWidget() const { return m_editorWidget; }
    EditorControl& editor() const { return *m_editor; }
    QTimer* timer() const { return m_timer; }
    QStatusBar* statusBar() const { return m_statusBar; }
    void setStatusPanelText(int panel, const QString& text);
    QString statusPanelText(int panel) const;
    QLabel* statusPanel(int panel) const;
    FileDialogComponent& fileDialog() const { return *m_fileDialog; }
    FontDialogComponent& fontDialog() const { return *m_fontDialog; }
    QPrinter& printer() const { return *m_printer; }

    void setCaption(const QString& caption);
    QString caption() const;
    void maximizeMainWindow();

    // Shows a modal message box with the text as it is written (never read as HTML); returns
    // Cancel, Yes, No or Ok.
    int messageBox(const QString& text, int flags, const QString& title);

    // Menu entries by their 1-based row in the menu tree.
    QAction* menuItem(int entry) const;
    QMenu* menu(int titleEntry) const;
    // The menu tree as the window was built from it.
    const std::vector<MenuEntry>& menuEntries() const { return m_entries; }
    int entryOf(const QAction* item) const;
    // Keys of the main window beyond the menu tree's shortcuts; each runs its handler.
    void addExtraKeys(const std::vector<ExtraKey>& keys);
    const std::vector<ExtraKey>& extraKeys() const { return m_extraKeys; }
    // The menu item whose click is being handled, or nullptr outside a menu handler.
    QAction* firedMenuItem() const { return m_firedItem; }
    // From now on a click on fromEntry runs the handler of toEntry.
    void routeMenuItem(int fromEntry, int toEntry);
    void popupMenu(int titleEntry, const QPoint& globalPosition);
    // Runs the handler of an entry as a click on it would (used by shortcuts and tests).
    void triggerMenuItem(int entry);

    // Secondary windows, by form name ("FindDialog", "AboutWindow", ...).
    QWidget* loadWindow(const WindowForm& form);
    QWidget* window(const QString& name) const;
    void destroyWindow(const QString& name);
    // Puts the window above the main window without taking the focus from the editor.
    void restackWindow(const QString& name, int level = 0);

    // Properties of a control of a secondary window.
    QWidget* control(const QString& window, const QString& control) const;
    QString controlText(const QString& window, const QString& control) const;
    void setControlCaption(const QString& window, const QString& control, const QString& text);
    bool isControlChecked(const QString& window, const QString& control) const;
    void setControlEnabled(const QString& window, const QString& control, bool enabled);
    bool isControlEnabled(const QString& window, const QString& control) const;
    QColor pickerColor(const QString& window, const QString& control) const;

    // Sizes a window so that its outer size, frame included, is width x height.
    static void setOuterSize(QWidget* window, int width, int height, bool fixed);
    // Keeps a fixed window's outer size once the window manager's frame is known, which is
    // only after the window is mapped.
    static void keepOuterSize(QWidget* window, int width, int height, bool fixed,
                              QPoint position = QPoint(-1, -1));

private:
    void buildMainWindow(const MainWindowForm& form);
    void buildMenus(const std::vector<MenuEntry>& menuTree);
    void runMenuHandler(int entry, QAction* item);
    QWidget* buildControl(const ControlForm& form, QWidget* parent) const;
    QPoint openingPosition(const QWidget* opening) const;
    void layoutStatusPanels();
    bool eventFilter(QObject* watched, QEvent* event) override;
    struct LoadedWindow {
        QPointer<QWidget> window;
        QHash<QString, QWidget*> controls; // children of window, by their form names
    };

    std::unique_ptr<MainWindow> m_mainWindow;
    Program* m_program = nullptr;
    QPlainTextEdit* m_editorWidget = nullptr;
    EditorControl* m_editor = nullptr;
    QTimer* m_timer = nullptr;
    QStatusBar* m_statusBar = nullptr;
    std::vector<QLabel*> m_panels;
    std::vector<int> m_panelWidths; // as the form gives them; -1 takes the rest of the bar
    FileDialogComponent* m_fileDialog = nullptr;
    FontDialogComponent* m_fontDialog = nullptr;
    std::unique_ptr<QPrinter> m_printer;
    QPointer<QObject> m_mainPlacement; // gives the main window its form geometry once framed
    QIcon m_windowIcon;

    std::vector<MenuEntry> m_entries;       // index 0 is row 1
    std::vector<ExtraKey> m_extraKeys;
    std::vector<QPointer<QAction>> m_items; // one per entry
    std::vector<QPointer<QMenu>> m_menus;   // for title entries
    std::vector<Handler> m_handlers;        // current click handler per entry
    QPointer<QAction> m_firedItem;
    QHash<QString, LoadedWindow> m_windows;
};

// Key sequence of a shortcut code of the menu tree: 1..26 are Ctrl+A..Ctrl+Z, 27 on F1...,
// and 76 is the key of Edit > 删除.
QKeySequence shortcutForCode(int code);
