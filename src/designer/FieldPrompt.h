// The designer dialogs' check of a typed field: when a field does not hold what it must, a
// message box names the field and what it needs, the focus goes back to the field (its text
// selected) and the dialog stays open.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

class QLineEdit;
class QWidget;

namespace designer {

// Shows the prompt for the field labelled `label` ("&Characters/inch:" as on screen) and puts
// the focus back on it. `requirement` completes "Please enter …": "a number".
void PromptInvalidField(QWidget* field, const QString& label, const QString& requirement);

// The whole text of a field as a number: blanks around it allowed, nothing else.
std::optional<double> ParseFieldNumber(const QString& text);
// The whole text as a whole number within [minimum, maximum].
std::optional<std::int64_t> ParseFieldInteger(const QString& text, std::int64_t minimum, std::int64_t maximum);

} // namespace designer
