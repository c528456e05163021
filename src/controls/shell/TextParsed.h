// Whole numbers in edit fields: the text read as far as it makes a number, an empty field for
// a value that stands for "none".
#pragma once

#include <QStringView>

#include <cstdint>
#include <optional>

class QLineEdit;

// The number at the start of a text: leading blanks, an optional sign, then digits up to the
// first other character. Nothing when no digit follows, or when the number does not fit in 32
// bits (a stream read would have stored the nearest limit, a number the user never typed).
std::optional<std::int32_t> ParseTextInteger(QStringView text);

enum class DataExchange { Load, Save };

// Save: the value becomes the edit's number, or `emptyValue` when the text holds none.
// Load: the edit shows the value's decimal text, or nothing when `blankWhenEmpty` is set and the
// value is `emptyValue`.
void DDX_TextParsed(DataExchange direction, QLineEdit& edit, std::int32_t& value, std::int32_t emptyValue,
                    bool blankWhenEmpty);
