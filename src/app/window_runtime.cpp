#include "app/window_runtime.h"

#include "app/color_picker.h"
#include "app/dialogs.h"
#include "app/editor_control.h"
#include "app/editor_widget.h"
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>

#include <functional>
#include <utility>

namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A secondary window. QDialog gives Enter to the default button; Esc and the close box come to
// reject(), which presses the form's cancel button so that they close the window the way the
// button does, through its handler.
class FormWindow : public QDialog {
public:
    FormWindow(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
        // As a shortcut, Esc also reaches the window from a control that keeps keys to itself
        // (the colour picker's list).
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        connect(escape, &QShortcut::activated, this, &FormWindow::reject);
    }
    QPointer<QPushButton> cancelButton;

    // Focuses a box with all its text selected. Activating the window moves the focus again
    // and drops the selection, so the selection is made once more when the window is active.
    void focusWithTextSelected(QLineEdit* box) {
        m_selectWhenActive = box;
        box->setFocus(Qt::OtherFocusReason);
        box->selectAll();
    }

protected:
    void changeEvent(QEvent* event) override {
        QDialog::changeEvent(event);
        if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_selectWhenActive) {
            QTimer::singleShot(0, m_selectWhenActive, [box = m_selectWhenActive] {
                box->setFocus(Qt::OtherFocusReason);
                box->selectAll();
            });
            m_selectWhenActive = nullptr;
        }
    }

private:
    QPointer<QLineEdit> m_selectWhenActive;

    void reject() override {
        if (cancelButton && cancelButton->isEnabled())
            cancelButton->click();
        // Without a bound handler the button closes nothing; the window still has to go.
        if (isVisible())
            QDialog::reject();
    }
};

// Gives a window its outer size once the window manager's frame around it is known, which is
// only after the window is mapped. A fixed window keeps it whenever the frame changes; a
// resizable one gets it once, and only then runs `whenPlaced` (the main window maximises
// then, so that the window manager keeps the form's geometry to restore on un-maximising).
class OuterSizeKeeper : public QObject {
public:
    OuterSizeKeeper(QWidget* window, QSize outer, bool fixed, QPoint position)
        : QObject(window), m_window(window), m_outer(outer), m_fixed(fixed), m_position(position) {
        window->installEventFilter(this);
    }

    bool isPlaced() const { return m_placed; }

