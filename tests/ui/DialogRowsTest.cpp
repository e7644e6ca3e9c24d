#include "platform/qt/Dialog.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace platform;
using namespace platform::style;

namespace {

constexpr std::uint32_t kBox = kChild | kVisible | kTabStop | kAutoCheckBox;
constexpr std::uint32_t kPush = kChild | kVisible | kTabStop | kPushButton;

// A row of the band: one check box, 10 units tall, `y` from the window's top.
ControlTemplate Row(int id, int y)
{
    return {.id = id, .kind = ControlClass::Button, .rect = {10, y, 10, 10}, .style = kBox,
            .accessibleName = "Row " + std::to_string(id)};
}

// Above the band a heading, in it two rows 15 units apart (5 units of gap below the second), below it a
// button; the band may grow to 60 units.
DialogTemplate RowsTemplate(int maxHeight)
{
    DialogTemplate dialog{
        .id = 1,
        .style = kPopup | kCaption,
        .rect = {0, 0, 100, 70},
        .caption = "Rows",
        .font = {.face = "Arial", .points = 8},
        .controls = {{.id = 10, .kind = ControlClass::Static, .text = "Head", .rect = {10, 2, 40, 8}, .style = kChild | kVisible},
                     Row(11, 10), Row(12, 25),
                     {.id = 20, .kind = ControlClass::Button, .text = "Below", .rect = {10, 45, 40, 14}, .style = kPush}},
    };
    dialog.rows = {.top = 10, .height = 30, .maxHeight = maxHeight};
    return dialog;
}

bool NoProcedure(Dialog&, DialogMessage, int)
{
    return false;
}

struct Window {
    std::unique_ptr<Dialog> dialog;
    explicit Window(const DialogTemplate& dialogTemplate)
        : dialog(Dialog::CreateModeless(dialogTemplate, NoProcedure))
    {
        dialog->showWindow();
    }
    QRect area(int id) const { return dialog->controlArea(id); }
};

// Every control's place in window pixels, and the window's size.
std::vector<QRect> Layout(const Window& window, const std::vector<int>& ids)
{
    std::vector<QRect> rects{window.dialog->rect()};
    for (const int id : ids)
        rects.push_back(window.area(id));
    return rects;
}

} // namespace

// A band that holds the template's rows changes nothing of the window until rows come or go, and
// rows taken away leave it as it was, to the pixel.
TEST(DialogRows, ABandChangesNothingUntilRowsComeAndClosesUpAfter)
{
    DialogTemplate plain = RowsTemplate(60);
    plain.rows = {};
    const Window without(plain);
    Window with(RowsTemplate(60));
    const std::vector<int> ids{10, 11, 12, 20};
    EXPECT_EQ(Layout(with, ids), Layout(without, ids));

    with.dialog->addControls({Row(13, 40), Row(14, 55)}, 12);
    EXPECT_NE(Layout(with, ids), Layout(without, ids));
    with.dialog->removeControls({13, 14});
    EXPECT_EQ(with.dialog->control(13), nullptr);
    EXPECT_EQ(Layout(with, ids), Layout(without, ids));
}

// Rows added move what lies below the band down by as much as they take, up to the band's full height;
// past it the band scrolls, and the controls below stay in the window.
TEST(DialogRows, TheBandGrowsToItsFullHeightThenScrolls)
{
    Window window(RowsTemplate(60));
    Dialog& dialog = *window.dialog;
    const QRect below = window.area(20);
    const int windowHeight = dialog.height();
    const int windowWidth = dialog.width();
    const int rowPixels = dialog.toPixels({.y = 55}).y() - dialog.toPixels({.y = 25}).y(); // two rows of 15

    dialog.addControls({Row(13, 40), Row(14, 55)}, 12);
    EXPECT_EQ(window.area(20).top(), below.top() + rowPixels) << "the button moves down by the rows";
    EXPECT_EQ(dialog.height(), windowHeight + rowPixels);
    EXPECT_EQ(dialog.rowsArea().height(), dialog.toPixels({.y = 70}).y() - dialog.toPixels({.y = 10}).y());
    EXPECT_EQ(dialog.width(), windowWidth) << "no scroll bar while every row shows";

    dialog.addControls({Row(15, 70), Row(16, 85)}, 14);
    EXPECT_EQ(window.area(20).top(), below.top() + rowPixels) << "past its full height the band scrolls";
    EXPECT_EQ(dialog.height(), windowHeight + rowPixels);
    EXPECT_GT(dialog.width(), windowWidth) << "the window widens by the scroll bar";
    EXPECT_TRUE(dialog.rect().contains(window.area(20)));
    EXPECT_FALSE(dialog.rowsArea().intersects(window.area(20)));
    EXPECT_FALSE(dialog.rowsArea().contains(window.area(16))) << "the last row is scrolled out of view";
    EXPECT_EQ(window.area(10).top(), dialog.toPixels({.y = 2}).y()) << "above the band nothing moves";
}

// Added rows go into the tab order where they are asked to, and the focus scrolls the row it reaches
// into view.
TEST(DialogRows, AddedRowsTakeTheirPlaceInTheTabOrderAndTheFocusScrollsToThem)
{
    Window window(RowsTemplate(45));
    Dialog& dialog = *window.dialog;
    dialog.addControls({Row(13, 40), Row(14, 55), Row(15, 70)}, 12);
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.control(11)->setFocus();
    std::vector<int> visited;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(dialog.focusedControl());
        if (dialog.focusedControl() == 15) {
            EXPECT_GT(dialog.rowsScrolled(), 0);
            EXPECT_TRUE(dialog.rowsArea().contains(window.area(15))) << "the focused row shows whole";
        }
    }
    EXPECT_EQ(visited, (std::vector<int>{12, 13, 14, 15, 20}));

    dialog.control(11)->setFocus();
    EXPECT_EQ(dialog.rowsScrolled(), 0) << "back up to the first row";
    EXPECT_TRUE(dialog.rowsArea().contains(window.area(11)));

    // The wheel over the rows scrolls them (the system's wheel events over a row come up to the window).
    const QPoint over = window.area(12).center();
    QWheelEvent wheel(QPointF(over), QPointF(dialog.mapToGlobal(over)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&dialog, &wheel);
    EXPECT_GT(dialog.rowsScrolled(), 0);
}

// A hidden row takes no room: the band closes up over it, as over a row taken away.
TEST(DialogRows, AHiddenRowTakesNoRoom)
{
    Window window(RowsTemplate(60));
    Dialog& dialog = *window.dialog;
    const QRect below = window.area(20);
    dialog.showControl(12, false);
    EXPECT_FALSE(dialog.isControlShown(12));
    EXPECT_EQ(window.area(20).top(), below.top() - (dialog.toPixels({.y = 45}).y() - dialog.toPixels({.y = 30}).y()));
    dialog.showControl(12, true);
    EXPECT_EQ(window.area(20), below);
}
