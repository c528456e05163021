// The ICC profiles behind the built-in colour-space codes 1..9 of an images list: one per named
// RGB working space, made once per process.
#pragma once

#include <QByteArray>

// The profile of working space `code` (1..9), empty for any other code or when it cannot be made.
QByteArray builtInIccProfile(int code);
