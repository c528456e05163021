/*
 * Answers the keys of page texts and file names from a job's records, for a subject, an image, a
 * folder or the images of one page. CJobInfoSource::GetInfo runs the common sequence: prepare the
 * records on the first question, then try a fixed answer, computed texts, the item's own record,
 * its folders, the file's fields and last the job's own source. The derived sources fill the
 * shared folder id and records in Prepare and override single steps. The functions at the end
 * parse field references out of patterns and tokens and put them to whichever source they are
 * given.
 */
#include "joblists/InfoSources.h"

#include "details/SubjectNames.h"

#include <array>
#include <set>
#include <string_view>
#include <utility>

namespace {

bool is(const QString& key, const char* word)
{
    return QString::compare(key, QLatin1String(word), Qt::CaseInsensitive) == 0;
}

com::Variant textVariant(const QString& text)
{
    // An empty text must still be a text, not a null one.
    return com::Variant::fromBstr(text.isNull() ? QString(QLatin1String("")) : text);
}

// Pads the magnitude with zeros and puts the sign in front afterwards, so -7 with three digits
// gives "-007". A number longer than digits is kept whole.
QString imageNumberText(std::int32_t number, int digits)
{
    // Widened before the negation, because the lowest 32-bit value has no positive counterpart in
    // 32 bits.
    const QString magnitude = QString::number(number < 0 ? -qint64(number) : qint64(number));
    QString text = magnitude.length() < digits ? QString(digits - magnitude.length(), QLatin1Char('0')) + magnitude
                                               : magnitude;
    return number < 0 ? QLatin1Char('-') + text : text;
}

// Decimal digits of the job's image count: one for a job of up to nine images, and for a job
// without images.
int countDigits(int count)
{
    int digits = 1;
    // A count of 9 never enters the loop and gives 1, 10 gives 2 and 120 gives 3; zero and
    // negative counts also stay at 1.
    for (int rest = count; rest >= 10; rest /= 10)
        ++digits;
    return digits;
}

// Stored values {1, -2, 0, 3, 0, 5} give "I+3/C0/R+1/G-2/B0/S+5": a plus is added to positive
// values, a minus comes from the number itself, and zero has no sign.
QString correctionsText(const std::array<std::int32_t, 6>& values)
{
    // The letters in their printed order with the position of their value in the stored order.
    static const std::pair<char, int> kParts[] = {{'I', 3}, {'C', 4}, {'R', 0}, {'G', 1}, {'B', 2}, {'S', 5}};
    QStringList parts;
    for (const auto& [letter, index] : kParts) {
        const std::int32_t value = values[std::size_t(index)];
        parts << QLatin1Char(letter) + (value > 0 ? QStringLiteral("+") : QString()) + QString::number(value);
    }
    return parts.join(QLatin1Char('/'));
}

} // namespace

QString FileNamePart(const QString& path)
{
    // Stays -1 when no separator occurs, so that cut + 1 is 0 and the whole path is returned. A
    // path that ends in a separator gives an empty name.
    qsizetype cut = -1;
    for (QChar separator : {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':')})
        cut = std::max(cut, path.lastIndexOf(separator));
    return path.mid(cut + 1);
}

// Text mode reads the field straight from the record. Image mode takes two steps: the field gives
// a name, and the job turns that name into a graphic object. Any other mode is refused.
bool GetInfoFieldText(const InfoJob& job, const Details& record, const QString& key, std::int32_t arg,
                      com::Variant* out, std::int32_t mode, std::int32_t pictureArg)
{
    if (mode == CInfoSource::TextMode)
        return GetInitialInfoField(record, key, arg, out);
    if (mode != CInfoSource::ImageMode)
        return false;

    com::Variant value;
    if (!GetNameInfoField(record, key, arg, &value))
        return false;
    const QString name = value.isEmpty() ? QString() : value.toString();
    if (name.isEmpty())
        return false;
    bool found = false;
    com::UnknownPtr object;
    throwIfFailed(job.GetGraphicObject(name, pictureArg, &found, &object));
    // A name the job has no graphic for still counts as answered, with out untouched. A scoped
    // question passes that on to its caller, while RecordValue sees the empty value and lets the
    // chain go on.
    if (!found)
        return true;
    if (!object)
        return false;
    if (out)
        *out = com::Variant::fromUnknown(object);
    return true;
}

