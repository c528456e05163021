// Designs: the layouts from which pages, pack items, subject strips and folder headers are
// composed. `CDesign` is what every design answers; `CDesignTemplate` is a design kept in a
// template file (a compound file holding its engine composites, header and cut marks).
#pragma once

#include "designs/CutMarks.h"
#include "designs/DesignKinds.h"
#include "foundation/Events.h"
#include "foundation/Exceptions.h"
#include "imaging/model/Composite.h"
#include "platform/storage/Storage.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <exception>
#include <optional>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using CompositePtr = std::shared_ptr<vekImage::IComposite>;

namespace storage {
class FileBeside;
}

class CDesign {
public:
    virtual ~CDesign() = default;

    virtual int GetKind() const = 0;
    virtual int UsesAbstractUnits() const = 0;
    virtual int KindConstantInt() const = 0;
    virtual bool KindConstantBool() const = 0;
    virtual bool HasCutMarks() const = 0;
    virtual bool CanHoldImageHoles() const { return true; }
    virtual bool CanHaveVersions() const { return false; }
    virtual bool IsCompound() const { return false; }
    virtual bool HasVersions() const { return false; }
    // The composite of the current version. A design that cannot give one throws E_FAIL.
    virtual CompositePtr GetImage(bool forEditing);
    virtual CompositePtr GetFirstVersionImage(bool forEditing);
    virtual CompositePtr GetSecondVersionImage(bool forEditing);
    virtual const CCutMarks& GetCutMarks() const = 0;
    // The files the design is made of (a compound layout lists its members).
    virtual QStringList GetFiles() const { return {}; }
};

using DesignPtr = std::shared_ptr<CDesign>;

// Fired on a design's source.
class DesignFileNewEvent : public Event {};
class DesignFileOpenEvent : public Event {};
class DesignFileSaveEvent : public Event {};
class DesignFileCloseEvent : public Event {};
class DesignTwinChanged : public Event {};

// The record of a template file's "@Header" stream.
struct DesignHeader {
    std::int32_t kind = 0;
    std::uint32_t flags = 0;   // bit 0: two orientation versions; bit 1: not to be loaded as a design
    QUuid identity;
    std::uint32_t saveCount = 0;
    QString description;
    QString key;
    QString priceCode;
    QString sizeCode;
    std::uint16_t version = 0x0100;   // as read; the writer chooses it from the strings
};

constexpr std::uint32_t DesignFlagVersions = 1;
constexpr std::uint32_t DesignFlagNotADesign = 2;

// Header, on a root storage. Writing chooses the version from the strings and cuts the stream
// after the record.
DesignHeader ReadDesignHeader(storage::Storage& root);
void WriteDesignHeader(storage::Storage& root, const DesignHeader& header);
// Opens the file for reading and reads its header; errors name the file.
DesignHeader ReadDesignHeaderFromFile(const QString& path);

// The steps of a template save, named so that a test can make any of them fail, or end its
// process there, and see that the template is never lost on the way.
enum class DesignSaveStep {
    Create, // the new file beside the template
    Write,  // the sections written (into the new file, or into the template's own transaction)
    Commit, // what was written made the file's
    Rename, // the new file put in the template's place
    Confirm, // what was read of the template's own file confirmed as the file is now (S_FALSE: read again)
};

// Answers the HRESULT a step is to fail with, or S_OK to let it run. None in the program.
using DesignSaveFault = std::function<HRESULT(DesignSaveStep)>;
void SetDesignSaveFault(DesignSaveFault fault);

class CDesignInstance : public CDesign, public EventSource {
public:
    bool IsDirty() const { return m_dirty; }
    void SetDirty(bool dirty) { m_dirty = dirty; }
    // Sends a designer event to every window subscribed to this design, in subscription order.
    void FireEvent(Event* event) { Fire(event); }

    virtual bool IsTemplate() const { return false; }
    virtual bool CanEditElements() const { return false; }
    virtual bool IsCreatedNew() const { return false; }
    virtual bool IsFirstVersionSelected() const { return false; }
    virtual bool IsSecondVersionSelected() const { return false; }
    virtual void SelectFirstVersion() {}
    virtual void SelectSecondVersion() {}
    virtual void SetCutMarks(const CCutMarks& marks) { (void)marks; }
    virtual CompositePtr GetSingleImage(bool forEditing) { (void)forEditing; return nullptr; }
    virtual QString GetFirstVersionName() const { return {}; }
    virtual QString GetSecondVersionName() const { return {}; }

private:
    bool m_dirty = false;
};

class CDesignTemplate : public CDesignInstance {
public:
    explicit CDesignTemplate(int kind);
    ~CDesignTemplate() override;

