#pragma once

#include "sequencer/PatternShape.h"

// Dialog templates.
inline constexpr int IDD_MAIN = 102;
inline constexpr int IDD_ABOUT = 103;
inline constexpr int IDD_MIXER = 105;
inline constexpr int IDD_SONG = 106;
inline constexpr int IDD_STEP = 107;
inline constexpr int IDD_KITS = 111;

// Commands shared with every dialog.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Main window controls.
inline constexpr int IDC_ABOUT = 104;
inline constexpr int IDC_EXIT = 1000;
inline constexpr int IDC_BROWSE1 = 1003;
inline constexpr int IDC_BROWSE2 = 1005;
inline constexpr int IDC_FILE1 = 1007;
inline constexpr int IDC_BROWSE3 = 1008;
inline constexpr int IDC_BROWSE4 = 1009;
inline constexpr int IDC_FILE2 = 1010;
inline constexpr int IDC_FILE3 = 1011;
inline constexpr int IDC_FILE4 = 1012;
inline constexpr int IDC_CELL_FIRST = 1013;
inline constexpr int IDC_CELL_LAST = 1076;
inline constexpr int IDC_BPM = 1077;
inline constexpr int IDC_START = 1078;
inline constexpr int IDC_STOP = 1079;
inline constexpr int IDC_BEATS = 1080;
inline constexpr int IDC_RESOLUTION = 1081;
inline constexpr int IDC_HELP = 1082;

// Mixer window controls; each per-track group runs track 1 to 4 (later tracks' come by MixerId's rule).
inline constexpr int IDC_MIX_NAME1 = 1100;
inline constexpr int IDC_LEVEL1 = 1104;
inline constexpr int IDC_LEVEL_TEXT1 = 1108;
inline constexpr int IDC_PAN1 = 1112;
inline constexpr int IDC_PAN_TEXT1 = 1116;
inline constexpr int IDC_MUTE1 = 1120;
inline constexpr int IDC_SOLO1 = 1124;
inline constexpr int IDC_SWING = 1128;
inline constexpr int IDC_SWING_TEXT = 1129;
inline constexpr int IDC_ACCENT_FIRST = 1130; // the accent of step 0; steps 1 to 15 follow
inline constexpr int IDC_ACCENT_LAST = 1145;
inline constexpr int IDC_ACCENT_AMOUNT = 1146;
inline constexpr int IDC_ACCENT_AMOUNT_TEXT = 1147;
inline constexpr int IDC_MIDI_NOTE1 = 1148;
inline constexpr int IDC_MIDI_CLOCK = 1152;
inline constexpr int IDC_CHOKE1 = 1160; // a track's choke group; tracks 2 to 4 follow
inline constexpr int IDC_TUNE1 = 1164;     // its tune in cents
inline constexpr int IDC_START_MS1 = 1168; // its trim's start
inline constexpr int IDC_END_MS1 = 1172;   // its trim's end; 0: the sound's end
// The humanize, the same for every track: how far each hit's time and gain stray.
inline constexpr int IDC_HUMANIZE_MS = 1180;
inline constexpr int IDC_HUMANIZE_MS_TEXT = 1181;
inline constexpr int IDC_HUMANIZE_VELOCITY = 1182;
inline constexpr int IDC_HUMANIZE_VELOCITY_TEXT = 1183;

// The Song window's controls: the pattern shown, copied or cleared; whether Start plays the song; and
// the song's row being edited, its pattern and repeats, and the commands on the rows.
inline constexpr int IDC_SONG_PATTERN = 1200;
inline constexpr int IDC_SONG_PATTERN_COUNT = 1201;
inline constexpr int IDC_SONG_COPY_TO = 1202;
inline constexpr int IDC_SONG_COPY = 1203;
inline constexpr int IDC_SONG_CLEAR = 1204;
inline constexpr int IDC_SONG_PLAY = 1205;
inline constexpr int IDC_SONG_ROW = 1206;
inline constexpr int IDC_SONG_ROW_COUNT = 1207;
inline constexpr int IDC_SONG_ROW_PATTERN = 1208;
inline constexpr int IDC_SONG_ROW_REPEATS = 1209;
inline constexpr int IDC_SONG_ADD_ROW = 1210;
inline constexpr int IDC_SONG_REMOVE_ROW = 1211;
inline constexpr int IDC_SONG_ROW_UP = 1212;
inline constexpr int IDC_SONG_ROW_DOWN = 1213;
inline constexpr int IDC_SONG_HEARD = 1214;

