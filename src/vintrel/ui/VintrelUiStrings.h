// The texts of the main mode's windows and dialogs, added to the string table at start-up.
#pragma once

void RegisterVintrelUiStrings();
