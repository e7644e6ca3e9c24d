#include "Dialog.h"

#include "platform/FileNames.h"

#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPaintEvent>
#include <QComboBox>
#include <QSlider>
#include <QSpinBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QEventLoop>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QValidator>

#include <algorithm>
#include <optional>
#include <cmath>
#include <vector>

namespace platform {
namespace {

// Multiplies in double, so the product cannot overflow an int, and rounds halves away from zero: 9
// points give 9 * 96 / 72 = 12 pixels, 8 points give 10.67 and so 11.
int MulDiv(int number, int numerator, int denominator)
{
    return static_cast<int>(std::lround(static_cast<double>(number) * numerator / denominator));
}

// Fonts are sized as a 96 DPI desktop sizes them, so layouts match the templates everywhere.
QFont DialogQFont(const DialogFont& font)
{
    QFont qfont(QString::fromStdString(font.face));
    qfont.setPixelSize(MulDiv(font.points, 96, 72));
    qfont.setWeight(static_cast<QFont::Weight>(font.weight));
    qfont.setItalic(font.italic);
    return qfont;
}

bool Has(std::uint32_t styleBits, std::uint32_t flag)
{
    // Compares with the whole flag, so one made of several bits holds only when all of them are
    // set.
    return (styleBits & flag) == flag;
}

// A single-line edit keeps what is pasted (or dropped) up to its first line break: a name copied from a
// terminal ends in one, and the break would otherwise stay in the text, shown as a blank.
class SingleLineInput final : public QValidator {
public:
    // Belongs to the edit and is deleted with it. The text is read here because the edit already
    // has it by now, and no signal would report it.
    explicit SingleLineInput(QLineEdit* edit) : QValidator(edit), accepted_(edit->text())
    {
        // Connected before createControl connects notifyChanged, and Qt calls slots in that order,
        // so the copy is up to date when the procedure hears of the change.
        connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { accepted_ = text; });
    }

    State validate(QString& input, int& position) const override
    {
        // Finds what was inserted by stripping what the old and new texts share at both ends. With
        // "abcd" accepted and "abX\nYcd" offered, the prefix is 2, the suffix 2 and the insertion
        // "X\nY"; cut at its break, the result is "abXcd" with the cursor at 3.
        qsizetype prefix = 0;
        const qsizetype shorter = std::min(input.size(), accepted_.size());
        while (prefix < shorter && input[prefix] == accepted_[prefix])
            ++prefix;
        qsizetype suffix = 0;
        // The suffix may use only what the prefix left over. When "aa" becomes "aaa" the prefix
        // takes both letters, and without this limit the same letters would be counted twice.
        while (suffix < shorter - prefix && input[input.size() - 1 - suffix] == accepted_[accepted_.size() - 1 - suffix])
            ++suffix;
        const QString inserted = input.mid(prefix, input.size() - prefix - suffix);
        const auto found = std::find_if(inserted.begin(), inserted.end(),
                                        [](QChar c) { return c == u'\n' || c == u'\r'; });
        if (found != inserted.end()) {
            const qsizetype lineBreak = found - inserted.begin();
            input = input.left(prefix) + inserted.left(lineBreak) + input.right(suffix);
            position = static_cast<int>(prefix + lineBreak);
        }
        // Nothing is ever refused: the input has been repaired in place, and the edit takes over
        // the changed text and cursor position.
        return Acceptable;
    }

private:
    QString accepted_; // the text before the edit being judged
};

// A spin box that takes a typed number only when it is finished. Nothing is refused while it is typed:
// a text that is no number within the range then gives way to the last good number, where refusing a
// key would leave whatever the other keys made ("-1" would be 1, "128" 12).
class NumberBox final : public QSpinBox {
public:
    explicit NumberBox(QWidget* parent) : QSpinBox(parent)
    {
        setKeyboardTracking(false); // a half-typed number is never played
        setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    }

    QValidator::State validate(QString& input, int& position) const override
    {
        const QValidator::State state = QSpinBox::validate(input, position);
        // Qt discards a key whose result is Invalid but lets an Intermediate text stand until
        // editing finishes, which is when the correction mode above puts the previous value back.
        return state == QValidator::Invalid ? QValidator::Intermediate : state;
    }
};

// A label's text as it reads, without the & that marks its mnemonic ("&&" is one &).
QString WithoutMnemonic(const QString& text)
{
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

} // namespace

Dialog::Dialog(const DialogTemplate& dialogTemplate, DialogProc procedure, QWidget* owner)
    : QDialog(owner), procedure_(procedure)
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (Has(dialogTemplate.style, style::kSystemMenu))
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setWindowTitle(QString::fromStdString(dialogTemplate.caption));
    setFont(DialogQFont(dialogTemplate.font));
    setAcceptDrops(true);

    // The horizontal base unit is the average width of the 52 letters, rounded as the classic
    // dialog manager rounds it; the vertical one is the font's height.
    QFontMetrics metrics(font());
    const int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    baseUnitX_ = (letters / 26 + 1) / 2;
    baseUnitY_ = metrics.height();