// The step editor's controls: the values of the step it shows.
inline constexpr int IDC_STEP_VELOCITY = 1300;
inline constexpr int IDC_STEP_PROBABILITY = 1301;
inline constexpr int IDC_STEP_CONDITION = 1302;
inline constexpr int IDC_STEP_NUDGE = 1303;
inline constexpr int IDC_STEP_RATCHET = 1304;
inline constexpr int IDC_STEP_RESET = 1305;
inline constexpr int IDC_STEP_TRACK_LENGTH = 1306; // the length of the step's track in the pattern shown

// The Kits window's controls: the kits found and the chosen kit's instruments, what is done with them,
// and a line that says what the list holds or what the kit misses.
inline constexpr int IDC_KITS_LIST = 1500;
inline constexpr int IDC_KIT_INSTRUMENTS = 1501;
inline constexpr int IDC_KITS_USE = 1502;
inline constexpr int IDC_KITS_HEAR = 1503;
inline constexpr int IDC_KITS_OPEN_FOLDER = 1504;
inline constexpr int IDC_KITS_IMPORT = 1505;
inline constexpr int IDC_KITS_STATUS = 1506;

// Commands of the pattern file, from their keys; they have no control.
inline constexpr int IDM_OPEN = 40001;
inline constexpr int IDM_SAVE = 40002;
inline constexpr int IDM_SAVE_AS = 40003;
inline constexpr int IDM_EXPORT = 40004;
inline constexpr int IDM_MIXER = 40005;
// Posted by the follower to the main window while another program's clock leads: it started, it
// stopped, its tempo changed.
inline constexpr int IDM_SYNC_STARTED = 40007;
inline constexpr int IDM_SYNC_STOPPED = 40008;
inline constexpr int IDM_SYNC_TEMPO = 40009;
// The pattern after and before the one shown, from their keys; the Song window, from its key.
inline constexpr int IDM_NEXT_PATTERN = 40010;
inline constexpr int IDM_PREVIOUS_PATTERN = 40011;
inline constexpr int IDM_SONG = 40012;
// The step editor, from its key and a cell's menu.
inline constexpr int IDM_STEP = 40014;
// Plays track 1's sound at once (Alt+1); tracks 2 to 4 follow.
inline constexpr int IDM_HEAR1 = 40016;
// Undo and redo the window's edits, from their keys in any window and the menu.
inline constexpr int IDM_UNDO = 40020;
inline constexpr int IDM_REDO = 40021;
// The Kits window, from its key and the menu; what its Use Kit and Hear ask of the main window.
inline constexpr int IDM_KITS = 40022;
inline constexpr int IDM_USE_KIT = 40023;
inline constexpr int IDM_HEAR_INSTRUMENT = 40024;

// The main window's tracks: a track added (Ctrl+T), and a row's own commands, on the track its menu was
// opened on; Alt+5 to Alt+9 and Alt+0 hear tracks 5 to 10. The small prompt that asks a track's name or
// length.
inline constexpr int IDM_ADD_TRACK = 40100;
inline constexpr int IDM_REMOVE_TRACK = 40101;
inline constexpr int IDM_RENAME_TRACK = 40102;
inline constexpr int IDM_HEAR_TRACK = 40103;
inline constexpr int IDM_TRACK_LENGTH = 40104;
inline constexpr int IDM_HEAR5 = 40110; // tracks 6 to 10 follow
inline constexpr int kHeardByKeys = 10;  // the tracks Alt and a digit hear
// A row's "Sound from kit" entries: the kit's instrument 0, then the others in its order (at most 256).
inline constexpr int IDM_SOUND_FROM_KIT = 40200;
inline constexpr int kSoundFromKitCommands = 256;
inline constexpr int IDD_TRACK_PROMPT = 110;
inline constexpr int IDC_PROMPT_LABEL = 1400;
inline constexpr int IDC_PROMPT_TEXT = 1401;

