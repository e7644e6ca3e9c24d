#pragma once

#include "platform/DialogTemplate.h"

#include <QDialog>
#include <QKeySequence>
#include <QRegion>

#include <functional>
#include <map>
#include <optional>
#include <vector>
#include <memory>
#include <string>

class QEventLoop;
class QPushButton;
class QScrollBar;
class QMenu;

namespace platform {

class Dialog;

// Init, once before the window shows; Command, with the command id; DropFile, when one local file is
// dropped on the window, with the id of the control it was dropped on (0 for the window's background):
// the file is droppedFile(); Changed, with the id of an edit box, check box or list whose content
// changed, by the user or by the program; with the id of a slider that moved; and with the id of a spin
// box whose number changed: stepped, set, or typed and finished (Return, or the focus leaving it).
enum class DialogMessage { Init, Command, DropFile, Changed };

// Returns true when it handled the message.
using DialogProc = bool (*)(Dialog& dialog, DialogMessage message, int command);

inline constexpr int kOkCommand = 1;
inline constexpr int kCancelCommand = 2;

// A window built from a dialog template. Its procedure gets Init once, before the window shows, then a
// Command with the control id for every push-button click, and kCancelCommand for the close box and Esc.
// Return presses the focused push button; elsewhere it presses the template's default push button, or
// sends kOkCommand when the template has none.
// Threading: UI thread only. Other threads reach it through the window services.
class Dialog final : public QDialog {
public:
    static Dialog* CreateModeless(const DialogTemplate& dialogTemplate, DialogProc procedure);
    // Runs a box owned by `owner` until its procedure calls end(); returns end()'s result.
    static int RunModal(const DialogTemplate& dialogTemplate, Dialog* owner, DialogProc procedure);

    // Shows the window with the keyboard focus on its first tab stop.
    void showWindow();
    void end(int result);
    // Hides the window for good; its procedure gets no further messages. The object itself lives on
    // until its creator deletes it, so a worker's pending question still finds it.
    void destroyWindow();
    bool isDestroyed() const { return destroyed_; }

    void setTitle(const std::string& title);
    std::string title() const;
    // A key combination, such as "Ctrl+Shift+S", that sends `command` as a click would. It wins over
    // the edit boxes' own keys (Ctrl+E is "end of line" to them on X11).
    void addShortcut(const std::string& keys, int command);

    // An edit box given text that is not UTF-8 (a file name's bytes) shows each stray byte as U+FFFD and
    // gives back the bytes it was given for as long as what it shows is unchanged.
    std::string text(int id) const;
    void setText(int id, const std::string& text);
    void enable(int id);
    void disable(int id);
    bool isControlEnabled(int id) const;
    bool isChecked(int id) const;
    void setChecked(int id, bool checked);
    // A list view's row is its columns' texts with a tab between them.
    void addListItem(int id, const std::string& text);
    void selectListItem(int id, int index); // -1: none
    int selectedListItem(int id) const; // -1 when nothing is selected
    int listItemCount(int id) const;
    // A list view's rows replaced by `rows`, none of them chosen, and its columns fitted to them.
    void setListRows(int id, const std::vector<std::vector<std::string>>& rows);
    // A slider's positions run from `minimum` to `maximum`; Page Up and Page Down move it `page`.
    void setSliderRange(int id, int minimum, int maximum, int page);
    int sliderPosition(int id) const;
    void setSliderPosition(int id, int position);
    // A spin box's numbers run from `minimum` to `maximum`.
    void setSpinBoxRange(int id, int minimum, int maximum);
    int spinBoxValue(int id) const;
    void setSpinBoxValue(int id, int value);
    // What a screen reader says of a control's value, such as "-6.0 dB" for a slider.
    void setValueDescription(int id, const std::string& text);
    // What a screen reader calls a control, when that changes with what it edits.
    void setAccessibleName(int id, const std::string& name);

    // Controls made at run time, as the template's are: they go into the tab order in the order given,
    // the first right after control `after` (0: at the end). One that begins at or below the top of the
    // template's scrolling band is one of its rows.
    void addControls(const std::vector<ControlTemplate>& controls, int after);
    // Takes controls away for good; the band and what lies below it close up.
    void removeControls(const std::vector<int>& ids);
    // A hidden control takes no focus and no room in the band; the band closes up over it.
    void showControl(int id, bool shown);
    bool isControlShown(int id) const;
    // The band's rows: the window pixels they show in (empty without a band), how far they are scrolled
    // in pixels, and scrolling so that control `id` shows whole (a control that takes the focus does).
    QRect rowsArea() const;
    int rowsScrolled() const;
    void scrollIntoView(int id);
    // A control's rectangle in the window's pixels, where it shows (scrolled rows included).
    QRect controlArea(int id) const;

    QWidget* control(int id) const;
    // The id of the control that has the keyboard focus, or 0.
    int focusedControl() const;
    // Delivers a command as a click would.
    void sendCommand(int command);
    // Any thread: delivers a command on the UI thread, once the events before it are handled.
    void postCommand(int command);