// ---- the common chain ----

bool CJobInfoSource::RecordValue(const Details* record, const QString& key, std::int32_t arg, com::Variant* out,
                                 std::int32_t mode, std::int32_t pictureArg) const
{
    if (!record)
        return false;
    // Collected in a local variant so that out stays as it was when this record has nothing. An
    // empty value is turned into a refusal here, which is what lets a blank field on a subject be
    // answered by its folder or the file.
    com::Variant value;
    if (!GetInfoFieldText(*m_job, *record, key, arg, &value, mode, pictureArg) || value.isEmpty())
        return false;
    if (out)
        *out = std::move(value);
    return true;
}

// Needs m_folderId, so a Prepare that looks the folder up must do so before calling this. With no
// folder, or one the job does not hold, m_hasFolderRecord is not set and the "folder" scope
// refuses.
void CJobInfoSource::PrepareFolderRecord()
{
    if (m_folderId.isEmpty() || !m_job->HasFolder(m_folderId))
        return;
    m_folderRecord = Details{m_job->GetFolderFields(), m_job->GetFolderValues(m_folderId)};
    m_hasFolderRecord = true;
}

void CJobInfoSource::PrepareFileRecord()
{
    m_fileRecord = Details{m_job->GetFileFields(), m_job->GetFileValues()};
    m_hasFileRecord = true;
}

// A scoped question asks one record and does not fall back to the chain. Unlike RecordValue it
// hands on the record's answer directly, so true may come with no value.
bool CJobInfoSource::AnswerScoped(const QString& scope, const QString& key, std::int32_t arg, com::Variant* out,
                                  std::int32_t mode, std::int32_t pictureArg)
{
    if (is(scope, "folder"))
        return m_hasFolderRecord && GetInfoFieldText(*m_job, m_folderRecord, key, arg, out, mode, pictureArg);
    if (is(scope, "file"))
        return m_hasFileRecord && GetInfoFieldText(*m_job, m_fileRecord, key, arg, out, mode, pictureArg);
    return false;
}

bool CJobInfoSource::AnswerName(const QString&, std::int32_t, com::Variant*, std::int32_t, std::int32_t)
{
    return false;
}

// The scope is ignored here; GetInfo passes null, since scoped questions have already been handled
// by AnswerScoped.
bool CJobInfoSource::AnswerOwn(const QString*, const QString& key, std::int32_t arg, com::Variant* out,
                               std::int32_t mode, std::int32_t pictureArg)
{
    return RecordValue(m_hasOwnRecord ? &m_ownRecord : nullptr, key, arg, out, mode, pictureArg);
}

bool CJobInfoSource::GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out,
                             std::int32_t mode, std::int32_t pictureArg)
{
    // Checked before m_prepared is set, so a question put while the source is unusable does not
    // use up the preparation.
    if (!IsUsable())
        return false;
    if (!m_prepared) {
        m_prepared = true;
        Prepare();
    }
    if (scope)
        return AnswerScoped(*scope, key, arg, out, mode, pictureArg);
    // Asked before the mode is looked at, so a fixed answer is given in image mode too, as a text.
    if (AnswerFixed(key, out))
        return true;

    // Computed texts and composed names exist in text mode only. An empty own text means "no
    // answer" and the search goes on, so an own key without a value can still be found as a field
    // of a record further down.
    if (mode == TextMode) {
        const QString own = OwnKeyText(key);
        if (!own.isEmpty()) {
            if (out)
                *out = textVariant(own);
            return true;
        }
        if (AnswerName(key, arg, out, mode, pictureArg))
            return true;
    }
    if (AnswerOwn(nullptr, key, arg, out, mode, pictureArg))
        return true;

    // The folder and its ancestors, nearest first. A damaged tree may hold a cycle: each folder
    // is asked once.
    std::set<QString> seen;
    // Starts at the item's own folder. With an empty m_folderId the loop does not run and the
    // question passes to the file's fields.
    for (QString id = m_folderId; !id.isEmpty() && seen.insert(id).second; id = m_job->FindLinkedParent(id)) {
        // A folder the job does not hold has no values to read, but its linked parent is still
        // asked next.
        if (!m_job->HasFolder(id))
            continue;
        const Details record{m_job->GetFolderFields(), m_job->GetFolderValues(id)};
        if (RecordValue(&record, key, arg, out, mode, pictureArg))
            return true;
    }
    if (RecordValue(m_hasFileRecord ? &m_fileRecord : nullptr, key, arg, out, mode, pictureArg))
        return true;
    // The job's own source ends the chain. Its result is returned unchanged, so here true may come
    // without a value.
    return m_job->GetJobSource().GetInfo(nullptr, key, arg, out, mode, pictureArg);
}