    const QRect frame = toPixels(dialogTemplate.rect);
    setFixedSize(frame.size());
    frame_ = dialogTemplate.rect;
    makeRows(dialogTemplate);
    QWidget* previousTabStop = nullptr;
    std::vector<QLabel*> labels;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        Zone zone = Zone::Fixed;
        if (band_.height > 0 && control.rect.y >= band_.top)
            zone = control.rect.y < band_.top + band_.height ? Zone::Rows : Zone::BelowRows;
        if (QWidget* created = createControl(control, zone); auto* label = qobject_cast<QLabel*>(created))
            labels.push_back(label);
        QWidget* widget = control.id == -1 ? nullptr : controls_.at(control.id);
        if (widget == nullptr || !Has(control.style, style::kTabStop))
            continue;
        if (previousTabStop != nullptr)
            QWidget::setTabOrder(previousTabStop, widget);
        else
            firstTabStop_ = widget;
        previousTabStop = widget;
    }
    // A control named after a label is labelled by it, so screen readers read the two together (a
    // list box, whose name is its selected entry on some desktops, is found by its label this way), and
    // the label's mnemonic takes the focus to it.
    for (const ControlTemplate& control : dialogTemplate.controls) {
        for (QLabel* label : labels) {
            if (control.id != -1 && !control.accessibleName.empty() &&
                WithoutMnemonic(label->text()) == QString::fromStdString(control.accessibleName))
                label->setBuddy(controls_.at(control.id));
        }
    }
    for (const Placed& placed : placed_) {
        if (placed.zone == Zone::Rows)
            firstRowsBottom_ = std::max(firstRowsBottom_, placed.rect.y + placed.rect.height);
    }
    layOut();
}

QWidget* Dialog::createControl(const ControlTemplate& control, Zone zone)
{
    QWidget* parent = this;
    QRect rect = toPixels(control.rect);
    const QString text = QString::fromStdString(control.text);
    QWidget* widget = nullptr;
    switch (control.kind) {
    case ControlClass::Button: {
        const std::uint32_t type = control.style & style::kButtonTypeMask;
        if (type == style::kAutoCheckBox) {
            auto* box = new QCheckBox(text, parent);
            const int id = control.id;
            connect(box, &QCheckBox::toggled, this, [this, id] { notifyChanged(id); });
            // A box without text is all indicator: fit it to its rectangle rather than clip it.
            if (text.isEmpty()) {
                const int side = std::min(rect.width(), rect.height());
                box->setStyleSheet(QString("QCheckBox::indicator { width: %1px; height: %1px; }").arg(side));
            }
            widget = box;
        } else {
            auto* button = new QPushButton(text, parent);
            // Qt would make the first button the window's default, and Return anywhere would press it.
            button->setAutoDefault(false);
            if (type == style::kDefaultPushButton) {
                button->setDefault(true);
                defaultButton_ = button;
            }
            const int id = control.id;
            connect(button, &QPushButton::clicked, this, [this, id] { sendCommand(id); });
            widget = button;
        }
        break;
    }
    case ControlClass::Edit: {
        auto* edit = new QLineEdit(text, parent);
        edit->setValidator(new SingleLineInput(edit));
        edit->setAcceptDrops(false); // a dropped file goes to the window's procedure
        edit->installEventFilter(this);
        const int id = control.id;
        connect(edit, &QLineEdit::textChanged, this, [this, id] { notifyChanged(id); });
        edit->setContextMenuPolicy(Qt::CustomContextMenu); // its own menu, and the window's items for it
        connect(edit, &QLineEdit::customContextMenuRequested, this, [this, id](const QPoint& at) { editBoxMenu(id, at); });
        widget = edit;
        break;
    }
    case ControlClass::Static: {
        auto* label = new QLabel(text, parent);
        label->setTextFormat(Qt::PlainText);
        label->setFocusPolicy(Qt::NoFocus);
        // Our font can set a text a pixel or two wider than the metrics the rectangle was drawn for:
        // widen the label, within the window, rather than lose its last letter.
        const int textWidth = label->fontMetrics().horizontalAdvance(text) + label->contentsMargins().left() +
                              label->contentsMargins().right();
        rect.setWidth(std::min(std::max(rect.width(), textWidth), width() - rect.x()));
        widget = label;
        break;
    }
    case ControlClass::Slider: {
        auto* slider = new QSlider(Qt::Horizontal, parent);
        const int id = control.id;
        connect(slider, &QSlider::valueChanged, this, [this, id] { notifyChanged(id); });
        widget = slider;
        break;
    }
    case ControlClass::SpinBox: {
        auto* box = new NumberBox(parent);
        box->installEventFilter(this);
        const int id = control.id;
        connect(box, &QSpinBox::valueChanged, this, [this, id] { notifyChanged(id); });
        widget = box;
        break;
    }
    case ControlClass::ListView: {
        auto* list = new QTreeWidget(parent);
        list->setRootIsDecorated(false);
        list->setUniformRowHeights(true);
        list->setAllColumnsShowFocus(true);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setHeaderLabels(text.split(u'\t'));
        list->header()->setSectionsMovable(false);
        const int id = control.id;
        // The row with the focus is the one chosen, and shows itself chosen, even where the focus alone
        // moved it (Tab into the list makes its first row current).
        connect(list, &QTreeWidget::currentItemChanged, this, [this, id](QTreeWidgetItem* current) {
            if (current != nullptr && !current->isSelected())
                current->setSelected(true);
            notifyChanged(id);
        });
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this, id] { sendCommand(id); });
        widget = list;
        break;
    }
    case ControlClass::ComboBox: {
        auto* combo = new QComboBox(parent);
        const int id = control.id;
        connect(combo, &QComboBox::currentIndexChanged, this, [this, id] { notifyChanged(id); });
        // The template's height includes the opened list; the closed box is as tall as its font needs.
        widget = combo;
        widget->setGeometry(rect.x(), rect.y(), rect.width(), combo->sizeHint().height());
        break;
    }
    }
    if (control.kind != ControlClass::ComboBox)
        widget->setGeometry(rect);
    if (!Has(control.style, style::kTabStop) && control.kind != ControlClass::Static)
        widget->setFocusPolicy(Qt::ClickFocus);
    if (Has(control.style, style::kDisabled))
        widget->setEnabled(false);
    widget->setVisible(Has(control.style, style::kVisible));
    if (!control.accessibleName.empty())
        widget->setAccessibleName(QString::fromStdString(control.accessibleName));
    if (control.id != -1)
        controls_[control.id] = widget;
    placed_.push_back({.widget = widget, .rect = control.rect, .zone = zone});
    return widget;
}

