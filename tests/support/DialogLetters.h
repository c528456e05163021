// The "&" letters of a dialog as the user meets them: each goes somewhere, none is claimed twice,
// and a label without a control to go to shows its text as it is written.
#pragma once

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QStringList>
#include <QStackedWidget>
#include <QWidget>

namespace dialogletters {

// The labels that show a letter the user cannot use: a buddy-less label draws "&" as it is, so
// an "&" before a letter is a shortcut that goes nowhere and an "&&" shows two ampersands.
inline QStringList labelsWithoutBuddy(const QWidget& dialog)
{
    QStringList lost;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->buddy() || label->textFormat() == Qt::RichText)
            continue;
        const QString text = label->text();
        bool shown = text.contains(QStringLiteral("&&"));
        const QString plain = QString(text).remove(QStringLiteral("&&"));
        for (qsizetype at = plain.indexOf(QLatin1Char('&')); at >= 0 && !shown; at = plain.indexOf(QLatin1Char('&'), at + 1))
            shown = at + 1 < plain.size() && plain.at(at + 1).isLetterOrNumber();
        if (shown)
            lost << text;
    }
    return lost;
}

// The "&" letters that more than one button or label of the same page claims, with their
// texts. The pages of a stack (a tab widget's, a property tree's) are apart: only the shown
// page's letters are live.
inline QStringList mnemonicsTakenTwice(const QWidget& dialog)
{
    QMap<const QWidget*, QMap<QChar, QStringList>> claims;
    // The page a control belongs to: the nearest stacked page above it, else the dialog.
    const auto pageOf = [&](const QWidget* widget) {
        for (const QWidget* w = widget; w && w != &dialog; w = w->parentWidget())
            if (qobject_cast<const QStackedWidget*>(w->parentWidget()) || w->inherits("TreePropSheet::CPropertyPage"))
                return w;
        return static_cast<const QWidget*>(&dialog);
    };
    const auto claim = [&](const QWidget* widget, const QString& text) {
        const QString plain = QString(text).replace(QStringLiteral("&&"), QString());
        const qsizetype at = plain.indexOf(QLatin1Char('&'));
        if (at >= 0 && at + 1 < plain.size())
            claims[pageOf(widget)][plain.at(at + 1).toLower()] << text;
    };
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        claim(button, button->text());
    for (const QGroupBox* group : dialog.findChildren<QGroupBox*>())
        if (group->isCheckable())
            claim(group, group->title());
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (label->buddy())
            claim(label, label->text());
    // A page's letters clash with the dialog's own (its buttons below the pages) too.
    QStringList twice;
    const QMap<QChar, QStringList> common = claims.value(&dialog);
    for (auto page = claims.cbegin(); page != claims.cend(); ++page) {
        QMap<QChar, QStringList> letters = page.value();
        if (page.key() != &dialog)
            for (auto it = common.cbegin(); it != common.cend(); ++it)
                letters[it.key()] << it.value();
        for (auto it = letters.cbegin(); it != letters.cend(); ++it)
            if (it.value().size() > 1)
                twice << QStringLiteral("%1: %2").arg(it.key(), it.value().join(QStringLiteral(", ")));
    }
    twice.removeDuplicates();
    return twice;
}

} // namespace dialogletters