// ---- a subject ----

CItemInfoSource::CItemInfoSource(InfoJob* job, const QString& subjectId, const QString& imageId)
    : CJobInfoSource(job), m_subjectId(subjectId), m_imageId(imageId)
{
}

// For a subject the job does not hold, no record is prepared and m_hasOwnRecord stays unset, which
// OwnKeyText and AnswerName use as the test for an existing subject. An image id given to the
// constructor is kept even then.
void CItemInfoSource::Prepare()
{
    if (!m_job->HasItem(m_subjectId))
        return;
    m_folderId = m_job->FindSubjectHome(m_subjectId);
    m_ownRecord = Details{m_job->GetItemFields(), m_job->GetItemValues(m_subjectId)};
    m_hasOwnRecord = true;
    // Must follow the assignment of m_folderId, which decides the record that is loaded.
    PrepareFolderRecord();
    PrepareFileRecord();
    // An image named by the caller wins; the subject's matched image is looked up only in its
    // absence, and may itself be empty.
    if (m_imageId.isEmpty())
        m_imageId = m_job->FindMatchedImage(m_subjectId);
}

// The image keys depend on m_imageId alone and come before the subject test, so they work without
// a subject record. An empty result makes GetInfo carry on with the records.
QString CItemInfoSource::OwnKeyText(const QString& key)
{
    const bool subject = m_hasOwnRecord;
    const bool image = !m_imageId.isEmpty();
    if (is(key, "folder"))
        return subject && !m_folderId.isEmpty() && m_job->HasFolder(m_folderId) ? m_job->GetFolderName(m_folderId)
                                                                                : QString();
    if (is(key, "imageno"))
        return image ? QString::number(m_job->GetImageNumber(m_imageId)) : QString();
    // The width follows the job's image count, not the largest number: image 7 in a job of 120
    // images gives "007", while image 1205 in a job of 90 stays "1205".
    if (is(key, "imageno0"))
        return image ? imageNumberText(m_job->GetImageNumber(m_imageId), countDigits(m_job->GetImageCount()))
                     : QString();
    if (is(key, "imagetag"))
        return image ? m_job->GetImageName(m_imageId, false) : QString();
    if (is(key, "imagefilename"))
        return image ? FileNamePart(m_job->GetImageName(m_imageId, true)) : QString();
    if (is(key, "pose")) {
        if (!image)
            return {};
        QStringList poses;
        for (const QString& pose : m_job->GetImagePoses(m_imageId))
            poses << pose;
        return poses.join(QStringLiteral("; "));
    }
    // From here on the keys read the subject's own data, so they need a subject that exists in the
    // job.
    if (!subject)
        return {};
    // "0" is a real answer and not an empty text, so this key always stops the chain for an
    // existing subject. The same holds for "orderpaid" once there is an order.
    if (is(key, "retouch"))
        return m_job->IsItemRetouch(m_subjectId) ? QStringLiteral("1") : QStringLiteral("0");
    if (is(key, "order"))
        return m_job->GetOrderText(m_subjectId);
    if (is(key, "ordercode"))
        return m_job->GetOrderCode(m_subjectId);
    if (is(key, "orderdecoded") || is(key, "orderdescription") || is(key, "package"))
        return m_job->GetOrderDecoded(m_subjectId);
    if (is(key, "ordercost"))
        return m_job->HasOrder(m_subjectId) ? m_job->GetOrderCostText(m_subjectId) : QString();
    if (is(key, "orderpaid"))
        return m_job->HasOrder(m_subjectId) ? QString::number(m_job->IsOrderPaid(m_subjectId) ? 1 : 0) : QString();
    if (is(key, "ordercomment"))
        return m_job->GetPaymentComment(m_subjectId);
    return {};
}