void Dialog::makeRows(const DialogTemplate& dialogTemplate)
{
    band_ = dialogTemplate.rows;
    if (band_.height <= 0)
        return;
    band_.maxHeight = std::max(band_.maxHeight, band_.height);
    firstRowsBottom_ = band_.top;
    rowsBar_ = new QScrollBar(Qt::Vertical, this);
    rowsBar_->setFocusPolicy(Qt::NoFocus); // the keys reach the rows through the focus, which it follows
    rowsBar_->hide();
    connect(rowsBar_, &QScrollBar::valueChanged, this, [this](int value) { scrollRowsTo(value); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (QWidget* under = now; under != nullptr && under != this; under = under->parentWidget()) {
            if (isRow(under)) {
                scrollIntoView(under);
                return;
            }
        }
    });
}

bool Dialog::isRow(const QWidget* widget) const
{
    return std::any_of(placed_.begin(), placed_.end(),
                       [widget](const Placed& placed) { return placed.widget == widget && placed.zone == Zone::Rows; });
}

void Dialog::layOut()
{
    if (band_.height <= 0)
        return;
    int lowest = band_.top;
    for (const Placed& placed : placed_) {
        if (placed.zone == Zone::Rows && !placed.widget->isHidden())
            lowest = std::max(lowest, placed.rect.y + placed.rect.height);
    }
    // Units first, pixels from them: a row's place rounds as the template's own controls do.
    const int content = std::max(0, band_.height + lowest - firstRowsBottom_);
    const int shown = std::min(content, band_.maxHeight);
    const int moved = shown - band_.height;
    const bool scrolls = content > shown;
    const int top = toPixels({.y = band_.top}).y();
    const int shownBottom = toPixels({.y = band_.top + shown}).y();
    const int contentBottom = toPixels({.y = band_.top + content}).y();
    const int width = toPixels(frame_).width();
    const int bar = scrolls ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, rowsBar_) : 0;
    setFixedSize(width + bar, toPixels({.height = frame_.height + moved}).height());
    rowsArea_ = QRect(0, top, width, shownBottom - top);
    rowsBar_->setGeometry(width, top, bar, shownBottom - top);
    rowsBar_->setRange(0, contentBottom - shownBottom);
    rowsBar_->setPageStep(shownBottom - top);
    rowsBar_->setSingleStep(std::max(1, toPixels({.height = 14}).height()));
    rowsBar_->setVisible(scrolls);
    for (const Placed& placed : placed_) {
        if (placed.zone == Zone::BelowRows)
            placed.widget->move(toPixels({placed.rect.x, placed.rect.y + moved, 0, 0}).topLeft());
    }
    scrollRowsTo(rowsBar_->value());
}