    // A right-click on the window's background, or on a control that has no menu of its own, opens a
    // menu of these commands, each showing its keys, enabled while `enabled` says so and there while
    // `shown` does; while it is open, contextControl() tells which control it was opened on (0: the
    // background, and whenever no menu is open). An item placed in edit boxes too follows an edit box's
    // own menu there, while `shown` says so. An item with a `submenu` opens the items it gives, asked
    // for as that submenu opens, so that what it lists costs nothing until someone looks.
    enum class MenuPlace { Window, EditBoxesToo };
    struct MenuItem {
        std::string text;
        std::string keys;
        int command = 0;
        std::function<bool()> enabled;
        std::function<bool()> shown;
        std::function<std::string()> label; // the text as the menu opens, when it changes; else `text`
        MenuPlace place = MenuPlace::Window;
        std::function<std::vector<MenuItem>()> submenu;
        bool checked = false; // shown with a check mark: what is chosen now
    };
    void setContextMenu(std::vector<MenuItem> items);
    int contextControl() const { return contextControl_; }

    // What a control shows of itself beyond its own look, painted over it: a shade of the palette's
    // highlight colour (0 none, up to 1), a small dot in its top right corner, and a bar below it, clear
    // of a highlight around it (a beat's first step). A greyed control is washed over with the window's
    // colour; it still takes clicks and keys.
    struct ControlMark {
        float shade = 0;
        bool dot = false;
        bool bar = false;
        bool greyed = false;
        bool operator==(const ControlMark&) const = default;
    };
    void setControlMark(int id, const ControlMark& mark);
    ControlMark controlMark(int id) const;

    // The file of the DropFile message being handled, as the system's bytes.
    const std::string& droppedFile() const { return droppedFile_; }

    // A border in the palette's highlight colour around each of the given controls, or none when empty.
    // The controls stay as they are: the border is painted on the window, around them.
    void highlightAround(const std::vector<int>& ids);
    bool isHighlighted() const;
    QRegion highlightedRegion() const;

    // What the window's procedure keeps between messages, made on first use and kept as long as the
    // window: the place a dialog keeps its own data. One procedure, one State type.
    template <typename State>
    State& procedureState()
    {
        if (!procedureState_)
            procedureState_ = std::make_shared<State>();
        return *static_cast<State*>(procedureState_.get());
    }

    // Dialog units to pixels for this window's font.
    QRect toPixels(const DialogRect& rect) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    Dialog(const DialogTemplate& dialogTemplate, DialogProc procedure, QWidget* owner);
    enum class Zone { Fixed, Rows, BelowRows };
    QWidget* createControl(const ControlTemplate& control, Zone zone);
    void notifyChanged(int id);
    void addMenuItems(QMenu& menu, MenuPlace place);
    void addMenuItems(QMenu& menu, const std::vector<MenuItem>& items, std::optional<MenuPlace> place);
    void editBoxMenu(int id, const QPoint& at);
    void makeRows(const DialogTemplate& dialogTemplate);
    // Places the band, its rows' scroll, what lies below it and the window's size for the rows there are.
    void layOut();
    void scrollRowsTo(int pixels);
    void scrollIntoView(QWidget* widget);
    bool isRow(const QWidget* widget) const;
    // Where a control paints, in window pixels: all of it, and the part of the window it may show in.
    QRect shownRect(const QWidget* widget) const;
    QRect clipFor(const QWidget* widget) const;
    void repaintHighlight();

    // Every control made, labels too, with its rectangle in dialog units and its place.
    struct Placed {
        QWidget* widget = nullptr;
        DialogRect rect;
        Zone zone = Zone::Fixed;
    };
    std::vector<Placed> placed_;
    DialogRect frame_;                  // the window's, as its template gives it
    ScrollBand band_;                   // the template's; height 0 for none
    int firstRowsBottom_ = 0;           // the lowest row's bottom as the template has it
    QRect rowsArea_;                    // the band, in window pixels
    QScrollBar* rowsBar_ = nullptr;
    std::vector<int> highlightedIds_;

    DialogProc procedure_;
    int baseUnitX_ = 0;
    int baseUnitY_ = 0;
    std::map<int, QWidget*> controls_;
    QWidget* firstTabStop_ = nullptr;
    QPushButton* defaultButton_ = nullptr;
    QRegion highlighted_; // the borders, painted by the window around the controls
    std::vector<MenuItem> menu_;
    int contextControl_ = 0;
    std::map<int, ControlMark> marks_;
    QWidget* markLayer_ = nullptr; // over the controls, painting their marks; made with the first
    std::vector<QKeySequence> shortcuts_;
    std::string droppedFile_;
    // Per edit box given bytes that are not UTF-8: the text it shows for them, and the bytes.
    std::map<int, std::pair<QString, std::string>> keptBytes_;
    QEventLoop* modalLoop_ = nullptr;
    int modalResult_ = 0;
    bool destroyed_ = false;
    std::shared_ptr<void> procedureState_;
};

} // namespace platform
