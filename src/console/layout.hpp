// Every place on the screen, by name: the 80 x 25 status screen as the PC
// program drew it, row 25 as the status line, the ID prompts, and what a
// wider or taller terminal shows beyond them. Positions are (column, row)
// from (1, 1).
#pragma once

namespace console::layout {

struct Cell {
    int column;
    int row;
};

// Top rows: the table head on the left, the site, polarity and spinner.
inline constexpr Cell head_line{1, 1};      // "LCN  ID  ST    COMMAND  "
inline constexpr Cell rule_line{1, 2};      // "--- ---- ---  --------- "
inline constexpr Cell sysid{42, 1};         // "SYS ID: %03X"
inline constexpr Cell polarity{65, 1};      // "INVERT" or six spaces, over the port text
inline constexpr Cell spinner{73, 1};

// The panel: one text a row from column 60.
inline constexpr int panel_column = 60;
inline constexpr int port_row = 1;          // "Using COM%1i"
inline constexpr int channels_row = 2;      // "# channels: %2i"
inline constexpr int first_rule_row = 3;
inline constexpr int new_id_row = 4;        // "New Id:  M key"
inline constexpr int exit_row = 5;          // "Exit:  Ctrl-X"
inline constexpr int second_rule_row = 6;
inline constexpr int entered_id_row = 7;    // "Entered Id: %03X"
inline constexpr int panel_text_width = 16; // columns 60..75
inline constexpr int hits_row = 8;          // "Hits:"
inline constexpr Cell hits_count{69, 8};    // the hit count, six columns or more
inline constexpr Cell radio_tuned{60, 10};  // "Radio Tuned", erased by 22 spaces

// Channel lines: LCN n on row n + 2 in the left column; past the last row
// the line moves to the right column, 20 rows up.
inline constexpr int channel_first_row = 3;
inline constexpr int channel_last_row = 24;
inline constexpr int left_column = 1;
inline constexpr int right_column = 31;
inline constexpr int right_column_rise = 20;
inline constexpr int label_width = 3;       // "nn:" stays when a line is blanked
inline constexpr int line_width = 22;       // "%2i:  %03X  %01X   %02X " and a five-letter name

inline constexpr Cell channel_line(int lcn)
{
    const int row = lcn + channel_first_row - 1;
    if (row > channel_last_row) return {right_column, row - right_column_rise};
    return {left_column, row};
}

// Row 25: source, records, lost records, warnings.
inline constexpr int status_row = 25;

// The ID prompts: at start-up, and on the M key.
inline constexpr Cell prompt_title{15, 6};    // "Connect Ports:"
inline constexpr Cell prompt_scanner{24, 8};  // "Com1:  Pro 2006 / Optoscan 456"
inline constexpr Cell prompt_slicer{24, 9};   // "Com2:  Data Slicer"
inline constexpr Cell manual_title{15, 7};    // "Connect Ports:        Com1 .. Pro 2006 / Optoscan 456"
inline constexpr Cell manual_slicer{15, 9};   // "                      Com2 .. Slicer Unit"
inline constexpr Cell prompt_help{15, 9};     // what a follow list may hold
inline constexpr Cell prompt_entry{15, 15};   // "Enter an id : "
inline constexpr Cell prompt_input{29, 15};   // where the ID is typed
inline constexpr Cell prompt_error{15, 17};   // why an entry was refused

// Beyond 80 x 25. Each channel row goes on past column 80 with the alias
// (or AFS) and the age of the call of each line on that row: the left
// column's line first, then the right column's on the rows they share.
inline constexpr int base_columns = 80;
inline constexpr int base_rows = 25;
inline constexpr int extra_column = 82;      // one blank column after the 80
inline constexpr int extra_entry_width = 26; // "nn ALIAS............ m:ss "
// The last calls: below row 25 on a taller terminal, else to the right of
// the channel extensions on a terminal wide enough.
inline constexpr int calls_panel_width = 58;    // "hh:mm:ss   lcn  ID   AFS     NAME...  m:ss  F"
inline constexpr int calls_panel_right_column = extra_column + 2 * extra_entry_width + 1;

} // namespace console::layout