void Dialog::scrollRowsTo(int pixels)
{
    // The rows stay the window's own children, so that screen readers find them beside the rest; each
    // is moved by the scroll and clipped to the band.
    for (const Placed& placed : placed_) {
        if (placed.zone != Zone::Rows)
            continue;
        QWidget* widget = placed.widget;
        const QPoint at = toPixels(placed.rect).topLeft() - QPoint(0, pixels);
        const QRect area(at, widget->size());
        if (rowsArea_.contains(area)) {
            widget->move(at);
            widget->clearMask();
        } else if (rowsArea_.intersects(area)) {
            widget->move(at);
            widget->setMask(rowsArea_.intersected(area).translated(-at));
        } else {
            // Out of view, and out of the window: no mask hides a whole control, and a hidden one would
            // leave the tab order.
            widget->move(at.x(), -height() - area.height());
        }
    }
    repaintHighlight();
    if (markLayer_ != nullptr) {
        markLayer_->raise();
        markLayer_->update();
    }
}

QRect Dialog::rowsArea() const
{
    return rowsArea_;
}

int Dialog::rowsScrolled() const
{
    return rowsBar_ != nullptr ? rowsBar_->value() : 0;
}

void Dialog::scrollIntoView(int id)
{
    if (QWidget* widget = control(id))
        scrollIntoView(widget);
}

void Dialog::scrollIntoView(QWidget* widget)
{
    const auto placed = std::find_if(placed_.begin(), placed_.end(), [widget](const Placed& p) { return p.widget == widget; });
    if (placed == placed_.end() || placed->zone != Zone::Rows)
        return;
    // Whole, with the room a highlight around it takes.
    const int margin = std::max(1, widget->width() / 6) + 1;
    const QRect area = toPixels(placed->rect);
    const int top = area.top() - margin - rowsArea_.top();
    const int bottom = area.top() + widget->height() + margin - rowsArea_.bottom() - 1;
    int value = rowsBar_->value();
    if (top < value)
        value = top;
    else if (bottom > value)
        value = bottom;
    rowsBar_->setValue(value);
}

QRect Dialog::shownRect(const QWidget* widget) const
{
    return widget->geometry();
}

QRect Dialog::clipFor(const QWidget* widget) const
{
    return isRow(widget) ? rowsArea_ : rect();
}

void Dialog::wheelEvent(QWheelEvent* event)
{
    if (rowsBar_ != nullptr && rowsBar_->isVisible() && rowsArea_.contains(event->position().toPoint()))
        QCoreApplication::sendEvent(rowsBar_, event);
    else
        QDialog::wheelEvent(event);
}

QRect Dialog::controlArea(int id) const
{
    const QWidget* widget = control(id);
    return widget != nullptr ? shownRect(widget) : QRect();
}

