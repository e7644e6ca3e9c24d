"""Reads the running program's window through the accessibility bus as a screen reader does, and checks
the roles, names and states of its controls, then that checking a cell is announced; then the same of
the Mixer window, opened by its keys, that a MIDI note is said as its number, and that a slider moved
through its value is said in decibels; then the Song window, opened by its keys, every control named,
and a row added through its button named for its row; then the step editor, opened by its key on a
cell, every control named; then the Kits window, opened by its key, its lists and buttons named; last, two
tracks added by their key, their rows named as the first four's."""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def find_window(seconds, title="Tamboro 3"):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "tamboro":
                for window in app:
                    if window is not None and window.name == title:
                        return window
        time.sleep(0.1)
    fail("no application 'tamboro' with a window %r on the bus" % title)


def has(node, state):
    return node.getState().contains(state)


def x_windows(title):
    try:
        return subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^%s$" % title],
                              capture_output=True, text=True, check=True, timeout=20).stdout.split()
    except subprocess.SubprocessError:
        fail("no X window titled %r is shown" % title)


def wait_for_keyboard(window, title, ready=lambda: True, claim=False):
    # The window must hold the X input focus, and the program must know it does (its shortcuts follow
    # the window it thinks active), before a key typed is meant for it. Claimed, the focus is asked for
    # again while another window holds it.
    ids = x_windows(title)
    deadline = time.monotonic() + 20
    while True:
        focus = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True, timeout=20).stdout.strip()
        if focus in ids and has(window, pyatspi.STATE_ACTIVE) and ready():
            return
        if time.monotonic() > deadline:
            fail("the window %r did not take the keyboard" % title)
        if claim and focus not in ids:
            subprocess.run(["xdotool", "windowfocus", ids[0]], check=True, timeout=20)
        time.sleep(0.05)


def open_window(title):
    # A window takes the keyboard once the X server has mapped it, a moment after it is on the bus:
    # a key typed into another window meanwhile would go to this one.
    window = find_window(20, title)
    wait_for_keyboard(window, title)
    return window


def type_keys(window, title, keys, ready=lambda: True):
    wait_for_keyboard(window, title, ready, claim=True)
    subprocess.run(["xdotool", "key", keys], check=True, timeout=20)


window = find_window(20)
controls = [child for child in window if child is not None]
by_name = {}
for control in controls:
    by_name.setdefault(control.name, []).append(control)

# Every cell: a check box named for its track and step, the first one checked.
for track in range(1, 5):
    for step in range(1, 17):
        name = "Track %d, step %d" % (track, step)
        found = by_name.get(name, [])
        if len(found) != 1:
            fail("%d controls named %r" % (len(found), name))
        cell = found[0]
        if cell.getRole() != pyatspi.ROLE_CHECK_BOX:
            fail("%r is a %s, not a check box" % (name, cell.getRoleName()))
        if has(cell, pyatspi.STATE_CHECKED) != (track == 1 and step == 1):
            fail("%r checked state is wrong" % name)

# The resolution list: on this desktop a combo box is named by its selected entry, and found by the
# label it is labelled by, which is how screen readers announce it.
combos = [c for c in controls if c.getRole() == pyatspi.ROLE_COMBO_BOX]
if len(combos) != 1:
    fail("%d combo boxes" % len(combos))