// Three outcomes for the key "name": a record field with a value is used as it is; a field that
// answers without a value refuses, so the chain goes on; and when the record does not answer at
// all, the name is composed from first and last name.
bool CItemInfoSource::AnswerName(const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                                 std::int32_t pictureArg)
{
    if (!is(key, "name") || !m_hasOwnRecord)
        return false;
    com::Variant value;
    if (GetInfoFieldText(*m_job, m_ownRecord, key, arg, &value, mode, pictureArg)) {
        if (value.isEmpty())
            return false;
        if (out)
            *out = std::move(value);
        return true;
    }
    // The composed name counts as an answer even when both parts are empty; the folders are then
    // not asked for a name of their own.
    const QString first = m_job->GetItemFirstName(m_subjectId);
    const QString name = first + (first.isEmpty() ? QString() : QStringLiteral(" ")) + m_job->GetItemLastName(m_subjectId);
    if (out)
        *out = textVariant(name);
    return true;
}

// ---- an image ----

CImageInfoSource::CImageInfoSource(InfoJob* job, const QString& imageId) : CJobInfoSource(job), m_imageId(imageId) {}

void CImageInfoSource::Prepare()
{
    if (m_imageId.isEmpty() || !m_job->ImageExists(m_imageId))
        return;
    m_folderId = m_job->GetImageFolder(m_imageId);
    m_ownRecord = m_job->GetImageDetails(m_imageId);
    m_hasOwnRecord = true;
    PrepareFolderRecord();
    // Needed although AnswerScoped refuses the "file" scope: an unscoped question still falls back
    // to the file's fields.
    PrepareFileRecord();
}

bool CImageInfoSource::AnswerScoped(const QString& scope, const QString& key, std::int32_t arg, com::Variant* out,
                                    std::int32_t mode, std::int32_t pictureArg)
{
    // An image answers for its folder only; the job's own fields are the subject's business.
    if (is(scope, "folder"))
        return CJobInfoSource::AnswerScoped(scope, key, arg, out, mode, pictureArg);
    return false;
}

// Besides the long keys a subject also knows, an image takes the short forms "no", "tag",
// "filename" and "corrections". An empty result sends the key on to the records.
QString CImageInfoSource::OwnKeyText(const QString& key)
{
    if (m_imageId.isEmpty())
        return {};
    if (is(key, "no") || is(key, "imageno"))
        return QString::number(m_job->GetImageNumber(m_imageId));
    if (is(key, "tag") || is(key, "imagetag"))
        return m_job->GetImageName(m_imageId, false);
    if (is(key, "filename") || is(key, "imagefilename"))
        return FileNamePart(m_job->GetImageName(m_imageId, true));
    if (is(key, "corrections") || is(key, "imagecorrections"))
        return correctionsText(m_job->GetImageExtraSettings(m_imageId));
    if (is(key, "folder"))
        return !m_folderId.isEmpty() && m_job->HasFolder(m_folderId) ? m_job->GetFolderName(m_folderId) : QString();
    return {};
}

// Follows the same three outcomes as the subject's version, but composes the name from the fields
// of the image's own record instead of asking the job for a subject.
bool CImageInfoSource::AnswerName(const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                                  std::int32_t pictureArg)
{
    if (!is(key, "name") || !m_hasOwnRecord)
        return false;
    com::Variant value;
    if (GetInfoFieldText(*m_job, m_ownRecord, key, arg, &value, mode, pictureArg)) {
        if (value.isEmpty())
            return false;
        if (out)
            *out = std::move(value);
        return true;
    }
    const QString first = GetSubjectFirstName(m_ownRecord.fields, m_ownRecord.values);
    const QString name = first + (first.isEmpty() ? QString() : QStringLiteral(" "))
                         + GetSubjectLastName(m_ownRecord.fields, m_ownRecord.values);
    if (out)
        *out = textVariant(name);
    return true;
}

// ---- a folder ----

CFolderInfoSource::CFolderInfoSource(InfoJob* job, const QString& folderId) : CJobInfoSource(job)
{
    // Set here rather than looked up in Prepare, because the folder is itself the item asked
    // about.
    m_folderId = folderId;
}

void CFolderInfoSource::Prepare()
{
    PrepareFolderRecord();
    // The folder's record serves as the own record too, so AnswerOwn asks it first; the walk in
    // GetInfo then starts at the same folder and goes on to its ancestors.
    if (m_hasFolderRecord) {
        m_ownRecord = m_folderRecord;
        m_hasOwnRecord = true;
    }
    PrepareFileRecord();
}