void Dialog::addControls(const std::vector<ControlTemplate>& controls, int after)
{
    QWidget* previous = after != 0 ? control(after) : nullptr;
    for (const ControlTemplate& added : controls) {
        if (added.id != -1 && control(added.id) != nullptr)
            continue; // an id already there keeps its control
        const Zone zone = band_.height > 0 && added.rect.y >= band_.top ? Zone::Rows : Zone::Fixed;
        QWidget* widget = createControl(added, zone);
        if (added.id == -1 || !Has(added.style, style::kTabStop))
            continue;
        if (previous != nullptr)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    layOut();
}

void Dialog::removeControls(const std::vector<int>& ids)
{
    for (const int id : ids) {
        QWidget* widget = control(id);
        if (widget == nullptr)
            continue;
        controls_.erase(id);
        marks_.erase(id);
        keptBytes_.erase(id);
        std::erase(highlightedIds_, id);
        std::erase_if(placed_, [widget](const Placed& placed) { return placed.widget == widget; });
        if (firstTabStop_ == widget)
            firstTabStop_ = nullptr;
        if (defaultButton_ == widget)
            defaultButton_ = nullptr;
        // Later, not now: the control may be the one whose signal or menu is being handled.
        widget->hide();
        widget->deleteLater();
    }
    layOut();
    repaintHighlight();
    if (markLayer_ != nullptr)
        markLayer_->update();
}

void Dialog::showControl(int id, bool shown)
{
    QWidget* widget = control(id);
    if (widget == nullptr || widget->isHidden() != shown)
        return;
    widget->setVisible(shown);
    layOut();
}

bool Dialog::isControlShown(int id) const
{
    const QWidget* widget = control(id);
    return widget != nullptr && !widget->isHidden();
}

void Dialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (markLayer_ != nullptr)
        markLayer_->setGeometry(rect());
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
// Each number is rounded by itself: with a base width of 7, x = 10 and width = 10 both become 18
// and end at 36, while a neighbour at x = 20 starts at 35.
QRect Dialog::toPixels(const DialogRect& rect) const
{
    return {MulDiv(rect.x, baseUnitX_, 4), MulDiv(rect.y, baseUnitY_, 8), MulDiv(rect.width, baseUnitX_, 4),
            MulDiv(rect.height, baseUnitY_, 8)};
}

// The window has no parent, so Qt does not delete it for the caller. It comes back initialised but
// still hidden, and showWindow brings it up.
Dialog* Dialog::CreateModeless(const DialogTemplate& dialogTemplate, DialogProc procedure)
{
    auto* dialog = new Dialog(dialogTemplate, procedure, nullptr);
    dialog->move(dialog->toPixels(dialogTemplate.rect).topLeft());
    dialog->procedure_(*dialog, DialogMessage::Init, 0);
    return dialog;
}

// Blocks in its own event loop until end is called, while events of other windows are still
// handled. The dialog lives on this stack frame, so no pointer to it may outlast the call.
int Dialog::RunModal(const DialogTemplate& dialogTemplate, Dialog* owner, DialogProc procedure)
{
    Dialog dialog(dialogTemplate, procedure, owner);
    // The template's position counts from the top left corner of the owner's client area; without
    // an owner the placement is left to the window system.
    if (owner != nullptr)
        dialog.move(owner->mapToGlobal(dialog.toPixels(dialogTemplate.rect).topLeft()));
    dialog.procedure_(dialog, DialogMessage::Init, 0);
    // Has to precede showWindow, because Qt does not apply a new modality to a window that is
    // already visible.
    dialog.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    QEventLoop loop;
    dialog.modalLoop_ = &loop;
    dialog.showWindow();
    loop.exec(QEventLoop::DialogExec);
    return dialog.modalResult_;
}

void Dialog::showWindow()
{
    show();
    activateWindow();
    if (firstTabStop_ != nullptr)
        firstTabStop_->setFocus(Qt::ActiveWindowFocusReason);
}

// Keeps the result for RunModal to return, then stops its loop. A modeless dialog has no loop and
// is merely hidden.
void Dialog::end(int result)
{
    modalResult_ = result;
    hide();
    if (modalLoop_ != nullptr)
        modalLoop_->exit(result);
}

// Deletes nothing, so a procedure may call this while handling a message and still use the dialog
// until it returns.
void Dialog::destroyWindow()
{
    destroyed_ = true;
    hide();
}

void Dialog::sendCommand(int command)
{
    if (!destroyed_)
        procedure_(*this, DialogMessage::Command, command);
}

// Returns before the procedure runs, and may be called from another thread, since the command is
// queued to the dialog's own. The destroyed_ test happens on delivery, so a window destroyed in
// between drops the command.
void Dialog::postCommand(int command)
{
    QMetaObject::invokeMethod(this, [this, command] { sendCommand(command); }, Qt::QueuedConnection);
}

// Runs inside the setter when the program changes a control, so a procedure that sets a control
// while handling Changed is entered again before that setter returns. Setting the value already
// present emits no signal and ends such a chain.
void Dialog::notifyChanged(int id)
{
    if (!destroyed_ && id != -1)
        procedure_(*this, DialogMessage::Changed, id);
}

bool Dialog::eventFilter(QObject* watched, QEvent* event)
{
    // An edit box claims the keys it knows before shortcuts are matched; the window's own win.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        if (std::find(shortcuts_.begin(), shortcuts_.end(), pressed) != shortcuts_.end()) {
            // Ignoring the event tells Qt that nobody claimed the key, so it goes on to match
            // shortcuts; returning true keeps the edit from claiming it. With "Ctrl+Z" registered,
            // the window's command runs instead of the edit's undo.
            event->ignore();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void Dialog::keyPressEvent(QKeyEvent* event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!isReturn || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Return on a list's row is a double click on it.
    if (auto* list = qobject_cast<QTreeWidget*>(focusWidget())) {
        for (const auto& [id, widget] : controls_) {
            if (widget == list && list->currentItem() != nullptr)
                sendCommand(id);
        }
        return;
    }
    // The focused push button is the default while it has the focus.
    auto* button = qobject_cast<QPushButton*>(focusWidget());
    if (button == nullptr)
        button = defaultButton_;
    if (button == nullptr)
        sendCommand(kOkCommand);
    else if (button->isEnabled() && button->isVisible())
        button->click();
}

// Replaces the whole menu; an empty list turns it off.
void Dialog::setContextMenu(std::vector<MenuItem> items)
{
    menu_ = std::move(items);
}

void Dialog::contextMenuEvent(QContextMenuEvent* event)
{
    if (menu_.empty() || destroyed_)
        return;
    contextControl_ = 0;
    for (QWidget* under = childAt(event->pos()); under != nullptr && contextControl_ == 0; under = under->parentWidget()) {
        for (const auto& [id, widget] : controls_) {
            if (widget == under)
                contextControl_ = id;
        }
    }
    QMenu menu(this);
    addMenuItems(menu, MenuPlace::Window);
    menu.exec(event->globalPos());
    contextControl_ = 0; // its commands went while it was open
}

void Dialog::editBoxMenu(int id, const QPoint& at)
{
    auto* edit = qobject_cast<QLineEdit*>(control(id));
    if (edit == nullptr || destroyed_)
        return;
    contextControl_ = id;
    QMenu* menu = edit->createStandardContextMenu();
    menu->addSeparator(); // Qt hides one that ends the menu
    addMenuItems(*menu, MenuPlace::EditBoxesToo);
    menu->exec(edit->mapToGlobal(at));
    delete menu;
    contextControl_ = 0;
}

void Dialog::addMenuItems(QMenu& menu, MenuPlace place)
{
    addMenuItems(menu, menu_, place);
}

void Dialog::addMenuItems(QMenu& menu, const std::vector<MenuItem>& items, std::optional<MenuPlace> place)
{
    for (const MenuItem& item : items) {
        if ((item.shown && !item.shown()) || (place == MenuPlace::EditBoxesToo && item.place != place))
            continue;
        const QString text = QString::fromStdString(item.label ? item.label() : item.text);
        if (item.submenu) {
            QMenu* submenu = menu.addMenu(text);
            submenu->menuAction()->setEnabled(!item.enabled || item.enabled());
            // Filled as it opens; Qt shows no arrow for an empty menu, so it holds a stand-in till then.
            submenu->addAction(QString())->setEnabled(false);
            connect(submenu, &QMenu::aboutToShow, this, [this, submenu, make = item.submenu] {
                submenu->clear();
                addMenuItems(*submenu, make(), std::nullopt);
            });
            continue;
        }
        QAction* action = menu.addAction(text);
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        action->setShortcut(QKeySequence(QString::fromStdString(item.keys)));
        action->setShortcutVisibleInContextMenu(true);
        action->setEnabled(!item.enabled || item.enabled());
        const int command = item.command;
        connect(action, &QAction::triggered, this, [this, command] { sendCommand(command); });
    }
}

namespace {

// The one local file a drag carries, as the system's bytes, or nothing. The URL's percent-encoded path
// holds the name's bytes; decoding it to text would turn a name that is not UTF-8 into another.
std::optional<std::string> OneLocalFile(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1 || !data->urls().constFirst().isLocalFile())
        return std::nullopt;
    const QUrl url = data->urls().constFirst();
    if (!url.host().isEmpty())
        return QFile::encodeName(url.toLocalFile()).toStdString();
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

} // namespace

// Qt delivers a drop only if the drag was accepted on entry, so several files or a web link are
// turned away here.
void Dialog::dragEnterEvent(QDragEnterEvent* event)
{
    if (!destroyed_ && OneLocalFile(event->mimeData()))
        event->acceptProposedAction();
}

void Dialog::dropEvent(QDropEvent* event)
{
    const auto file = OneLocalFile(event->mimeData());
    if (destroyed_ || !file)
        return;
    int target = 0;
    for (QWidget* under = childAt(event->position().toPoint()); under != nullptr && target == 0;
         under = under->parentWidget()) {
        for (const auto& [id, widget] : controls_) {
            if (widget == under)
                target = id;
        }
    }
    droppedFile_ = *file;
    procedure_(*this, DialogMessage::DropFile, target);
    droppedFile_.clear();
    event->acceptProposedAction();
}

// Qt's own version would hide the dialog at once; here Esc is only a request, like the close box.
void Dialog::reject()
{
    sendCommand(kCancelCommand);
}

void Dialog::closeEvent(QCloseEvent* event)
{
    // The procedure decides whether the window goes away.
    event->ignore();
    sendCommand(kCancelCommand);
}

void Dialog::setTitle(const std::string& title)
{
    setWindowTitle(QString::fromStdString(ShownName(title))); // it may name a file
}

std::string Dialog::title() const
{
    return windowTitle().toStdString();
}

void Dialog::addShortcut(const std::string& keys, int command)
{
    const QKeySequence sequence(QString::fromStdString(keys));
    // Kept besides the QShortcut for eventFilter to compare with. A sequence should be added once
    // per window: Qt treats two shortcuts on the same keys as ambiguous and activates neither in
    // the usual way.
    shortcuts_.push_back(sequence);
    auto* shortcut = new QShortcut(sequence, this);
    connect(shortcut, &QShortcut::activated, this, [this, command] { sendCommand(command); });
}

namespace {

// Paints the controls' marks over them; clicks and keys pass through it to the controls.
class MarkLayer final : public QWidget {
public:
    // `place` gives a control's rectangle and the part of the window it may show in, or nothing.
    using Place = std::function<std::optional<std::pair<QRect, QRect>>(int)>;
    MarkLayer(QWidget* window, const std::map<int, Dialog::ControlMark>& marks, Place place)
        : QWidget(window), marks_(marks), place_(std::move(place))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(window->rect());
        raise();
        show();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const auto& [id, mark] : marks_) {
            const auto place = place_(id);
            if (!place)
                continue;
            const auto& [area, clip] = *place;
            painter.setClipRect(clip);
            if (mark.shade > 0) {
                QColor shade = palette().color(QPalette::Highlight);
                shade.setAlphaF(std::clamp(mark.shade, 0.0f, 1.0f) * 0.6f);
                painter.fillRect(area, shade);
            }
            if (mark.greyed) {
                QColor wash = palette().color(QPalette::Window);
                wash.setAlphaF(0.6f);
                painter.fillRect(area, wash);
            }
            if (mark.bar) {
                // Below the control, past the border a highlight paints around it (a sixth of its width).
                const int below = area.bottom() + std::max(1, area.width() / 6) + 2;
                painter.fillRect(QRect(area.left(), below, area.width(), 2), palette().color(QPalette::Mid));
            }
            if (mark.dot) {
                const qreal radius = std::max(1.5, area.width() / 9.0);
                painter.setPen(Qt::NoPen);
                painter.setBrush(palette().color(QPalette::WindowText)); // seen on light and dark themes
                painter.drawEllipse(QPointF(area.right() - radius, area.top() + radius), radius, radius);
            }
        }
    }

private:
    const std::map<int, Dialog::ControlMark>& marks_;
    Place place_;
};

} // namespace

