// Subject names: how field keys resolve to detail fields (by role or by name), the name parts
// derived from a subject's details, whole-name splitting, label patterns ("@firstname
// @lastname"), and the comparison of detail values for sorting.
#pragma once

#include "details/DetailsFields.h"

#include <QString>

#include <array>
#include <vector>

struct SubjectNameParts {
    QString first;
    QString middle;
    QString last;
};

struct ResolvedDetailKey {
    QString id;              // empty when no field resolves
    std::int32_t special = 0;
};

// A key word's role ("name", "firstname", "surname", ...), or 0.
std::int32_t SpecialOfKeyWord(const QString& key);

ResolvedDetailKey ResolveDetailKey(const QString& key, bool namesOnly, const DetailsFields& fields);
// The stored value of the resolved field, or VT_ERROR E_INVALIDARG when none resolves.
com::Variant GetDetailValue(const QString& key, bool namesOnly, const DetailsFields& fields, const DetailsValues& values);
// The field's value as text (empty for graphic fields and empty values), a derived name part, an
// initial ("firstinitial", "lastinitial", "middleinitial"), or VT_ERROR E_INVALIDARG.
com::Variant GetNameField(const QString& key, bool namesOnly, const DetailsFields& fields, const DetailsValues& values);

QString GetSubjectLastName(const DetailsFields& fields, const DetailsValues& values);
QString GetSubjectFirstName(const DetailsFields& fields, const DetailsValues& values);
QString GetSubjectMiddleName(const DetailsFields& fields, const DetailsValues& values);

// Splits a whole name at spaces: first word, last word (prefixes such as "van der" joined to
// it) and the words between. False for fewer than two words; with two words the middle name is
// left as it was.
bool SplitName(const QString& wholeName, SubjectNameParts& parts);

enum class SubjectNamePart { First, Middle, Last };

// Where each name part of a field set's subjects comes from, found once and read for many
// subjects: the part's own field, else a whole name that splits, else a field named for the part,
// else a field named "name" that splits.
class SubjectNameSources {
public:
    explicit SubjectNameSources(const DetailsFields& fields);

    QString Part(const DetailsValues& values, SubjectNamePart part) const;
    // Last, first and middle name joined by tabs, without blanks, points and hyphens: what
    // subjects are ordered by.
    QString SortKey(const DetailsValues& values) const;
    // The same key, read with DetailsValues::PeekValue: a deferred set stays undecoded, and the
    // keys of one list's sets can be made on several threads at once.
    QString PeekSortKey(const DetailsValues& values) const;

    struct Step {
        QString field;
        bool split = false; // a whole name: counts only when it splits
    };
    using Steps = std::vector<Step>;
    static Steps Resolve(const DetailsFields& fields, SubjectNamePart part);
    static QString PartFrom(const Steps& steps, const DetailsValues& values, SubjectNamePart part);

private:
    template <class TextOf>
    static QString partFrom(const Steps& steps, const TextOf& textOf, SubjectNamePart part);
    template <class TextOf>
    QString sortKey(const TextOf& textOf) const;

public:

private:
    std::array<Steps, 3> m_steps; // by SubjectNamePart
};

// The layout that joins every field's text with ", ".
inline const QString kAllFieldsPattern = QStringLiteral("@<>[, ]");
// Fills a label pattern of "@" field references.
QString FormatSubjectName(const QString& pattern, const DetailsFields& fields, const DetailsValues& values);

// Info-field answers over a details pair: false only for VT_ERROR; an empty answer leaves out as
// it was and answers true.
bool GetDetailInfoField(const Details& details, const QString& key, bool namesOnly, com::Variant* out);
bool GetNamePartInfoField(const Details& details, const QString& key, bool namesOnly, com::Variant* out);
// The same with the look-up argument of the info sources (0: well-known keys find their role).
inline bool GetNameInfoField(const Details& details, const QString& key, std::int32_t arg, com::Variant* out)
{
    return GetDetailInfoField(details, key, arg != 0, out);
}
inline bool GetInitialInfoField(const Details& details, const QString& key, std::int32_t arg, com::Variant* out)
{
    return GetNamePartInfoField(details, key, arg != 0, out);
}

// Empty values first; then by field type. −1, 0 or 1.
int CompareDetailValues(const com::Variant& a, const com::Variant& b, std::int32_t fieldType);
// As CompareDetailValues, except that two texts compare without regard to case.
int CompareForSort(const com::Variant& a, const com::Variant& b, std::int32_t fieldType);
inline int CompareItemsByDetail(const com::Variant& a, const com::Variant& b, std::int32_t fieldType)
{
    return CompareForSort(a, b, fieldType);
}
