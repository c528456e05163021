/*
 * Hands out one shared settings record, built on first use.
 */
#include "designer/CanvasSettings.h"

namespace designer {

CanvasSettingsRecord& CanvasSettings()
{
    static CanvasSettingsRecord record;
    return record;
}

} // namespace designer
