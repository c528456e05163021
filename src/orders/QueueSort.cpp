/*
 * Serves the names, labels and key texts of the five extra sort fields from two parallel arrays
 * indexed by QueueKey. Labels are looked up in the string table under consecutive ids and fall
 * back to the built-in text when the table gives nothing, so they work before
 * RegisterQueueSortStrings has run. The keys are fixed text and bypass the table.
 */
#include "orders/QueueSort.h"

#include "platform/ui/StringTable.h"

#include <array>

namespace {

constexpr int kPackGroupString = 1904;
constexpr int kFirstLabelString = 1905;

// Both arrays follow the order of QueueKey, and FindFieldKey returns a position in this one, so a
// new key goes at the same place in all three.
constexpr std::array<const char*, CQueueSort::kQueueKeyCount> kKeys = {
    "{description}", "{size-code}", "{price-code}", "{time}", "{printed}"};
constexpr std::array<const char*, CQueueSort::kQueueKeyCount> kLabels = {
    "[description]", "[size code]", "[price code]", "[added order]", "[printed]"};

QString queueTableText(int id, const char* fallback)
{
    QString text = ui::loadString(id);
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

} // namespace

void RegisterQueueSortStrings()
{
    ui::addStrings({{kPackGroupString, "Pack"}});
    for (int i = 0; i < CQueueSort::kQueueKeyCount; ++i)
        ui::addStrings({{kFirstLabelString + i, kLabels[std::size_t(i)]}});
}

QString CQueueSort::GetExtraGroupName(int group) const
{
    return group == 0 ? queueTableText(kPackGroupString, "Pack") : QString();
}

int CQueueSort::GetExtraFieldCount(int group) const { return group == 0 ? kQueueKeyCount : 0; }

QString CQueueSort::GetExtraFieldLabel(int group, int index) const
{
    if (group != 0 || index < 0 || index >= kQueueKeyCount)
        return {};
    return queueTableText(kFirstLabelString + index, kLabels[std::size_t(index)]);
}

QString CQueueSort::GetExtraFieldKey(int group, int index) const { return group == 0 ? GetFieldKey(index) : QString(); }

QString CQueueSort::GetFieldKey(int index)
{
    if (index < 0 || index >= kQueueKeyCount)
        return {};
    return QString::fromLatin1(kKeys[std::size_t(index)]);
}

int CQueueSort::FindFieldKey(const QString& key)
{
    for (int i = 0; i < kQueueKeyCount; ++i)
        if (key == QLatin1String(kKeys[std::size_t(i)]))
            return i;
    return -1;
}