    int GetKind() const override { return m_kind; }
    int UsesAbstractUnits() const override { return TraitsOfKind(m_kind).usesAbstractUnits; }
    int KindConstantInt() const override { return TraitsOfKind(m_kind).constantInt; }
    bool KindConstantBool() const override { return TraitsOfKind(m_kind).constantBool; }
    bool HasCutMarks() const override { return TraitsOfKind(m_kind).hasCutMarks; }
    bool CanHoldImageHoles() const override { return TraitsOfKind(m_kind).canHoldImageHoles; }
    bool CanHaveVersions() const override { return TraitsOfKind(m_kind).canHaveVersions; }
    bool HasVersions() const override { return m_hasVersions; }
    CompositePtr GetImage(bool forEditing) override;
    CompositePtr GetFirstVersionImage(bool forEditing) override;
    CompositePtr GetSecondVersionImage(bool forEditing) override;
    const CCutMarks& GetCutMarks() const override { return m_cutMarks; }

    bool IsTemplate() const override { return true; }
    bool CanEditElements() const override { return true; }
    bool IsCreatedNew() const override { return m_createdNew; }
    bool IsFirstVersionSelected() const override { return m_selected == 1; }
    bool IsSecondVersionSelected() const override { return m_selected == 2; }
    void SelectFirstVersion() override;
    void SelectSecondVersion() override;
    void SetCutMarks(const CCutMarks& marks) override;
    CompositePtr GetSingleImage(bool forEditing) override;
    QString GetFirstVersionName() const override;
    QString GetSecondVersionName() const override;

    // Orientation versions.
    void CreateOrientationTwin();
    void KeepFirstVersion();
    void KeepSecondVersion();

    // File operations. Save and SaveAs answer false when nothing was saved: the file stays as it
    // was, the design stays dirty and no event is fired.
    bool New();
    void Open(int locationKind, const QString& path, bool forWriting);
    // Open for reading from the bytes of the file at path, read whole (storage::readFileAsItIsNow):
    // its pictures are read from them too, all of one version, and the file is not read again.
    void OpenFromBytes(int locationKind, const QString& path, storage::MemoryFilePtr bytes);
    bool Save();
    // Asks the user for the file through the prompt layer.
    bool SaveAs();
    // Asks for a file to open (Close runs first when one is open); errors are shown.
    bool OpenWithDialog(bool forWriting);
    bool SaveAsPath(const QString& path);
    bool Close();

    const QString& GetFileMember() const { return m_path; }
    int GetLocationKind() const { return m_locationKind; }
    bool IsFileOpen() const { return m_open; }
    bool IsReadOnly() const { return m_readOnly; }
    bool IsOpenedForWriting() const { return m_forWriting; }
    int SelectedVersion() const { return m_selected; }
    std::uint32_t SaveCount() const { return m_saveCount; }
    const QUuid& Identity() const { return m_identity; }

    QString description, key, priceCode, sizeCode;

    // The number of "@Header" reads made by this process, for callers that check they reread
    // nothing they need not.
    static long HeaderReads();

private:
    class StorageLock;
    friend class StorageLock;

    // The storage held by a StorageLock: the one given (opened by the caller), else the file
    // opened as the design's mode says.
    storage::StoragePtr acquireStorage(storage::StoragePtr opened = nullptr);
    void releaseStorage();
    storage::StoragePtr openFile(const QString& path, bool forWriting);
    void openFrom(int locationKind, const QString& path, bool forWriting, storage::MemoryFilePtr bytes);

    CompositePtr getVersion(int version, bool forEditing);
    CompositePtr& cacheOf(int version);
    QString entryName(int version) const;
    CompositePtr loadEntry(const QString& name, bool forEditing);
    void fireTwinChanged();
    void keepVersion(int version);

    DesignHeader makeHeader() const;
    // Whether the file holds two orientation versions; throws when its sections cannot be read.
    bool readSections(storage::Storage& root);
    void writeSections(storage::Storage& root, storage::Storage* oldRoot);
    void writeImages(storage::Storage& root, storage::Storage* oldRoot);
    bool saveToOwnFile();
    // The design written to path: into a new file beside it, which then takes its place; or,
    // where no new file can be made there, or the new one would not be what path's file is (to
    // its other links, to its owner), into path's file itself, in one transaction. Failures are
    // shown, naming path; false when nothing was saved.
    bool writeFile(const QString& path);
    void writeBeside(storage::FileBeside& fresh, const QString& target, const QString& path);
    void writeInPlace(const QString& target, bool ownFile, HRESULT besideFailure, const QString& path);
    // The sections written into root, with what old (the design's own file) holds besides them.
    void writeAll(storage::Storage& root, storage::Storage* old, const QString& path);
    // The design's own file opened for a save; a failure is the save's, naming path.
    storage::StoragePtr openOwnFileForSave(const QString& path, storage::RewriteCheck check);
    // Writes the design into the emptied root, with what it does not hold itself read from its own
    // file (held in `old` from then on) as that file is now; made again while another program
    // writes the file over.
    HRESULT writeWithOwnFile(storage::Storage& root, std::optional<StorageLock>& old, const QString& path);

