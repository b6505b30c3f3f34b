#pragma once

// Offers the open and save dialogs again and again until the user cancels one.
void RunConversionLoop();

// One open dialog, one save dialog, then every chosen image converted to the one output.
// False when the user cancelled or a dialog gave a number of paths that cannot be used.
bool RunConversionCycle();
