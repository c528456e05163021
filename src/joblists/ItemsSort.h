// The sort order of subjects (up to four keys: a subject field, a folder field, a pseudo field of
// the subject's image, or a caller-defined field) and its stream block. Composites keep one in
// their settings, print queues derive their own; the comparison itself is the document's.
#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace vek {
class Archive;
}

class CItemsSort {
public:
    enum KeyKind : std::int32_t { NoKey = 0, SubjectKey = 1, FolderKey = 2, ExtraKeyBase = 256 };

    struct SortKey {
        std::int32_t kind = NoKey;
        std::int32_t spare = 0; // copied, never stored
        QString field;          // upper-case field name, a pseudo field, or an extra key
        std::uint8_t ascending = 1;

        friend bool operator==(const SortKey&, const SortKey&) = default;
    };
    static constexpr int kKeyCount = 4;

    // The caller's comparison for keys of kind 256 and above.
    class ExtraCmp {
    public:
        virtual ~ExtraCmp() = default;
        virtual int Compare(const QString& a, const QString& b, std::int32_t group, const QString& key) = 0;
    };

    CItemsSort();
    CItemsSort(const CItemsSort&) = default;
    CItemsSort& operator=(const CItemsSort&) = default;
    virtual ~CItemsSort() = default;

    // Back to the defaults: key 1 folder by name, key 2 subject by name, both ascending.
    virtual void Reset();
    virtual int GetExtraGroupCount() const { return 0; }
    virtual QString GetExtraGroupName(int group) const { return (void)group, QString(); }
    virtual int GetExtraFieldCount(int group) const { return (void)group, 0; }
    virtual QString GetExtraFieldLabel(int group, int index) const { return (void)group, (void)index, QString(); }
    virtual QString GetExtraFieldKey(int group, int index) const { return (void)group, (void)index, QString(); }

    std::uint8_t flag = 1;
    std::int32_t grouping = 0;
    std::array<SortKey, kKeyCount> keys;

    vek::Archive& Write(vek::Archive& archive) const;
    vek::Archive& Read(vek::Archive& archive);

    friend bool operator==(const CItemsSort& a, const CItemsSort& b)
    {
        return a.flag == b.flag && a.grouping == b.grouping && a.keys == b.keys;
    }
};