    // Runs `action` once the window has its outer geometry, or after `patience` regardless
    // (without a window manager no frame ever comes).
    void whenPlaced(std::function<void()> action, int patience) {
        m_whenPlaced = std::move(action);
        apply();
        QTimer::singleShot(patience, this, [this] { placed(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
            QTimer::singleShot(0, this, [this] { apply(); });
            break;
        default:
            break;
        }
        return false;
    }

private:
    void apply() {
        if (!m_window->isVisible() || (m_window->windowState() & ~Qt::WindowActive))
            return;
        const QSize frame = m_window->frameGeometry().size() - m_window->geometry().size();
        if (m_fixed) {
            if (frame != m_frame)
                resize();
            m_frame = frame;
            return;
        }
        if (m_placed || frame.isNull())
            return;
        if (m_window->frameGeometry() == QRect(m_position, m_outer)) {
            placed();
            return;
        }
        if (frame != m_frame)
            resize();
        m_frame = frame;
        if (m_window->frameGeometry() == QRect(m_position, m_outer))
            placed();
    }

    void resize() {
        WindowRuntime::setOuterSize(m_window, m_outer.width(), m_outer.height(), m_fixed);
        if (m_position.x() >= 0)
            m_window->move(m_position);
    }

    void placed() {
        m_placed = true;
        if (auto action = std::exchange(m_whenPlaced, nullptr))
            action();
    }

    QWidget* m_window;
    QSize m_outer;
    bool m_fixed;
    QPoint m_position;
    QSize m_frame{-1, -1};
    bool m_placed = false;
    std::function<void()> m_whenPlaced;
};

// A one-line label shows all of its caption: it grows to the right as far as the next control
// on its row (or the window's edge) allows, and beyond that its font gets smaller.
void showWholeCaption(QLabel* label, const QString& caption) {
    label->setText(caption);
    if (label->wordWrap() || !label->parentWidget())
        return;
    if (!label->property("formWidth").isValid()) {
        label->setProperty("formWidth", label->width());
        label->setProperty("formFont", label->font());
    }
    const int formWidth = label->property("formWidth").toInt();
    QFont font = label->property("formFont").value<QFont>();
    const QRect box = label->geometry();
    int room = label->parentWidget()->width() - box.left();
    for (const QObject* child : label->parentWidget()->children()) {
        const auto* sibling = qobject_cast<const QWidget*>(child);
        if (!sibling || sibling == label || !sibling->isVisibleTo(label->parentWidget()))
            continue;
        const QRect other = sibling->geometry();
        if (other.left() >= box.left() + formWidth && other.top() <= box.bottom() &&
            other.bottom() >= box.top())
            room = std::min(room, other.left() - box.left());
    }
    const auto needed = [&](const QFont& f) {
        return QFontMetrics(f).horizontalAdvance(caption) + 2 * label->margin() + 2;
    };
    int width = std::max(formWidth, std::min(room, needed(font)));
    while (needed(font) > width && QFontInfo(font).pixelSize() > 6) {
        const int smaller = QFontInfo(font).pixelSize() - 1;
        font.setPixelSize(smaller);
    }
    label->setFont(font);
    label->resize(width, box.height());
}

} // namespace

QKeySequence shortcutForCode(int code) {
    if (code >= 1 && code <= 26)
        return QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key(Qt::Key_A + code - 1)));
    if (code >= 27 && code <= 38)
        return QKeySequence(Qt::Key(Qt::Key_F1 + code - 27));
    if (code == 76) {
        // Plain Delete belongs to the editor (it deletes the next character), so the menu's
        // delete-the-selection gets a key of its own that the editor does not use.
        return QKeySequence(
            QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Delete));
    }
    return {};
}

WindowRuntime::WindowRuntime(const MainWindowForm& form, const std::vector<MenuEntry>& menuTree,
                             const QIcon& windowIcon)
    : m_mainWindow(std::make_unique<MainWindow>()), m_printer(std::make_unique<QPrinter>()),
      m_windowIcon(windowIcon) {
    buildMainWindow(form);
    buildMenus(menuTree);
}

WindowRuntime::~WindowRuntime() {
    for (const LoadedWindow& loaded : std::as_const(m_windows))
        delete loaded.window.data();
}

MainWindow* WindowRuntime::mainWindow() const {
    return m_mainWindow.get();
}

