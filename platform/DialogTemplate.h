#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Window and control style bits, with the values dialog templates have always used.
namespace style {
inline constexpr std::uint32_t kPopup = 0x80000000;
inline constexpr std::uint32_t kChild = 0x40000000;
inline constexpr std::uint32_t kVisible = 0x10000000;
inline constexpr std::uint32_t kDisabled = 0x08000000;
inline constexpr std::uint32_t kCaption = 0x00C00000;
inline constexpr std::uint32_t kBorder = 0x00800000;
inline constexpr std::uint32_t kVerticalScroll = 0x00200000;
inline constexpr std::uint32_t kSystemMenu = 0x00080000;
inline constexpr std::uint32_t kGroup = 0x00020000;
inline constexpr std::uint32_t kTabStop = 0x00010000;

inline constexpr std::uint32_t kModalFrame = 0x80;
inline constexpr std::uint32_t kSetFont = 0x40;
inline constexpr std::uint32_t k3DLook = 0x04;

inline constexpr std::uint32_t kPushButton = 0x0;
inline constexpr std::uint32_t kDefaultPushButton = 0x1;
inline constexpr std::uint32_t kAutoCheckBox = 0x3;
inline constexpr std::uint32_t kButtonTypeMask = 0xF;

inline constexpr std::uint32_t kEditAutoHorizontalScroll = 0x80;

inline constexpr std::uint32_t kStaticLeft = 0x0;
inline constexpr std::uint32_t kStaticNoPrefix = 0x80;

inline constexpr std::uint32_t kComboDropDownList = 0x3;
} // namespace style

// A Slider is a horizontal track bar: the arrow keys move it a step, Page Up and Page Down a page. A
// SpinBox holds a whole number within its range: typed, or stepped by the Up and Down keys (Page Up and
// Page Down step ten). A ListView is a list of rows in columns, its headings the template's text with a
// tab between them; one row is chosen at a time, and Return or a double click on it sends its id as a
// command, as a click does a button's.
enum class ControlClass { Button, Edit, Static, ComboBox, Slider, SpinBox, ListView };

// A rectangle in dialog units: x, y, width, height.
struct DialogRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const DialogRect&, const DialogRect&) = default;
};

struct DialogFont {
    std::string face;
    int points = 8;
    int weight = 400;
    bool italic = false;
    int characterSet = 0;
};

struct ControlTemplate {
    int id = -1;
    ControlClass kind = ControlClass::Static;
    std::string text;
    DialogRect rect;
    std::uint32_t style = 0;
    std::string accessibleName; // for screen readers; the visible text stays `text`
};

// A band of rows across the window that scrolls (height 0: none), in dialog units. The template's
// controls that begin within it, and every control added later at or below its top, are its rows. As
// the lowest row moves down (or up), the band grows (or shrinks) with it, keeping the gap below; past
// `maxHeight` it scrolls instead, with a scroll bar at its right, and the window widens by the bar. The
// controls below the band, and the window's bottom, move by as much as the band's height changes.
struct ScrollBand {
    int top = 0;
    int height = 0;
    int maxHeight = 0;
};

// A dialog as data: the window and its controls in tab order.
struct DialogTemplate {
    int id = 0;
    std::uint32_t style = 0;
    std::uint32_t extendedStyle = 0;
    DialogRect rect;
    std::string caption;
    DialogFont font;
    std::vector<ControlTemplate> controls;
    ScrollBand rows;
};

} // namespace platform
