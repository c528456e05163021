/*
 * Turns a key or a label pattern into text from a subject's detail values, and orders such values
 * for sorting. A key is first matched to a field by its role or its name; a first, middle or last
 * name with no field of its own is split out of a whole name. That search has two halves: Resolve
 * lists the fields to try from the field definitions alone, and partFrom then reads one subject's
 * values through that list. A SubjectNameSources object keeps the lists for many subjects, so it
 * must be used with values of the fields it was built from. FormatSubjectName expands patterns by
 * asking GetNameField for each reference.
 */
#include "details/SubjectNames.h"

#include <QStringList>

namespace {

bool equalNoCase(const QString& a, const char* b)
{
    return QString::compare(a, QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Failure travels as a value, not as an exception: callers in this code tell it from an empty
// answer by testing vt() for VT_ERROR.
com::Variant invalidArgument() { return com::Variant::fromError(E_INVALIDARG); }

QString textOf(const DetailsValues& values, const QString& id) { return ValueToText(values.GetValue(id)); }

QString partOf(const SubjectNameParts& parts, SubjectNamePart part)
{
    switch (part) {
    case SubjectNamePart::First: return parts.first;
    case SubjectNamePart::Middle: return parts.middle;
    case SubjectNamePart::Last: return parts.last;
    }
    return {};
}

// Resolves the sources again on each call, which suits a single look-up; for many subjects a
// SubjectNameSources object does that work once.
QString derivedPart(const DetailsFields& fields, const DetailsValues& values, SubjectNamePart part)
{
    return SubjectNameSources::PartFrom(SubjectNameSources::Resolve(fields, part), values, part);
}

bool isPrefixWord(const QString& word)
{
    static const char* const prefixes[] = {"Mc", "Mac", "Le", "La", "Van", "Der"};
    for (const char* prefix : prefixes)
        if (equalNoCase(word, prefix))
            return true;
    return false;
}

// Ends a bare reference in a pattern. The hyphen is left out on purpose of the key words:
// "@first-name" must reach SpecialOfKeyWord as one key, not as "first".
bool isReferenceDelimiter(QChar c)
{
    static const QString delimiters = QStringLiteral(" !~@#$%^&()[]{}\\|:;,.<>?/+\r\n");
    return delimiters.contains(c);
}

// QString::compare promises only the sign of its result, so this brings it to -1, 0 or 1 like the
// numeric comparisons.
int sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// Compares instead of subtracting, so values at the far ends of their type cannot overflow.
template <class T>
int compareNumbers(T a, T b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

bool converted(const com::Variant& value, com::VARTYPE to, com::Variant* out)
{
    return SUCCEEDED(value.changeType(to, out));
}

} // namespace

// Matches the whole key without regard to case. Spellings with a blank, such as "last name", are
// not key words and can only be found as field names.
std::int32_t SpecialOfKeyWord(const QString& key)
{
    static const struct {
        const char* word;
        std::int32_t special;
    } table[] = {
        {"name", SpecialName},           {"firstname", SpecialFirstName},   {"first-name", SpecialFirstName},
        {"surname", SpecialLastName},    {"lastname", SpecialLastName},     {"last-name", SpecialLastName},
        {"middlename", SpecialMiddleName}, {"middle-name", SpecialMiddleName}, {"birthdate", SpecialBirthdate},
        {"birthday", SpecialBirthdate},  {"unique", SpecialUnique},         {"order", SpecialOrder},
    };
    for (const auto& entry : table)
        if (equalNoCase(key, entry.word))
            return entry.special;
    return SpecialNone;
}

// Tries the field holding the key's role, then a field of that name. The role stays in the result
// even when no field holds it, and GetNameField relies on this to derive a name part. With
// namesOnly the key words are not consulted. An empty id means that no field was found.
ResolvedDetailKey ResolveDetailKey(const QString& key, bool namesOnly, const DetailsFields& fields)
{
    ResolvedDetailKey resolved;
    if (!namesOnly) {
        resolved.special = SpecialOfKeyWord(key);
        if (resolved.special != SpecialNone && fields.ContainsSpecial(resolved.special)) {
            resolved.id = fields.FindBySpecial(resolved.special).id;
            return resolved;
        }
    }
    if (fields.ContainsName(key))
        resolved.id = fields.FindByName(key).id;
    return resolved;
}

// An error comes back only when the key leads to no field, so callers can tell an unknown key from
// a field without a value.
com::Variant GetDetailValue(const QString& key, bool namesOnly, const DetailsFields& fields, const DetailsValues& values)
{
    const ResolvedDetailKey resolved = ResolveDetailKey(key, namesOnly, fields);
    if (resolved.id.isEmpty())
        return invalidArgument();
    return values.GetValue(resolved.id);
}

// Answers with the text of a real field if the key leads to one, else with a derived name part,
// else with an initial. An unknown key gives an error; a graphic field or an empty value gives an
// empty variant, which callers count as found.
com::Variant GetNameField(const QString& key, bool namesOnly, const DetailsFields& fields, const DetailsValues& values)
{
    const ResolvedDetailKey resolved = ResolveDetailKey(key, namesOnly, fields);
    if (!resolved.id.isEmpty() && fields.ContainsId(resolved.id)) {
        const FieldDefinition& field = fields.Lookup(resolved.id);
        if (field.type == FieldTypeGraphic)
            return {};
        const com::Variant& value = values.GetValue(resolved.id);
        if (value.isEmpty())
            return {};
        // Converting to the field's type before making text lets the field's definition decide the
        // form, whatever type the value was stored as.
        return com::Variant::fromBstr(ValueToText(ConvertToFieldType(value, field.type)));
    }
    // No field was found, but the key word may still name a part that can be split from a whole
    // name. Other roles, such as birthdate or order, cannot be derived and end in the error.
    switch (resolved.special) {
    case SpecialFirstName: return com::Variant::fromBstr(GetSubjectFirstName(fields, values));
    case SpecialLastName: return com::Variant::fromBstr(GetSubjectLastName(fields, values));
    case SpecialMiddleName: return com::Variant::fromBstr(GetSubjectMiddleName(fields, values));
    case SpecialNone: break;
    default: return invalidArgument();
    }
    // The initials are no key words, so they are tested last and a field that is itself called
    // "firstinitial" wins. When the name is empty the answer is an empty text, not an error.
    QString name;
    if (equalNoCase(key, "firstinitial"))
        name = GetSubjectFirstName(fields, values);
    else if (equalNoCase(key, "lastinitial"))
        name = GetSubjectLastName(fields, values);
    else if (equalNoCase(key, "middleinitial"))
        name = GetSubjectMiddleName(fields, values);
    else
        return invalidArgument();
    return com::Variant::fromBstr(name.left(1));
}

QString GetSubjectLastName(const DetailsFields& fields, const DetailsValues& values)
{
    return derivedPart(fields, values, SubjectNamePart::Last);
}

QString GetSubjectFirstName(const DetailsFields& fields, const DetailsValues& values)
{
    return derivedPart(fields, values, SubjectNamePart::First);
}

QString GetSubjectMiddleName(const DetailsFields& fields, const DetailsValues& values)
{
    return derivedPart(fields, values, SubjectNamePart::Middle);
}

// Splits at blanks, ignoring repeated ones. Fewer than two words give false and leave parts
// untouched; exactly two set first and last but not middle, so pass a fresh SubjectNameParts.
bool SplitName(const QString& wholeName, SubjectNameParts& parts)
{
    QStringList words = wholeName.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2)
        return false;
    if (words.size() == 2) {
        parts.first = words[0];
        parts.last = words[1];
        return true;
    }
    // Joins prefix words to the last name from the right. "Ann B Van Der Berg" becomes Ann, B,
    // Van, "Der Berg", then Ann, B, "Van Der Berg": first Ann, middle B. The limit of three words
    // keeps one for the first name, so "Van Der Berg" gives first "Van" and last "Der Berg".
    while (words.size() >= 3 && isPrefixWord(words[words.size() - 2])) {
        const QString joined = words[words.size() - 2] + QLatin1Char(' ') + words.last();
        words.removeLast();
        words.last() = joined;
    }
    parts.first = words.first();
    parts.last = words.last();
    parts.middle = words.mid(1, words.size() - 2).join(QLatin1Char(' '));
    return true;
}

// Lists the fields to try, best first: the part's own role alone, else the whole-name role, then a
// field with one of the part's usual names, and a field called "name" only if there is none. Steps
// marked true must be split. An unsplit step is the last one, because partFrom never looks beyond
// it.
SubjectNameSources::Steps SubjectNameSources::Resolve(const DetailsFields& fields, SubjectNamePart part)
{
    static const char* const lastNames[] = {"lastname", "last name", "surname", nullptr};
    static const char* const firstNames[] = {"firstname", "first name", nullptr};
    static const char* const middleNames[] = {"middlename", "middle name", nullptr};
    const std::int32_t special = part == SubjectNamePart::First  ? SpecialFirstName
                                 : part == SubjectNamePart::Last ? SpecialLastName
                                                                 : SpecialMiddleName;
    const char* const* names = part == SubjectNamePart::First  ? firstNames
                               : part == SubjectNamePart::Last ? lastNames
                                                               : middleNames;
    Steps steps;
    try {
        if (fields.ContainsSpecial(special))
            return {{fields.FindBySpecial(special).id, false}};
        // A whole name counts only when it splits; the next source is tried when it does not.
        if (fields.ContainsSpecial(SpecialName))
            steps.push_back({fields.FindBySpecial(SpecialName).id, true});
        // The order of the table is the order of preference, and the null entry ends it; a new
        // spelling must go before that null.
        for (const char* const* name = names; *name; ++name) {
            const QString fieldName = QString::fromLatin1(*name);
            if (fields.ContainsName(fieldName)) {
                steps.push_back({fields.FindByName(fieldName).id, false});
                return steps;
            }
        }
        if (fields.ContainsName(QStringLiteral("name")))
            steps.push_back({fields.FindByName(QStringLiteral("name")).id, true});
    } catch (const std::exception&) {
        // A failed look-up discards the steps gathered so far, and the part then reads as empty.
        return {};
    }
    return steps;
}

// Part and sortKey index these lists by the value of SubjectNamePart, so the order here has to
// match that enum.
SubjectNameSources::SubjectNameSources(const DetailsFields& fields)
    : m_steps{Resolve(fields, SubjectNamePart::First), Resolve(fields, SubjectNamePart::Middle),
              Resolve(fields, SubjectNamePart::Last)}
{
}

// An unsplit step settles the answer even when its text is empty; only a whole name that does not
// split passes on to the next step. A standard exception while reading gives an empty part, so one
// bad value does not stop a sort or a label.
template <class TextOf>
QString SubjectNameSources::partFrom(const Steps& steps, const TextOf& textOf, SubjectNamePart part)
{
    try {
        for (const Step& step : steps) {
            if (!step.split)
                return textOf(step.field);
            SubjectNameParts parts;
            if (SplitName(textOf(step.field), parts))
                return partOf(parts, part);
        }
    } catch (const std::exception&) {
    }
    return {};
}

QString SubjectNameSources::PartFrom(const Steps& steps, const DetailsValues& values, SubjectNamePart part)
{
    return partFrom(steps, [&values](const QString& field) { return textOf(values, field); }, part);
}

QString SubjectNameSources::Part(const DetailsValues& values, SubjectNamePart part) const
{
    return PartFrom(m_steps[std::size_t(part)], values, part);
}

template <class TextOf>
QString SubjectNameSources::sortKey(const TextOf& textOf) const
{
    // Last, first and middle name, tab-separated, without spaces, full stops and hyphens: made in
    // one pass, as a long sort makes one for every subject.
    const QString parts[] = {partFrom(m_steps[std::size_t(SubjectNamePart::Last)], textOf, SubjectNamePart::Last),
                             partFrom(m_steps[std::size_t(SubjectNamePart::First)], textOf, SubjectNamePart::First),
                             partFrom(m_steps[std::size_t(SubjectNamePart::Middle)], textOf, SubjectNamePart::Middle)};
    // Room for the three parts and two tabs is the most that can be needed, as the loop only drops
    // characters. "Mc Kay", "Ann" and no middle name reserve 6 + 3 + 0 + 2 = 11 and write 10, so
    // the key must be cut to what was written.
    QString key(parts[0].size() + parts[1].size() + parts[2].size() + 2, Qt::Uninitialized);
    QChar* out = key.data();
    for (const QString& part : parts) {
        // The tab is written even beside an empty part, which keeps the parts in place. It is
        // below every letter, so by character code "Lee" comes before "Leeds" whatever the first
        // names are.
        if (&part != &parts[0])
            *out++ = QLatin1Char('\t');
        for (const QChar c : part)
            if (c != QLatin1Char(' ') && c != QLatin1Char('.') && c != QLatin1Char('-'))
                *out++ = c;
    }
    key.truncate(out - key.constData());
    return key;
}

QString SubjectNameSources::SortKey(const DetailsValues& values) const
{
    return sortKey([&values](const QString& field) { return textOf(values, field); });
}

QString SubjectNameSources::PeekSortKey(const DetailsValues& values) const
{
    return sortKey([&values](const QString& field) { return ValueToText(values.PeekValue(field)); });
}

// Copies the pattern and replaces each reference: @key, @"field name" or @<field name>, with @@
// for a plain @. A reference that is unknown or has no value adds nothing, while the text around
// it stays.
QString FormatSubjectName(const QString& pattern, const DetailsFields& fields, const DetailsValues& values)
{
    if (pattern == kAllFieldsPattern) {
        QStringList texts;
        // Fields without a value are listed too, so the number of separators depends on the field
        // list and not on the subject.
        for (int i = 0; i < fields.GetCount(); ++i) {
            const FieldDefinition& field = fields.GetAt(i);
            texts << ValueToText(ConvertToFieldType(values.GetValue(field.id), field.type));
        }
        return texts.join(QStringLiteral(", "));
    }
    QString result;
    const qsizetype length = pattern.size();
    qsizetype i = 0;
    while (i < length) {
        const QChar c = pattern[i];
        if (c != QLatin1Char('@')) {
            result += c;
            ++i;
            continue;
        }
        ++i;
        // A single @ at the very end has no key and is dropped.
        if (i >= length)
            break;
        if (pattern[i] == QLatin1Char('@')) {
            result += QLatin1Char('@');
            ++i;
            continue;
        }
        QString name;
        // Only a quoted or bracketed name is taken as a field name alone; a bare key such as
        // "firstname" finds its role first, so that labels work over fields named "First Name".
        bool namesOnly = false;
        if (pattern[i] == QLatin1Char('"') || pattern[i] == QLatin1Char('<')) {
            namesOnly = true;
            const QChar close = pattern[i] == QLatin1Char('"') ? QLatin1Char('"') : QLatin1Char('>');
            const qsizetype start = i + 1;
            qsizetype end = pattern.indexOf(close, start);
            // Without its closing mark, a quoted or bracketed name runs to the end of the pattern.
            if (end < 0)
                end = length;
            name = pattern.mid(start, end - start);
            i = end < length ? end + 1 : length;
        } else {
            // The delimiter is not consumed, so the outer loop copies it: in "@lastname,
            // @firstname" the key ends at the comma, and the comma and blank follow the name.
            const qsizetype start = i;
            while (i < length && !isReferenceDelimiter(pattern[i]))
                ++i;
            name = pattern.mid(start, i - start);
        }
        // An @ before a delimiter, or an empty pair of quotes, disappears. The loop still moves
        // on, since i is already past the @.
        if (name.isEmpty())
            continue;
        const com::Variant answer = GetNameField(name, namesOnly, fields, values);
        if (answer.vt() == com::VT_BSTR)
            result += answer.bstrVal();
    }
    return result;
}

// True means that the key has a field, not that out was written: for an empty value out keeps what
// it held, so set it beforehand. out may be null to test the key alone.
bool GetDetailInfoField(const Details& details, const QString& key, bool namesOnly, com::Variant* out)
{
    const com::Variant value = GetDetailValue(key, namesOnly, details.fields, details.values);
    if (value.vt() == com::VT_ERROR)
        return false;
    if (!value.isEmpty() && out)
        *out = value;
    return true;
}

// Follows the same rules for out as GetDetailInfoField, but also accepts derived name parts and
// initials and delivers text.
bool GetNamePartInfoField(const Details& details, const QString& key, bool namesOnly, com::Variant* out)
{
    const com::Variant value = GetNameField(key, namesOnly, details.fields, details.values);
    if (value.vt() == com::VT_ERROR)
        return false;
    if (!value.isEmpty() && out)
        *out = value;
    return true;
}

// Returns -1, 0 or 1, with empty values first and two empty ones equal. Both sides are converted
// to the field's type, so in an integer field the texts "9" and "10" order as numbers once
// converted. Text and graphic fields compare as case-sensitive text, and an unknown field type
// makes any two non-empty values equal.
int CompareDetailValues(const com::Variant& a, const com::Variant& b, std::int32_t fieldType)
{
    using namespace com;
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty() ? 0 : a.isEmpty() ? -1 : 1;
    VARTYPE as = VT_EMPTY;
    switch (fieldType) {
    case FieldTypeText:
    case FieldTypeGraphic:
        return sign(QString::compare(ValueToText(a), ValueToText(b), Qt::CaseSensitive));
    case FieldTypeInteger: as = VT_I4; break;
    case FieldTypeReal: as = VT_R8; break;
    case FieldTypeDate: as = VT_DATE; break;
    case FieldTypeCurrency: as = VT_CY; break;
    case FieldTypeYesNo: as = VT_BOOL; break;
    default: return 0;
    }
    Variant ca, cb;
    const bool aOk = converted(a, as, &ca);
    const bool bOk = converted(b, as, &cb);
    // A value that does not convert sorts like an empty one.
    if (!aOk || !bOk)
        return aOk == bOk ? 0 : aOk ? 1 : -1;
    switch (as) {
    case VT_I4: return compareNumbers(ca.lVal(), cb.lVal());
    case VT_R8: return compareNumbers(ca.dblVal(), cb.dblVal());
    case VT_DATE: return compareNumbers(ca.date(), cb.date());
    case VT_CY: return compareNumbers(ca.cyVal().value, cb.cyVal().value);
    default: return compareNumbers(ca.boolVal(), cb.boolVal());
    }
}

// Differs from CompareDetailValues only for two non-empty texts, where case is ignored: "abc" and
// "ABC" tie here but not there. Use only the sign of the result, as the text branch returns
// QString::compare unreduced.
int CompareForSort(const com::Variant& a, const com::Variant& b, std::int32_t fieldType)
{
    if (fieldType == FieldTypeText && !a.isEmpty() && !b.isEmpty())
        return QString::compare(ValueToText(a), ValueToText(b), Qt::CaseInsensitive);
    return CompareDetailValues(a, b, fieldType);
}