void Dialog::setControlMark(int id, const ControlMark& mark)
{
    if (controlMark(id) == mark)
        return;
    if (mark == ControlMark{})
        marks_.erase(id);
    else
        marks_[id] = mark;
    if (markLayer_ == nullptr) {
        markLayer_ = new MarkLayer(this, marks_, [this](int id) -> std::optional<std::pair<QRect, QRect>> {
            const QWidget* widget = control(id);
            if (widget == nullptr || !widget->isVisible())
                return std::nullopt;
            return std::pair(shownRect(widget), clipFor(widget));
        });
    }
    if (QWidget* widget = control(id)) {
        const int below = std::max(1, widget->width() / 6) + 4; // the bar
        markLayer_->update(shownRect(widget).adjusted(0, 0, 0, below));
    }
}

Dialog::ControlMark Dialog::controlMark(int id) const
{
    const auto found = marks_.find(id);
    return found == marks_.end() ? ControlMark{} : found->second;
}

void Dialog::highlightAround(const std::vector<int>& ids)
{
    highlightedIds_ = ids;
    repaintHighlight();
}

void Dialog::repaintHighlight()
{
    // Painted by the window itself and only around each control: a move repaints neither the controls
    // nor whatever lies between them, and moves no widget.
    QRegion around;
    for (const int id : highlightedIds_) {
        if (const QWidget* widget = control(id); widget != nullptr && !widget->isHidden()) {
            const QRect area = shownRect(widget);
            const int margin = std::max(1, area.width() / 6);
            around += (QRegion(area.adjusted(-margin, -margin, margin, margin)) - area).intersected(clipFor(widget));
        }
    }
    if (around == highlighted_)
        return; // a one-step pattern, or a column marked again: nothing to repaint
    update(highlighted_ + around);
    highlighted_ = around;
}

