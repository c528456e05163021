// The info sources of a job's things: a subject, an image, a folder and a group of images on one
// page. Each answers its own keys, then passes a key on to its own detail record, its folder and
// the folder's ancestors, the job's own fields and finally the job document. Also the expansion
// of "@" field patterns through a source.
#pragma once

#include "details/DetailsFields.h"
#include "joblists/InfoSource.h"
#include "joblists/ItemAttributes.h"
#include "platform/com/ComObject.h"
#include "platform/com/HResult.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

// What the sources ask of the job. The job document answers (its adapter lives with the
// document); tests answer with fakes.
class InfoJob {
public:
    virtual ~InfoJob() = default;

    // The field sets of the four levels and the job's own values.
    virtual DetailsFields GetFileFields() const = 0;
    virtual DetailsFields GetFolderFields() const = 0;
    virtual DetailsFields GetItemFields() const = 0;
    virtual DetailsFields GetImageFields() const = 0;
    virtual DetailsValues GetFileValues() const = 0;

    // Subjects; the value look-ups are asked only of existing subjects.
    virtual bool HasItem(const QString& id) const = 0;
    virtual DetailsValues GetItemValues(const QString& id) const = 0;
    virtual QString GetItemFirstName(const QString& id) const = 0;
    virtual QString GetItemLastName(const QString& id) const = 0;
    virtual bool IsItemRetouch(const QString& id) const = 0;
    virtual QString FindSubjectHome(const QString& id) const = 0;
    virtual QString FindMatchedImage(const QString& id) const = 0;

    // Folders; the value look-ups are asked only of existing folders.
    virtual bool HasFolder(const QString& id) const = 0;
    virtual QString GetFolderName(const QString& id) const = 0;
    virtual DetailsValues GetFolderValues(const QString& id) const = 0;
    virtual QString FindLinkedParent(const QString& id) const = 0;

    // Images of the current list.
    virtual bool ImageExists(const QString& image) const = 0;
    virtual std::int32_t GetImageNumber(const QString& image) const = 0;
    virtual QString GetImageName(const QString& image, bool withExtension) const = 0;
    virtual int GetImageCount() const = 0;
    virtual QString GetImageFolder(const QString& image) const = 0;
    virtual Details GetImageDetails(const QString& image) const = 0;
    virtual std::array<std::int32_t, 6> GetImageExtraSettings(const QString& image) const = 0;
    // The image's pose keys in pose-key order (numbers first).
    virtual std::vector<QString> GetImagePoses(const QString& image) const = 0;

    // Orders and payments of a subject.
    virtual bool HasOrder(const QString& id) const = 0;
    virtual QString GetOrderText(const QString& id) const = 0;
    virtual QString GetOrderCode(const QString& id) const = 0;
    virtual QString GetOrderDecoded(const QString& id) const = 0;
    virtual QString GetOrderCostText(const QString& id) const = 0;
    virtual bool IsOrderPaid(const QString& id) const = 0;
    virtual QString GetPaymentComment(const QString& id) const = 0;

    // The engine object of a job graphic, readied for drawing (see JobNeighbours).
    virtual HRESULT GetGraphicObject(const QString& name, std::int32_t pictureArg, bool* found,
                                     com::UnknownPtr* object) const = 0;

    // The job document as the last level of every chain.
    virtual CInfoSource& GetJobSource() = 0;
};

// One detail record's answer. Text mode: the key as a field of the record or an initials key.
// Image mode: the field's text names a job graphic, whose object is the answer. True when the
// record knows the key; a field without a value leaves out as it was.
bool GetInfoFieldText(const InfoJob& job, const Details& record, const QString& key, std::int32_t arg,
                      com::Variant* out, std::int32_t mode, std::int32_t pictureArg);

// The common frame of the sources: a record per level, prepared on the first query.
class CJobInfoSource : public CInfoSource {
public:
    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                 std::int32_t pictureArg) override;