// The "folder" scope is refused even though the folder record is loaded; unscoped questions reach
// that record as the own record.
bool CFolderInfoSource::AnswerScoped(const QString& scope, const QString& key, std::int32_t arg, com::Variant* out,
                                     std::int32_t mode, std::int32_t pictureArg)
{
    if (is(scope, "file"))
        return CJobInfoSource::AnswerScoped(scope, key, arg, out, mode, pictureArg);
    return false;
}

bool CFolderInfoSource::AnswerFixed(const QString& key, com::Variant* out)
{
    if (!is(key, "folder"))
        return false;
    // The folder's name, answered even when empty; a folder that is not in the job has none.
    const QString name = !m_folderId.isEmpty() && m_job->HasFolder(m_folderId) ? m_job->GetFolderName(m_folderId)
                                                                               : QString();
    if (out)
        *out = textVariant(name);
    return true;
}

// ---- the images of one page ----

CCollageInfoSource::CCollageInfoSource(InfoJob* job, std::vector<QString> memberIds)
    : CJobInfoSource(job), m_members(std::move(memberIds))
{
}

// Finds the folder the members share. Images in folders A, A and B clear m_folderId at the third,
// so no folder is asked and the chain goes from the members straight to the file's fields.
void CCollageInfoSource::Prepare()
{
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        const QString folder = m_job->GetImageFolder(m_members[i]);
        if (i == 0) {
            m_folderId = folder;
        } else if (folder != m_folderId) {
            m_folderId.clear();
            break;
        }
    }
    PrepareFolderRecord();
    PrepareFileRecord();
}

QString CCollageInfoSource::OwnKeyText(const QString& key)
{
    if (is(key, "folder"))
        return !m_folderId.isEmpty() && m_job->HasFolder(m_folderId) ? m_job->GetFolderName(m_folderId) : QString();

    // The key is settled once before the loop, and a key that is not a list key returns before any
    // member is asked.
    enum { None, Number, Tag, FileName } which = None;
    if (is(key, "imageno"))
        which = Number;
    else if (is(key, "imagetag"))
        which = Tag;
    else if (is(key, "imagefilename"))
        which = FileName;
    if (which == None)
        return {};
    // The separator goes between the members written, so that a skipped first member does not
    // leave the text starting with one.
    QStringList texts;
    // Members numbered 3, an empty id and 8 give "3, 8". When every id is empty the joined text is
    // empty as well, and GetInfo goes on with the chain.
    for (const QString& member : m_members) {
        if (member.isEmpty())
            continue;
        switch (which) {
        case Number: texts << QString::number(m_job->GetImageNumber(member)); break;
        case Tag: texts << m_job->GetImageName(member, false); break;
        default: texts << FileNamePart(m_job->GetImageName(member, true)); break;
        }
    }
    return texts.join(QStringLiteral(", "));
}

bool CCollageInfoSource::AnswerOwn(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out,
                                   std::int32_t mode, std::int32_t pictureArg)
{
    // The members answer together only when they agree.
    if (m_members.empty())
        return false;
    com::Variant first;
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        // Each member is asked through a complete image source, so its value may come from its
        // record, its folders, the file or the job. Images in different folders therefore agree
        // whenever the values they end up with are equal. One refusal or one different value makes
        // the whole step refuse.
        CImageInfoSource member(m_job, m_members[i]);
        com::Variant value;
        if (!member.GetInfo(scope, key, arg, &value, mode, pictureArg))
            return false;
        if (i == 0)
            first = std::move(value);
        else if (!(value == first))
            return false;
    }
    // Members can agree on having no value, since GetInfo may answer true without one; that is no
    // answer for the page.
    if (first.isEmpty())
        return false;
    if (out)
        *out = std::move(first);
    return true;
}

// ---- patterns ----

