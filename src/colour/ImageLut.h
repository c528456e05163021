// The images' LUT hook: an image record keeps its LUT as the stored entry's bytes; this turns
// them into the LUT's effect on an engine bitmap.
#pragma once

namespace colour {

// Installs the hook through which the corrections step applies an image's LUT (once; later
// calls do nothing). Called at start-up, before any job is opened.
void RegisterImageLutHook();

} // namespace colour