void WindowRuntime::buildMainWindow(const MainWindowForm& form) {
    MainWindow* window = m_mainWindow.get();
    window->setWindowTitle(text(form.caption));
    window->setWindowIcon(m_windowIcon);

    m_timer = new QTimer(window);
    m_timer->setObjectName(QStringLiteral("时钟1"));
    m_timer->setInterval(form.timerInterval);

    m_statusBar = new QStatusBar(window);
    m_statusBar->setObjectName(QStringLiteral("状态条1"));
    m_statusBar->setSizeGripEnabled(false);
    // Left to itself the bar is as high as its font asks (19 pixels with the usual fonts);
    // the editor's fixed offsets from the window's size count on the form's height.
    m_statusBar->setFixedHeight(form.statusBarHeight);
    // The panels are placed by hand at the widths of the form, from the bar's left edge, and
    // cut off what does not fit. In the bar's own layout their texts would set the window's
    // minimum width, and the pointer's position in the last panel would widen the window.
    for (int i = 0; i < int(form.statusPanels.size()); ++i) {
        const StatusPanelForm& panelForm = form.statusPanels[i];
        auto* panel = new QLabel(text(panelForm.text), m_statusBar);
        panel->setObjectName(QStringLiteral("面板%1").arg(i));
        panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        panel->setMinimumSize(0, 0);
        m_panels.push_back(panel);
        m_panelWidths.push_back(panelForm.width);
    }
    m_statusBar->installEventFilter(this);
    window->setStatusBar(m_statusBar);
    layoutStatusPanels();

    auto* printerHolder = new QObject(window);
    printerHolder->setObjectName(QStringLiteral("打印机1"));

    m_fontDialog = new FontDialogComponent(window);
    m_fileDialog = new FileDialogComponent(window);
    m_fileDialog->kind = FileDialogComponent::Kind(form.fileDialogKind);
    m_fileDialog->title = text(form.fileDialogTitle);
    m_fileDialog->filter = text(form.fileDialogFilter);
    m_fileDialog->defaultExtension = text(form.fileDialogDefaultExtension);
    m_fileDialog->fileName = text(form.fileDialogFileName);

    // The editor is placed by the window's resize rule, not by a layout.
    auto* client = new QWidget(window);
    client->setObjectName(QStringLiteral("客户区"));
    window->setCentralWidget(client);
    m_editorWidget = new EditorWidget(client);
    m_editorWidget->setObjectName(QStringLiteral("编辑框1"));
    window->takeFileDropsFrom(m_editorWidget->viewport());
    const Geometry& g = form.editorGeometry;
    m_editorWidget->setGeometry(g.left, g.top, g.width, g.height);
    QFont font(text(form.editorFontFamily));
    font.setPixelSize(form.editorFontPixelSize);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::AnyStyle, QFont::PreferMatch);
    m_editorWidget->setFont(font);
    m_editor = new EditorControl(m_editorWidget);
    m_editor->setTextColor(QColor::fromRgb(form.editorTextColor));
    m_editor->setBackgroundColor(QColor::fromRgb(form.editorBackgroundColor));
    m_fontDialog->font = m_editorWidget->font();
    m_fontDialog->color = QColor::fromRgb(form.editorTextColor);

    window->move(form.left, form.top);
    window->resize(form.outerWidth, form.outerHeight);
    m_mainPlacement = new OuterSizeKeeper(window, QSize(form.outerWidth, form.outerHeight), false,
                                          QPoint(form.left, form.top));
}

void WindowRuntime::layoutStatusPanels() {
    const int height = m_statusBar->height();
    // The panels behind the stretching one (the encoding, which is clicked) stay whole at the
    // right end at any width; in a narrow window the stretching panel gives way first, then
    // the panels before it are cut from the right.
    const auto stretching = std::find_if(m_panelWidths.begin(), m_panelWidths.end(),
                                         [](int width) { return width < 0; });
    const size_t firstTrailing = size_t(stretching - m_panelWidths.begin()) + 1;
    int right = m_statusBar->width();
    for (size_t i = m_panels.size(); i-- > firstTrailing;) {
        right -= m_panelWidths[i];
        m_panels[i]->setGeometry(right, 0, m_panelWidths[i], height);
    }
    int left = 0;
    for (size_t i = 0; i < std::min(firstTrailing, m_panels.size()); ++i) {
        const int room = std::max(0, right - left);
        const int width = m_panelWidths[i] >= 0 ? std::min(m_panelWidths[i], room) : room;
        m_panels[i]->setGeometry(left, 0, width, height);
        left += std::max(m_panelWidths[i], 0); // a cut panel keeps its place
    }
}

bool WindowRuntime::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_statusBar && event->type() == QEvent::Resize)
        layoutStatusPanels();
    return QObject::eventFilter(watched, event);
}

