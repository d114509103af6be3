#pragma once
// What the window is doing, as one value: handlers write it, and what every control shows is
// derived from it in one place.

struct TFormState {
    bool Busy = false;        // a look's preview is being made: choosing and opening wait
    bool Saving = false;      // a save is under way
    bool SaveOffered = false; // a look's preview has been shown (the save button appears)
    bool SaveEnabled = true;  // false once original is chosen, until a look is shown again
    bool Loading = false;     // a photo is being read (a RAW's full decode included)
    bool Edited = false;      // the photo's edit differs from as shot: it may be saved as it is
};

// What the controls show in a state, with a look (not original) chosen or not.
struct TControlsShown {
    bool Indicator = false;       // shown and turning
    bool LooksEnabled = true;     // every look's row, the own look's included, and its key
    bool OpenEnabled = true;      // the open button, its shortcut and drops
    bool OwnLookEnabled = true;   // the own look's "…" button
    bool SaveVisible = false;     //
    bool SaveEnabled = true;      //
    bool StrengthEnabled = false; // the strength slider, its label and keys
};
TControlsShown ControlsFor(const TFormState &state, bool lookChosen);
