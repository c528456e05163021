// Qt event handlers of the controls call owners, dialogs and listeners whose work may throw:
// nothing may leave the handler, so an error is shown to the user there.
#pragma once

#include "foundation/Exceptions.h"

template <typename Call>
void runGuarded(Call&& call)
{
    try {
        call();
    } catch (...) {
        ReportCurrentException();
    }
}