void WindowRuntime::buildMenus(const std::vector<MenuEntry>& menuTree) {
    m_entries = menuTree;
    m_items.assign(m_entries.size(), nullptr);
    m_menus.assign(m_entries.size(), nullptr);
    m_handlers.assign(m_entries.size(), nullptr);
    QMenuBar* bar = m_mainWindow->menuBar();
    bar->setObjectName(QStringLiteral("菜单栏"));
    QMenu* current = nullptr;
    for (int i = 0; i < int(m_entries.size()); ++i) {
        const MenuEntry& entry = m_entries[i];
        const QString caption = text(entry.caption);
        const bool hidden = entry.flags & MenuEntry::Hidden;
        if (entry.level == 0) {
            current = new QMenu(caption, m_mainWindow.get());
            current->setObjectName(caption);
            // A hidden title never shows in the bar; its menu serves as a pop-up only.
            if (!hidden)
                bar->addMenu(current);
            m_menus[i] = current;
            m_items[i] = current->menuAction();
            continue;
        }
        QAction* item = entry.caption == std::string_view("-") ? current->addSeparator()
                                                               : current->addAction(caption);
        item->setVisible(!hidden);
        if (entry.flags & MenuEntry::Checked) {
            item->setCheckable(true);
            item->setChecked(true);
        }
        if (entry.shortcut != 0) {
            item->setShortcut(shortcutForCode(entry.shortcut));
            item->setShortcutContext(Qt::WindowShortcut);
        }
        m_items[i] = item;
        m_handlers[i] = entry.handler;
        connect(item, &QAction::triggered, this, [this, i, item] { runMenuHandler(i, item); });
    }
}

void WindowRuntime::addExtraKeys(const std::vector<ExtraKey>& keys) {
    for (const ExtraKey& key : keys) {
        auto* action = new QAction(text(key.command), m_mainWindow.get());
        action->setShortcuts(QKeySequence::listFromString(text(key.keys)));
        action->setShortcutContext(Qt::WindowShortcut);
        m_mainWindow->addAction(action);
        const Handler handler = key.handler;
        connect(action, &QAction::triggered, this, [this, handler] {
            if (m_program && handler)
                handler(*m_program);
        });
        m_extraKeys.push_back(key);
    }
}

void WindowRuntime::bind(Program* program) {
    m_program = program;
}

void WindowRuntime::runMenuHandler(int entry, QAction* item) {
    if (!m_program || !m_handlers[entry])
        return;
    // A checkable item flips its own state on a click; the state is the handler's to set.
    if (item->isCheckable())
        item->setChecked(!item->isChecked());
    QPointer<QAction> previous = m_firedItem;
    m_firedItem = item;
    m_handlers[entry](*m_program);
    m_firedItem = previous;
}

void WindowRuntime::triggerMenuItem(int entry) {
    if (QAction* item = menuItem(entry))
        item->trigger();
}

QAction* WindowRuntime::menuItem(int entry) const {
    if (entry < 1 || entry > int(m_items.size()))
        return nullptr;
    return m_items[entry - 1];
}

QMenu* WindowRuntime::menu(int titleEntry) const {
    if (titleEntry < 1 || titleEntry > int(m_menus.size()))
        return nullptr;
    return m_menus[titleEntry - 1];
}

int WindowRuntime::entryOf(const QAction* item) const {
    for (int i = 0; i < int(m_items.size()); ++i) {
        if (m_items[i] == item)
            return i + 1;
    }
    return 0;
}

void WindowRuntime::routeMenuItem(int fromEntry, int toEntry) {
    if (fromEntry < 1 || toEntry < 1 || fromEntry > int(m_handlers.size()) ||
        toEntry > int(m_handlers.size()))
        return;
    m_handlers[fromEntry - 1] = m_handlers[toEntry - 1];
}

void WindowRuntime::popupMenu(int titleEntry, const QPoint& globalPosition) {
    if (QMenu* popup = menu(titleEntry))
        popup->popup(globalPosition);
}

