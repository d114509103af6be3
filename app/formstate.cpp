/*
 * Derives from the window's state which controls show and which are enabled: Busy disables them,
 * while Saving and Loading only turn the indicator on.
 */
#include "app/formstate.h"

TControlsShown ControlsFor(const TFormState &state, bool lookChosen)
{
    TControlsShown shown;
    shown.Indicator = state.Busy || state.Saving || state.Loading;
    shown.LooksEnabled = !state.Busy;
    shown.OpenEnabled = !state.Busy;
    shown.OwnLookEnabled = !state.Busy;
    shown.SaveVisible = state.SaveOffered || state.Edited;
    shown.SaveEnabled = !state.Busy && (state.SaveEnabled || state.Edited);
    shown.StrengthEnabled = !state.Busy && lookChosen;
    return shown;
}