// The command that hears track `track` (1 to kHeardByKeys) from its keys.
inline constexpr int HearCommand(int track)
{
    return track <= kTrackCount ? IDM_HEAR1 + track - 1 : IDM_HEAR5 + track - kTrackCount - 1;
}

// Labels carry no identifier.
inline constexpr int IDC_STATIC = -1;

// Tracks past the fourth have their controls in ranges of their own, a block of them a track, by rule.
inline constexpr int kLaterTrackControls = 2000; // the main window's: a track's file box, Browse, then its cells
inline constexpr int kLaterTrackBlock = 2 + kStepsPerRow;
inline constexpr int kLaterMixerControls = 5000; // the Mixer's: a track's controls in the order of its groups
inline constexpr int kMixerGroups[] = {IDC_MIX_NAME1, IDC_LEVEL1,     IDC_LEVEL_TEXT1, IDC_PAN1,  IDC_PAN_TEXT1, IDC_MUTE1,
                                       IDC_SOLO1,     IDC_MIDI_NOTE1, IDC_CHOKE1,      IDC_TUNE1, IDC_START_MS1, IDC_END_MS1};
inline constexpr int kMixerGroupCount = static_cast<int>(sizeof kMixerGroups / sizeof kMixerGroups[0]);

// The Mixer's control of track `track` (from 1) in the group that starts at `first` (IDC_LEVEL1,
// IDC_PAN1, ...).
inline constexpr int MixerId(int first, int track)
{
    if (track <= kTrackCount)
        return first + track - 1;
    int group = 0;
    while (group < kMixerGroupCount - 1 && kMixerGroups[group] != first)
        ++group;
    return kLaterMixerControls + kMixerGroupCount * (track - kTrackCount - 1) + group;
}

// The main window's file box and Browse button of track `track` (from 1).
inline constexpr int FileBoxId(int track)
{
    constexpr int kFirstFour[] = {IDC_FILE1, IDC_FILE2, IDC_FILE3, IDC_FILE4};
    return track <= kTrackCount ? kFirstFour[track - 1] : kLaterTrackControls + kLaterTrackBlock * (track - kTrackCount - 1);
}
inline constexpr int BrowseButtonId(int track)
{
    constexpr int kFirstFour[] = {IDC_BROWSE1, IDC_BROWSE2, IDC_BROWSE3, IDC_BROWSE4};
    return track <= kTrackCount ? kFirstFour[track - 1] : FileBoxId(track) + 1;
}

// The pattern cell of track `track` (from 1) and step 0..15.
inline constexpr int CellId(int track, int step)
{
    if (track <= kTrackCount)
        return IDC_CELL_FIRST + kStepsPerRow * (track - 1) + step;
    return FileBoxId(track) + 2 + step;
}

// The track (from 1) and step of cell `id`, of any track up to kMaxTracks; track 0 when it is no cell.
struct CellPlace {
    int track = 0;
    int step = 0;
};
inline constexpr CellPlace CellOfId(int id)
{
    if (id >= IDC_CELL_FIRST && id <= IDC_CELL_LAST)
        return {.track = (id - IDC_CELL_FIRST) / kStepsPerRow + 1, .step = (id - IDC_CELL_FIRST) % kStepsPerRow};
    const int later = id - kLaterTrackControls;
    if (later < 0 || later >= kLaterTrackBlock * (kMaxTracks - kTrackCount) || later % kLaterTrackBlock < 2)
        return {};
    return {.track = kTrackCount + 1 + later / kLaterTrackBlock, .step = later % kLaterTrackBlock - 2};
}