void WindowRuntime::setStatusPanelText(int panel, const QString& value) {
    if (panel >= 0 && panel < int(m_panels.size()) && m_panels[panel]->text() != value)
        m_panels[panel]->setText(value);
}

QLabel* WindowRuntime::statusPanel(int panel) const {
    return panel >= 0 && panel < int(m_panels.size()) ? m_panels[panel] : nullptr;
}

QString WindowRuntime::statusPanelText(int panel) const {
    if (panel >= 0 && panel < int(m_panels.size()))
        return m_panels[panel]->text();
    return {};
}

void WindowRuntime::setCaption(const QString& caption) {
    m_mainWindow->setWindowTitle(caption);
}

QString WindowRuntime::caption() const {
    return m_mainWindow->windowTitle();
}

void WindowRuntime::maximizeMainWindow() {
    MainWindow* window = m_mainWindow.get();
    auto* placement = static_cast<OuterSizeKeeper*>(m_mainPlacement.data());
    if (!placement || placement->isPlaced() || !window->isVisible()) {
        window->showMaximized();
        return;
    }
    placement->whenPlaced([window] { window->showMaximized(); }, 400);
}

int WindowRuntime::messageBox(const QString& message, int flags, const QString& title) {
    QMessageBox box(m_mainWindow.get());
    box.setObjectName(QStringLiteral("消息框"));
    box.setWindowTitle(title);
    // The text may hold what the user typed (a search text, a path): shown as typed.
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    if (flags == QuestionYesNoCancel || flags == QuestionYesNo) {
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
        box.button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        if (flags == QuestionYesNoCancel) {
            box.addButton(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
            box.setEscapeButton(QMessageBox::Cancel);
        }
    } else if (flags == WarningOkCancel) {
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setIcon(flags == ErrorOk ? QMessageBox::Critical : QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Yes;
    case QMessageBox::No:
        return No;
    case QMessageBox::Cancel:
        return Cancel;
    case QMessageBox::Ok:
        return Ok;
    default:
        return flags == QuestionYesNoCancel ? Cancel : flags == QuestionYesNo ? No : Ok;
    }
}

void WindowRuntime::setOuterSize(QWidget* window, int width, int height, bool fixed) {
    QSize frame = window->frameGeometry().size() - window->geometry().size();
    QSize client(std::max(1, width - frame.width()), std::max(1, height - frame.height()));
    if (fixed)
        window->setFixedSize(client);
    else
        window->resize(client);
}

void WindowRuntime::keepOuterSize(QWidget* window, int width, int height, bool fixed,
                                  QPoint position) {
    new OuterSizeKeeper(window, QSize(width, height), fixed, position);
}

QWidget* WindowRuntime::buildControl(const ControlForm& form, QWidget* parent) const {
    const QString caption = text(form.caption);
    QWidget* widget = nullptr;
    switch (form.kind) {
    case ControlKind::Label:
        widget = new QLabel(caption, parent);
        break;
    case ControlKind::LineEdit: {
        auto* edit = new QLineEdit(parent);
        edit->setText(caption);
        widget = edit;
        break;
    }
    case ControlKind::CheckBox: {
        auto* box = new QCheckBox(caption, parent);
        box->setChecked(form.checked);
        widget = box;
        break;
    }
    case ControlKind::RadioButton: {
        auto* button = new QRadioButton(caption, parent);
        button->setChecked(form.checked);
        widget = button;
        break;
    }
    case ControlKind::GroupBox:
        widget = new QGroupBox(caption, parent);
        break;
    case ControlKind::PushButton:
        widget = new QPushButton(caption, parent);
        break;
    case ControlKind::ColorPicker:
        widget = new ColorPicker(parent);
        break;
    case ControlKind::Hyperlink: {
        auto* link = new QLabel(parent);
        link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                          .arg(text(form.resource).toHtmlEscaped(), caption.toHtmlEscaped()));
        link->setTextFormat(Qt::RichText);
        link->setOpenExternalLinks(true);
        link->setToolTip(text(form.resource));
        widget = link;
        break;
    }
    case ControlKind::PictureBox: {
        auto* picture = new QLabel(parent);
        picture->setPixmap(m_windowIcon.pixmap(48).scaled(form.geometry.width, form.geometry.height,
                                                          Qt::KeepAspectRatio,
                                                          Qt::SmoothTransformation));
        picture->setScaledContents(false);
        widget = picture;
        break;
    }
    }
    widget->setObjectName(text(form.name));
    widget->setGeometry(form.geometry.left, form.geometry.top, form.geometry.width,
                        form.geometry.height);
    widget->setEnabled(form.enabled);
    if (form.textColor != 0) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgb(form.textColor));
        palette.setColor(QPalette::Text, QColor::fromRgb(form.textColor));
        widget->setPalette(palette);
    }
    return widget;
}