bool Dialog::isHighlighted() const
{
    return !highlighted_.isEmpty();
}

QRegion Dialog::highlightedRegion() const
{
    return highlighted_;
}

void Dialog::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    if (highlighted_.isEmpty())
        return;
    QPainter painter(this);
    const QBrush highlight = palette().brush(QPalette::Highlight); // follows light and dark themes alike
    // Limited to the part being repainted. Child widgets paint after their parent, so a control
    // reached by a neighbour's ring still covers it.
    for (const QRect& part : highlighted_.intersected(event->region()))
        painter.fillRect(part, highlight);
}

// Null for an unknown id. The accessors rely on this: qobject_cast passes null through, so an
// unknown id and a control of the wrong kind alike do nothing or give the fallback value.
QWidget* Dialog::control(int id) const
{
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
}

// 0 means that none has the focus, as it means no target in dropEvent, so control ids have to
// differ from 0.
int Dialog::focusedControl() const
{
    for (const auto& [id, widget] : controls_) {
        if (widget->hasFocus())
            return id;
    }
    return 0;
}

std::string Dialog::text(int id) const
{
    QWidget* widget = control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        if (const auto kept = keptBytes_.find(id); kept != keptBytes_.end() && kept->second.first == edit->text())
            return kept->second.second;
        return edit->text().toStdString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText().toStdString();
    if (auto* box = qobject_cast<QSpinBox*>(widget))
        return box->text().toStdString();
    return {};
}

void Dialog::setText(int id, const std::string& text)
{
    QWidget* widget = control(id);
    const QString value = QString::fromStdString(ShownName(text));
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // Kept before the text changes, so that whoever hears of the change reads the bytes.
        if (IsUtf8(text))
            keptBytes_.erase(id);
        else
            keptBytes_[id] = {value, text};
        edit->setText(value);
        edit->setCursorPosition(0);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && label->text() != value) {
        label->setText(value);
    }
}

void Dialog::enable(int id)
{
    if (QWidget* widget = control(id))
        widget->setEnabled(true);
}

void Dialog::disable(int id)
{
    if (QWidget* widget = control(id))
        widget->setEnabled(false);
}

bool Dialog::isControlEnabled(int id) const
{
    QWidget* widget = control(id);
    // Also false while the whole window is disabled, since Qt children inherit that state.
    return widget != nullptr && widget->isEnabled();
}

