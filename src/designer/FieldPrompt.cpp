/*
 * Reads typed text as a checked number, or tells the user which field is wrong. The parsers show
 * nothing and answer nullopt, so the caller decides when to prompt.
 */
#include "designer/FieldPrompt.h"

#include "platform/ui/UserPrompt.h"

#include <QLineEdit>
#include <QLocale>
#include <QWidget>

#include <cmath>

namespace designer {

void PromptInvalidField(QWidget* field, const QString& label, const QString& requirement)
{
    QString name = label;
    name.remove(QLatin1Char('&'));
    name = name.trimmed();
    // A label such as "&Width:" thus appears in the message as "Width".
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    ui::messageBox(QStringLiteral("Please enter %1 in \"%2\".").arg(requirement, name), ui::Buttons::Ok,
                   ui::Icon::Warning);
    if (!field)
        return;
    field->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
}

std::optional<double> ParseFieldNumber(const QString& text)
{
    bool ok = false;
    // The C locale keeps the point as the decimal separator whatever the system's; "inf" and "nan"
    // convert too, hence the finite check.
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> ParseFieldInteger(const QString& text, std::int64_t minimum, std::int64_t maximum)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok, 10);
    if (!ok || value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

} // namespace designer