QWidget* WindowRuntime::loadWindow(const WindowForm& form) {
    const QString name = text(form.name);
    // A window that is already open is brought forward rather than opened twice.
    if (QWidget* open = window(name)) {
        open->show();
        open->raise();
        open->activateWindow();
        auto* box = qobject_cast<QLineEdit*>(control(name, text(form.focusControl)));
        if (auto* formWindow = dynamic_cast<FormWindow*>(open); formWindow && box)
            formWindow->focusWithTextSelected(box);
        return open;
    }
    // A window with the main window as parent is transient for it (a dialog to the window
    // manager), so it stays above the main window; the others are windows of their own.
    const bool owned = form.parent == WindowParent::MainWindow;
    QWidget* parent = owned ? m_mainWindow.get() : nullptr;
    auto* window =
        new FormWindow(parent, (owned ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setObjectName(name);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setModal(false);
    window->setSizeGripEnabled(false);
    window->setWindowTitle(text(form.caption));
    window->setWindowIcon(m_windowIcon);

    LoadedWindow& loaded = m_windows[name];
    loaded.window = window;
    QHash<QString, QWidget*>& controls = loaded.controls;
    for (const ControlForm& controlForm : form.controls) {
        QWidget* container = window;
        if (controlForm.parent)
            container = controls.value(text(controlForm.parent), window);
        controls.insert(text(controlForm.name), buildControl(controlForm, container));
    }
    // Forms list group boxes after the controls they hold in some windows: reparent late.
    for (const ControlForm& controlForm : form.controls) {
        if (!controlForm.parent)
            continue;
        QWidget* child = controls.value(text(controlForm.name));
        QWidget* box = controls.value(text(controlForm.parent));
        if (child && box && child->parentWidget() != box) {
            child->setParent(box);
            child->setGeometry(controlForm.geometry.left, controlForm.geometry.top,
                               controlForm.geometry.width, controlForm.geometry.height);
        }
    }
    for (const ControlForm& controlForm : form.controls) {
        if (controlForm.kind == ControlKind::GroupBox)
            controls.value(text(controlForm.name))->lower();
    }
    // Only the form's default button answers Enter; the others are pressed with Space.
    for (QWidget* control : std::as_const(controls)) {
        if (auto* button = qobject_cast<QPushButton*>(control))
            button->setAutoDefault(false);
    }
    if (auto* button = qobject_cast<QPushButton*>(controls.value(text(form.defaultButton))))
        button->setDefault(true);
    window->cancelButton = qobject_cast<QPushButton*>(controls.value(text(form.cancelButton)));

    for (const EventBindingForm& binding : form.events) {
        QWidget* source = controls.value(text(binding.control));
        Handler handler = binding.handler;
        if (!source || !handler)
            continue;
        auto run = [this, handler] {
            if (m_program)
                handler(*m_program);
        };
        switch (binding.event) {
        case ControlEvent::Clicked:
            if (auto* button = qobject_cast<QAbstractButton*>(source))
                connect(button, &QAbstractButton::clicked, window, run);
            break;
        case ControlEvent::TextChanged:
            if (auto* edit = qobject_cast<QLineEdit*>(source))
                connect(edit, &QLineEdit::textChanged, window, run);
            break;
        case ControlEvent::ColorPicked:
            if (auto* picker = qobject_cast<ColorPicker*>(source))
                connect(picker, &ColorPicker::colorPicked, window, run);
            break;
        }
    }

    window->move(openingPosition(window));
    setOuterSize(window, form.outerWidth, form.outerHeight, true);
    keepOuterSize(window, form.outerWidth, form.outerHeight, true);
    window->show();
    // Some platforms know the frame as soon as the window is shown.
    setOuterSize(window, form.outerWidth, form.outerHeight, true);
    if (QWidget* box = controls.value(text(form.focusControl)))
        box->setFocus(Qt::OtherFocusReason);
    if (form.onCreated && m_program)
        form.onCreated(*m_program);
    return window;
}

QPoint WindowRuntime::openingPosition(const QWidget* opening) const {
    // Every secondary window opens 50, 50 from the main window's corner; one that would cover
    // another open window exactly is moved down and right by a title bar's height.
    QPoint position = m_mainWindow->geometry().topLeft() + QPoint(50, 50);
    bool covered = true;
    while (covered) {
        covered = false;
        for (const LoadedWindow& loaded : m_windows) {
            QWidget* other = loaded.window.data();
            if (other && other != opening && other->isVisible() && other->pos() == position) {
                position += QPoint(28, 28);
                covered = true;
            }
        }
    }
    return position;
}

QWidget* WindowRuntime::window(const QString& name) const {
    const auto found = m_windows.constFind(name);
    return found == m_windows.cend() ? nullptr : found->window.data();
}

void WindowRuntime::destroyWindow(const QString& name) {
    QPointer<QWidget> window = m_windows.take(name).window;
    if (window) {
        window->hide();
        window->deleteLater();
    }
}

void WindowRuntime::restackWindow(const QString& name, int level) {
    Q_UNUSED(level); // both levels mean "above the main window", which raising gives
    if (QWidget* target = window(name))
        target->raise();
}

QWidget* WindowRuntime::control(const QString& windowName, const QString& controlName) const {
    const auto found = m_windows.constFind(windowName);
    if (found == m_windows.cend() || !found->window)
        return nullptr;
    return found->controls.value(controlName);
}

QString WindowRuntime::controlText(const QString& windowName, const QString& controlName) const {
    QWidget* widget = control(windowName, controlName);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        return box->title();
    return {};
}

void WindowRuntime::setControlCaption(const QString& windowName, const QString& controlName,
                                      const QString& value) {
    QWidget* widget = control(windowName, controlName);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(value);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(value);
    else if (auto* label = qobject_cast<QLabel*>(widget))
        showWholeCaption(label, value);
    else if (auto* box = qobject_cast<QGroupBox*>(widget))
        box->setTitle(value);
}

bool WindowRuntime::isControlChecked(const QString& windowName, const QString& controlName) const {
    auto* button = qobject_cast<QAbstractButton*>(control(windowName, controlName));
    return button && button->isChecked();
}

void WindowRuntime::setControlEnabled(const QString& windowName, const QString& controlName,
                                      bool enabled) {
    if (QWidget* widget = control(windowName, controlName))
        widget->setEnabled(enabled);
}

bool WindowRuntime::isControlEnabled(const QString& windowName, const QString& controlName) const {
    QWidget* widget = control(windowName, controlName);
    return widget && widget->isEnabled();
}

QColor WindowRuntime::pickerColor(const QString& windowName, const QString& controlName) const {
    auto* picker = qobject_cast<ColorPicker*>(control(windowName, controlName));
    return picker ? picker->color() : QColor();
}