// Reads the widget directly and so belongs on the UI thread; AnswerIsChecked brings other threads'
// questions here.
bool Dialog::isChecked(int id) const
{
    auto* box = qobject_cast<QCheckBox*>(control(id));
    return box != nullptr && box->isChecked();
}

void Dialog::setChecked(int id, bool checked)
{
    if (auto* box = qobject_cast<QCheckBox*>(control(id)))
        box->setChecked(checked);
}

void Dialog::addListItem(int id, const std::string& text)
{
    if (auto* combo = qobject_cast<QComboBox*>(control(id)))
        combo->addItem(QString::fromStdString(text));
    else if (auto* list = qobject_cast<QTreeWidget*>(control(id)))
        list->addTopLevelItem(new QTreeWidgetItem(QString::fromStdString(ShownName(text)).split(u'\t')));
}

void Dialog::selectListItem(int id, int index)
{
    if (auto* combo = qobject_cast<QComboBox*>(control(id))) {
        combo->setCurrentIndex(index);
    } else if (auto* list = qobject_cast<QTreeWidget*>(control(id))) {
        QTreeWidgetItem* item = index >= 0 ? list->topLevelItem(index) : nullptr;
        list->setCurrentItem(item);
        if (item != nullptr)
            list->scrollToItem(item);
        else
            list->clearSelection();
    }
}

int Dialog::selectedListItem(int id) const
{
    if (auto* list = qobject_cast<QTreeWidget*>(control(id)))
        return list->currentItem() == nullptr ? -1 : list->indexOfTopLevelItem(list->currentItem());
    auto* combo = qobject_cast<QComboBox*>(control(id));
    return combo == nullptr ? -1 : combo->currentIndex();
}

int Dialog::listItemCount(int id) const
{
    if (auto* list = qobject_cast<QTreeWidget*>(control(id)))
        return list->topLevelItemCount();
    auto* combo = qobject_cast<QComboBox*>(control(id));
    return combo == nullptr ? 0 : combo->count();
}

void Dialog::setListRows(int id, const std::vector<std::vector<std::string>>& rows)
{
    auto* list = qobject_cast<QTreeWidget*>(control(id));
    if (list == nullptr)
        return;
    list->clear();
    QList<QTreeWidgetItem*> items;
    for (const auto& row : rows) {
        QStringList columns;
        for (const std::string& column : row)
            columns << QString::fromStdString(ShownName(column)); // a kit's name may be a folder's bytes
        auto* item = new QTreeWidgetItem(columns);
        for (int column = 0; column < columns.size(); ++column)
            item->setToolTip(column, columns[column]); // the whole of a text its column cuts
        items << item;
    }
    list->addTopLevelItems(items);
    // Each column but the last as wide as its widest text, up to a third of the list; the last takes the rest.
    for (int column = 0; column + 1 < list->columnCount(); ++column) {
        list->resizeColumnToContents(column);
        list->setColumnWidth(column, std::min(list->columnWidth(column), list->viewport()->width() / 3));
    }
}

void Dialog::setSliderRange(int id, int minimum, int maximum, int page)
{
    if (auto* slider = qobject_cast<QSlider*>(control(id))) {
        // A position outside the new range is moved to its nearest end and reported as a change:
        // 80 becomes 50 when the range turns into 0 to 50.
        slider->setRange(minimum, maximum);
        slider->setPageStep(page);
    }
}

int Dialog::sliderPosition(int id) const
{
    auto* slider = qobject_cast<QSlider*>(control(id));
    return slider == nullptr ? 0 : slider->value();
}

void Dialog::setSliderPosition(int id, int position)
{
    if (auto* slider = qobject_cast<QSlider*>(control(id)))
        slider->setValue(position);
}

// Call this before setSpinBoxValue. Qt starts with 0 to 99 and clamps, so 150 set ahead of a range
// of 1 to 200 would stay at 99.
void Dialog::setSpinBoxRange(int id, int minimum, int maximum)
{
    if (auto* box = qobject_cast<QSpinBox*>(control(id)))
        box->setRange(minimum, maximum);
}

int Dialog::spinBoxValue(int id) const
{
    auto* box = qobject_cast<QSpinBox*>(control(id));
    return box == nullptr ? 0 : box->value();
}

void Dialog::setSpinBoxValue(int id, int value)
{
    // Qt repaints a box given the value it has: views that show a whole document give it often.
    if (auto* box = qobject_cast<QSpinBox*>(control(id)); box != nullptr && box->value() != value)
        box->setValue(value);
}

void Dialog::setAccessibleName(int id, const std::string& name)
{
    if (QWidget* widget = control(id))
        widget->setAccessibleName(QString::fromStdString(name));
}

void Dialog::setValueDescription(int id, const std::string& text)
{
    const QString description = QString::fromStdString(text);
    if (QWidget* widget = control(id); widget != nullptr && widget->accessibleDescription() != description)
        widget->setAccessibleDescription(description); // a change is told to screen readers
}

} // namespace platform