combo_labels = [target.name for relation in combos[0].getRelationSet()
                if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
if combos[0].name != "Check Resolution" and "Check Resolution" not in combo_labels:
    fail("the resolution list is neither named nor labelled 'Check Resolution': %r, %r"
         % (combos[0].name, combo_labels))

expected = [
    ("Beats/Minute:", pyatspi.ROLE_TEXT, True),
    ("Beats/Pattern:", pyatspi.ROLE_TEXT, True),
    ("Exit", pyatspi.ROLE_PUSH_BUTTON, True),
    ("Start", pyatspi.ROLE_PUSH_BUTTON, True),
    ("Stop", pyatspi.ROLE_PUSH_BUTTON, False),
    ("About", pyatspi.ROLE_PUSH_BUTTON, True),
    ("Help", pyatspi.ROLE_PUSH_BUTTON, True),
]
for name, role, enabled in expected:
    found = [c for c in by_name.get(name, []) if c.getRole() == role]
    if len(found) != 1:
        fail("no single %s named %r; names seen: %s" % (pyatspi.Role(role), name, sorted(by_name)))
    if has(found[0], pyatspi.STATE_ENABLED) != enabled:
        fail("%r should be %s" % (name, "enabled" if enabled else "disabled"))
browse = [c for c in by_name.get("Browse", []) if c.getRole() == pyatspi.ROLE_PUSH_BUTTON]
if len(browse) != 4:
    fail("%d Browse buttons" % len(browse))
for track in range(1, 5):
    name = "Track %d file" % track
    if [c.getRole() for c in by_name.get(name, [])] != [pyatspi.ROLE_TEXT]:
        fail("no text field named %r" % name)

# Checking a cell changes its state and announces it.
announced = []


def on_change(event):
    if event.source is not None and event.source.name == "Track 2, step 3" and event.detail1 == 1:
        announced.append(event)


pyatspi.Registry.registerEventListener(on_change, "object:state-changed:checked")
cell = by_name["Track 2, step 3"][0]
action = cell.queryAction()
action.doAction(0)
context = GLib.MainContext.default()
deadline = time.monotonic() + 5
while not announced and time.monotonic() < deadline:
    context.iteration(False)
    time.sleep(0.01)
if not has(cell, pyatspi.STATE_CHECKED):
    fail("the cell's checked state did not follow the action %r" % action.getName(0))
if not announced:
    fail("no state-changed event announced the checked cell")

# The Mixer: opened by Ctrl+M on the main window, every control named, the sliders with their values.
type_keys(window, "Tamboro 3", "ctrl+m")
mixer = open_window("Mixer - Tamboro 3")
mixer_controls = {}
for control in mixer:
    if control is not None and control.name:
        mixer_controls.setdefault(control.name, []).append(control)
wanted = [("Swing", pyatspi.ROLE_SLIDER), ("Accent amount", pyatspi.ROLE_SLIDER),
          ("Send MIDI clock", pyatspi.ROLE_CHECK_BOX)]
for track in range(1, 5):
    wanted += [("Track %d level" % track, pyatspi.ROLE_SLIDER), ("Track %d pan" % track, pyatspi.ROLE_SLIDER),
               ("Track %d mute" % track, pyatspi.ROLE_CHECK_BOX), ("Track %d solo" % track, pyatspi.ROLE_CHECK_BOX),
               ("Track %d MIDI note" % track, pyatspi.ROLE_SPIN_BUTTON)]
wanted += [("Accent, step %d" % step, pyatspi.ROLE_CHECK_BOX) for step in range(1, 17)]
for name, role in wanted:
    found = [c for c in mixer_controls.get(name, []) if c.getRole() == role]
    if len(found) != 1:
        fail("no single %s named %r in the Mixer; names seen: %s" % (pyatspi.Role(role), name, sorted(mixer_controls)))
note = mixer_controls["Track 1 MIDI note"][0]
if note.queryValue().currentValue != 36:
    fail("track 1's MIDI note is said as %r, not 36" % note.queryValue().currentValue)
level = mixer_controls["Track 1 level"][0]
if level.description != "0.0 dB":
    fail("track 1's level is described as %r, not '0.0 dB'" % level.description)
level.queryValue().currentValue = level.queryValue().currentValue - 12
deadline = time.monotonic() + 5
while level.description != "-6.0 dB" and time.monotonic() < deadline:
    GLib.MainContext.default().iteration(False)
    time.sleep(0.01)
if level.description != "-6.0 dB":
    fail("a level moved 12 half decibels down is described as %r" % level.description)

# The Song window: opened by Ctrl+L on the main window, every control named; a row added through its
# button, whose boxes are named for that row.
type_keys(window, "Tamboro 3", "ctrl+l")
song = open_window("Song - Tamboro 3")


def song_controls():
    named = {}
    for control in song:
        if control is not None and control.name:
            named.setdefault(control.name, []).append(control)
    return named


def one(named, name, role):
    found = [c for c in named.get(name, []) if c.getRole() == role]
    if len(found) != 1:
        fail("no single %s named %r in the Song window; names seen: %s" % (pyatspi.Role(role), name, sorted(named)))
    return found[0]


song_wanted = [("Pattern", pyatspi.ROLE_SPIN_BUTTON), ("Copy to pattern", pyatspi.ROLE_SPIN_BUTTON),
               ("Play song", pyatspi.ROLE_CHECK_BOX), ("Song row", pyatspi.ROLE_SPIN_BUTTON),
               ("Song row 1, pattern", pyatspi.ROLE_SPIN_BUTTON), ("Song row 1, repeats", pyatspi.ROLE_SPIN_BUTTON)]
song_wanted += [(name, pyatspi.ROLE_PUSH_BUTTON)
                for name in ("Clear", "Copy", "Add row", "Remove row", "Move up", "Move down")]
named = song_controls()
for name, role in song_wanted:
    one(named, name, role)


def press_and_wait(button, done):
    # A press through the bus clicks a moment later, as a button pressed by a key shows itself pressed.
    button.queryAction().doAction(0)
    deadline = time.monotonic() + 5
    while not done() and time.monotonic() < deadline:
        GLib.MainContext.default().iteration(False)
        time.sleep(0.01)


remove = one(named, "Remove row", pyatspi.ROLE_PUSH_BUTTON)
if has(remove, pyatspi.STATE_SENSITIVE):
    fail("'Remove row' is enabled with no rows")
press_and_wait(one(named, "Add row", pyatspi.ROLE_PUSH_BUTTON), lambda: has(remove, pyatspi.STATE_SENSITIVE))
press_and_wait(one(named, "Add row", pyatspi.ROLE_PUSH_BUTTON), lambda: "Song row 2, pattern" in song_controls())
named = song_controls()
row_pattern = one(named, "Song row 2, pattern", pyatspi.ROLE_SPIN_BUTTON)
one(named, "Song row 2, repeats", pyatspi.ROLE_SPIN_BUTTON)
if row_pattern.queryValue().currentValue != 1:
    fail("the row added plays pattern %r, not the one shown (1)" % row_pattern.queryValue().currentValue)

# The step editor: opened by Ctrl+I on a focused cell, titled for it, every box named.
first_cell = by_name["Track 1, step 1"][0]
first_cell.queryComponent().grabFocus()
type_keys(window, "Tamboro 3", "ctrl+i", lambda: has(first_cell, pyatspi.STATE_FOCUSED))
editor = find_window(20, "Track 1 (kick), step 1 - Tamboro 3")
step_named = {}
for control in editor:
    if control is not None and control.name:
        step_named.setdefault(control.name, []).append(control)
step_wanted = [("Velocity", pyatspi.ROLE_SPIN_BUTTON), ("Probability (%)", pyatspi.ROLE_SPIN_BUTTON),
               ("Nudge (%)", pyatspi.ROLE_SPIN_BUTTON), ("Ratchet", pyatspi.ROLE_SPIN_BUTTON),
               ("Reset", pyatspi.ROLE_PUSH_BUTTON)]
for name, role in step_wanted:
    found = [c for c in step_named.get(name, []) if c.getRole() == role]
    if len(found) != 1:
        fail("no single %s named %r in the step editor; names seen: %s" % (pyatspi.Role(role), name, sorted(step_named)))
condition = [c for c in editor if c is not None and c.getRole() == pyatspi.ROLE_COMBO_BOX]
condition_labels = [target.name for relation in (condition[0].getRelationSet() if condition else [])
                    if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                    for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
if "Condition" not in condition_labels and (not condition or condition[0].name != "Condition"):
    fail("the step editor's condition list is neither named nor labelled 'Condition'")
# The Kits window: opened by Ctrl+K on the main window, its two lists and four buttons named, Use Kit and
# Hear greyed until a kit is chosen.
type_keys(window, "Tamboro 3", "ctrl+k")
kits = open_window("Kits - Tamboro 3")
kits_named = {}
for control in kits:
    if control is not None and control.name:
        kits_named.setdefault(control.name, []).append(control)
list_roles = (pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE, pyatspi.ROLE_LIST)
kits_wanted = [("Kits", list_roles, True), ("Instruments", list_roles, True),
               ("Use Kit", (pyatspi.ROLE_PUSH_BUTTON,), False), ("Hear", (pyatspi.ROLE_PUSH_BUTTON,), False),
               ("Open Folder...", (pyatspi.ROLE_PUSH_BUTTON,), True), ("Import...", (pyatspi.ROLE_PUSH_BUTTON,), True)]
for name, roles, enabled in kits_wanted:
    found = [c for c in kits_named.get(name, []) if c.getRole() in roles]
    if len(found) != 1:
        fail("no single %s named %r in the Kits window; names seen: %s"
             % (" or ".join(str(pyatspi.Role(r)) for r in roles), name, sorted(kits_named)))
    if has(found[0], pyatspi.STATE_SENSITIVE) != enabled:
        fail("%r in the Kits window should be %s" % (name, "enabled" if enabled else "greyed"))

# Tracks added by Ctrl+T on the main window: each row's file box and cells named as the first four's.
def main_names():
    named = {}
    for control in window:
        if control is not None and control.name:
            named.setdefault(control.name, []).append(control)
    return named


for track in (5, 6):
    type_keys(window, "Tamboro 3", "ctrl+t")
    deadline = time.monotonic() + 10
    while "Track %d file" % track not in main_names() and time.monotonic() < deadline:
        time.sleep(0.05)
    named = main_names()
    if [c.getRole() for c in named.get("Track %d file" % track, [])] != [pyatspi.ROLE_TEXT]:
        fail("no text field named 'Track %d file' after Ctrl+T; names seen: %s" % (track, sorted(named)))
    for step in range(1, 17):
        name = "Track %d, step %d" % (track, step)
        if [c.getRole() for c in named.get(name, [])] != [pyatspi.ROLE_CHECK_BOX]:
            fail("no single check box named %r after Ctrl+T" % name)
browse = [c for c in main_names().get("Browse", []) if c.getRole() == pyatspi.ROLE_PUSH_BUTTON]
if len(browse) != 6:
    fail("%d Browse buttons with six tracks" % len(browse))

print("ok: %d controls, every cell named and stated, the change announced; the Mixer's %d controls named, "
      "its level said in decibels and its note as a number; the Song window's %d controls named, a row added "
      "named for its row; the step editor's %d controls named; the Kits window's %d controls named; tracks 5 and 6 "
      "added, named as the first four" % (len(controls), len(wanted), len(song_wanted), len(step_wanted) + 1, len(kits_wanted)))