QString ReadFieldName(const QString& pattern, qsizetype& position, bool* delimited)
{
    // A name in quotes or angle brackets may hold any character but its closing one. Reading <Last
    // name> returns the text between the brackets and leaves position just after the closing one.
    const qsizetype length = pattern.size();
    if (position < length && (pattern[position] == QLatin1Char('"') || pattern[position] == QLatin1Char('<'))) {
        const QChar close = pattern[position] == QLatin1Char('"') ? QLatin1Char('"') : QLatin1Char('>');
        const qsizetype start = position + 1;
        qsizetype end = pattern.indexOf(close, start);
        *delimited = true;
        // Without a closing character the rest of the pattern is the name, and position moves to
        // the end so that the caller's loop finishes.
        if (end < 0) {
            position = length;
            return pattern.mid(start);
        }
        position = end + 1;
        return pattern.mid(start, end - start);
    }
    // A bare name runs up to the first delimiter, which stays unread for the caller. The name is
    // empty, and position unmoved, when a delimiter comes at once.
    const qsizetype start = position;
    while (position < length && !IsFieldNameDelimiter(pattern[position]))
        ++position;
    *delimited = false;
    return pattern.mid(start, position - start);
}


// Copies plain characters and replaces each @ reference by its text. "@@" stands for one "@", and
// a lone "@" at the end is dropped.
QString ExpandFieldPattern(CInfoSource& source, const QString& pattern)
{
    QString result;
    const qsizetype length = pattern.size();
    qsizetype position = 0;
    while (position < length) {
        const QChar c = pattern[position++];
        if (c != QLatin1Char('@')) {
            result += c;
            continue;
        }
        if (position >= length)
            break;
        if (pattern[position] == QLatin1Char('@')) {
            result += QLatin1Char('@');
            ++position;
            continue;
        }
        bool delimited = false;
        QString first = ReadFieldName(pattern, position, &delimited);
        QString scope;
        bool hasScope = false;
        QString key = first;
        // For @<folder>:<Last name> the first name read becomes the scope "folder" and the second
        // the key "Last name". delimited is overwritten by the second read, so the form of the
        // key, not of the scope, decides the arg passed below.
        if (position < length && pattern[position] == QLatin1Char(':')) {
            ++position;
            hasScope = true;
            scope = first;
            key = ReadFieldName(pattern, position, &delimited);
        }
        // The "@" is dropped and whatever follows is copied as plain text. The loop still
        // advances, because position has already passed the "@".
        if (first.isEmpty() && key.isEmpty())
            continue;
        com::Variant value;
        // A reference that is not answered, or whose value is not a text, adds nothing to the
        // result.
        if (source.GetInfo(hasScope ? &scope : nullptr, key, delimited ? 1 : 0, &value, CInfoSource::TextMode, 0)
            && value.vt() == com::VT_BSTR)
            result += value.bstrVal();
    }
    return result;
}

// Asks in image mode throughout and returns an empty variant when nothing answers. A null token
// asks with an empty key, while a token that is empty or just "@" returns without asking.
com::Variant EvaluateFieldToken(CInfoSource& source, const QString* token, std::int32_t pictureArg,
                                const ItemAttributes* context)
{
    com::Variant value;
    if (!token) {
        if (source.GetInfoWithContext(context, nullptr, QString(), 0, &value, CInfoSource::ImageMode, pictureArg))
            return value;
        return {};
    }
    const QString rest = token->startsWith(QLatin1Char('@')) ? token->mid(1) : *token;
    if (rest.isEmpty())
        return {};
    // The whole token is tried as one key before it is split, so a field whose name contains a
    // colon or another delimiter is still found.
    if (source.GetInfoWithContext(context, nullptr, rest, 0, &value, CInfoSource::ImageMode, pictureArg))
        return value;

    qsizetype position = 0;
    bool delimited = false;
    const QString first = ReadFieldName(rest, position, &delimited);
    QString scope;
    QString key = first;
    bool hasScope = false;
    // Stricter than ExpandFieldPattern: a quoted or bracketed first name is always the key, and a
    // colon after it is not read as a scope separator.
    if (!delimited && position < rest.size() && rest[position] == QLatin1Char(':')) {
        ++position;
        hasScope = true;
        scope = first;
        key = ReadFieldName(rest, position, &delimited);
    }
    // Cleared so that nothing written during the first attempt can show through when the second
    // one answers without a value.
    value = com::Variant();
    if (source.GetInfoWithContext(context, hasScope ? &scope : nullptr, key, delimited ? 1 : 0, &value,
                                  CInfoSource::ImageMode, pictureArg))
        return value;
    return {};
}