protected:
    explicit CJobInfoSource(InfoJob* job) : m_job(job) {}

    // Fills the records; called once, before the first answer.
    virtual void Prepare() = 0;
    // False: the source answers nothing (no job, no subject).
    virtual bool IsUsable() const { return m_job != nullptr; }
    // The answer with a scope.
    virtual bool AnswerScoped(const QString& scope, const QString& key, std::int32_t arg, com::Variant* out,
                              std::int32_t mode, std::int32_t pictureArg);
    // The source's own keys (text mode, no scope): their text, empty when the key is not one of
    // them or has no text.
    virtual QString OwnKeyText(const QString& key) { return (void)key, QString(); }
    // Key "name" before the own record: true when answered.
    virtual bool AnswerName(const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                            std::int32_t pictureArg);
    // The own record's answer: true with a value in out.
    virtual bool AnswerOwn(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out,
                           std::int32_t mode, std::int32_t pictureArg);
    // A key answered even with an empty text, ahead of the chain.
    virtual bool AnswerFixed(const QString& key, com::Variant* out) { return (void)key, (void)out, false; }

    bool RecordValue(const Details* record, const QString& key, std::int32_t arg, com::Variant* out,
                     std::int32_t mode, std::int32_t pictureArg) const;
    void PrepareFolderRecord();
    void PrepareFileRecord();

    InfoJob* m_job;
    bool m_prepared = false;
    QString m_folderId;
    Details m_folderRecord;
    bool m_hasFolderRecord = false;
    Details m_fileRecord;
    bool m_hasFileRecord = false;
    Details m_ownRecord;
    bool m_hasOwnRecord = false;
};

class CItemInfoSource : public CJobInfoSource {
public:
    CItemInfoSource(InfoJob* job, const QString& subjectId, const QString& imageId = QString());

    const QString& GetImageId() const { return m_imageId; }

protected:
    void Prepare() override;
    bool IsUsable() const override { return m_job && !m_subjectId.isEmpty(); }
    QString OwnKeyText(const QString& key) override;
    bool AnswerName(const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                    std::int32_t pictureArg) override;

private:
    QString m_subjectId;
    QString m_imageId;
};

class CImageInfoSource : public CJobInfoSource {
public:
    CImageInfoSource(InfoJob* job, const QString& imageId);

protected:
    void Prepare() override;
    bool AnswerScoped(const QString& scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                      std::int32_t pictureArg) override;
    QString OwnKeyText(const QString& key) override;
    bool AnswerName(const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                    std::int32_t pictureArg) override;

private:
    QString m_imageId;
};

class CFolderInfoSource : public CJobInfoSource {
public:
    CFolderInfoSource(InfoJob* job, const QString& folderId);

protected:
    void Prepare() override;
    bool AnswerScoped(const QString& scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                      std::int32_t pictureArg) override;
    bool AnswerFixed(const QString& key, com::Variant* out) override;
};

class CCollageInfoSource : public CJobInfoSource {
public:
    CCollageInfoSource(InfoJob* job, std::vector<QString> memberIds);

protected:
    void Prepare() override;
    QString OwnKeyText(const QString& key) override;
    bool AnswerOwn(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                   std::int32_t pictureArg) override;

private:
    std::vector<QString> m_members;
};

// The file-name part of a path: after the last "\", "/" or ":".
QString FileNamePart(const QString& path);

// The characters that end an unquoted field name. The whole character counts: a letter whose low
// byte happens to be a delimiter's (U+0140 and ":") stays part of the name. Inline: it is asked
// for every character of every field name.
inline bool IsFieldNameDelimiter(QChar c)
{
    static constexpr auto kDelimiters = [] {
        std::array<bool, 128> table{};
        for (const char d : std::string_view(" !~@#$%^&()[]{}\\|:;,.<>?/+\r\n"))
            table[std::size_t(d)] = true;
        return table;
    }();
    return c.unicode() < 128 && kDelimiters[c.unicode()];
}

// A field name at position: in double quotes or angle brackets (delimited; an unclosed one runs to
// the end), else up to a delimiter. Advances position past what it read.
QString ReadFieldName(const QString& pattern, qsizetype& position, bool* delimited);

// Expands the "@" field codes of a pattern through a source: "@@" gives "@", a name runs to a
// delimiter or is written in double quotes or angle brackets, "scope:key" asks one level; each
// text answer is appended, anything else appends nothing.
QString ExpandFieldPattern(CInfoSource& source, const QString& pattern);

// The value of a picture field: a null token asks the source for the picture the context
// chooses (empty key); otherwise the token (a leading "@" dropped) is asked for whole, then as
// "scope:key" (the split only after an undelimited name). Picture mode throughout; an empty
// Variant when the source answers nothing.
com::Variant EvaluateFieldToken(CInfoSource& source, const QString* token, std::int32_t pictureArg,
                                const ItemAttributes* context);