    int m_kind;
    int m_locationKind = 0;
    QString m_path;
    QUuid m_identity;
    std::uint32_t m_saveCount = 0;
    bool m_open = false;
    bool m_createdNew = false;
    bool m_forWriting = true;
    bool m_readOnly = false;
    CCutMarks m_cutMarks;
    storage::StoragePtr m_storage;
    int m_storageUses = 0;
    // The file's bytes the design was opened from, for its pictures (OpenFromBytes); else null.
    storage::MemoryFilePtr m_bytes;
    int m_selected = 0;
    bool m_hasVersions = false;
    CompositePtr m_single, m_first, m_second;
};

using DesignTemplatePtr = std::shared_ptr<CDesignTemplate>;

// A design of the kind's class, not yet open; null for kind 3 and kinds outside 0-10.
DesignTemplatePtr CreateDesignOfKind(int kind);
// A design of the kind on which New has run; null when New failed.
DesignTemplatePtr CreateNewDesign(int kind);
// Loads a template file. A header naming no design kind, or marked as not a design, throws
// E_FILE_INVALID naming the file.
DesignTemplatePtr LoadDesignFile(int locationKind, const QString& path, bool forWriting);
DesignTemplatePtr LoadDesignFileReadOnly(const QString& path);
// The template at path opened for reading from one read of the whole file as it is now (its
// header, sections and pictures alike). Null when that read cannot be made or gives no design
// (a file damaged, refused, too large or no template): LoadDesignFile then reads it and says why.
DesignTemplatePtr LoadDesignFileFromOneRead(int locationKind, const QString& path);
// Runs `read`, which reads the design file at path in one open or several, again when it failed
// on a file that another program wrote over meanwhile (a copy onto it, met emptied or half
// written, passes for no design at all); a file written over at each try is refused in those
// words. Reads of that file within it, on its thread, are part of its one try.
void ReadAsTheFileStands(const QString& path, const std::function<void()>& read);

// A failure met while reading a design file, as every caller shows it: the file named with the
// cause and the cause's code, 'The design file "<file>" cannot be read: <cause> (error 0x<code>)';
// the exception carries the cause's code. A failure whose message names the file already (and
// any failure when the path is empty) passes as it is.
CMyException DesignFileError(const QString& path, HRESULT code, const QString& cause);
CMyException DesignFileError(const QString& path, std::exception_ptr cause);
// Such a failure as a note says it, in words and one sentence: 'The design file "<file>" cannot be
// read: <cause>.', the cause going on from the colon and without its code (which the log keeps).
// Any other text passes as it is.
QString DesignFileErrorInWords(const QString& message);

// A design file the collection cannot read, thrown where the design is asked for: its message is
// the DesignFileError sentence, and the file lets whoever tells the user do so once for each file.
class DesignFileException : public CMyException {
public:
    DesignFileException(const CMyException& error, QString path) : CMyException(error), m_path(std::move(path)) {}
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

// Where the design file dialog starts: the folder of the last file chosen, else the first design
// folder of the options that exists, else the user's own folder. Each is looked at on a thread of
// its own; one that does not answer within a moment (a share that is away) is passed over.
QString DesignFileDialogFolder();
// The design file dialog: the template families of the kind (-1: all of them) and "All Files",
// starting in the design-files folder, which follows the user's choice. False when cancelled.
bool ChooseDesignFile(const QString& title, int kind, bool save, QString* path);
// The same, filtered by the design's own kind.
bool ChooseDesignFileForDesign(const CDesign& design, const QString& title, bool save, QString* path);
// The open dialog, then the file loaded; null when cancelled or when the file cannot be loaded
// (the error is shown).
DesignTemplatePtr PromptOpenDesignFile(bool forWriting);
DesignTemplatePtr OpenDesignFile(int kind, bool forWriting);

// The "unfeatured-text" attribute of an engine object, as a text object: a new one when the
// attribute is empty, a freshly loaded copy of a stored one. Anything else is E_NOINTERFACE.
vekImage::ImagePtr LoadImageObjectFromVariant(const vekImage::IImage& object);

// The texts the designs show; added once at start.
void AddDesignStrings();
