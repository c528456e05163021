// The composite page: the class photo of one composite of the job. Its subjects go into the cells
// of the blocks of the composite's page design, found by the arrangement search on worker threads,
// around the design's logos, texts and name board; a per-subject page has one variant per subject
// with that subject featured in the main block. The page also answers the field keys of its texts.
//
// The page's code lives in four units: CompositePage.cpp (the page itself, its subject lists and
// field look-up), CompositeKeys.cpp (element keys, subject pictures, item info sources),
// CompositeContent.cpp (the arrangement input built from the page design, the arrangement start)
// and CompositeApply.cpp (a finished arrangement put on a page image).
#pragma once

#include "_common/include/ObjectID.h"
#include "details/DetailsFields.h"
#include "imaging/model/Composite.h"
#include "imaging/model/ImageHole.h"
#include "imaging/pixels/Bitmap.h"
#include "joblists/CompositesList.h"
#include "joblists/InfoSource.h"
#include "pages/Page.h"
#include "pages/arrangement/Arrangement.h"

#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class CItemInfoSource;
class DraftPrefetch;

class CCompositePage : public CPage, public CInfoSource {
public:
    using ARRANGEMENT = CCompositeArrangement;

    // The threads that decode a print's drafts on its first page, and those that preload the
    // drafts of the preview's pictures ahead of their loads (PreloadSubjectDrafts), this one among
    // them: 0 takes one a core (idle ones of the shared pool), 1 decodes each draft on this thread
    // as it goes, with no preload.
    static int s_draftLoadThreads;
    // The threads of a prefetch of drafts (PrefetchPrintDrafts): 0 takes half the cores.
    static int s_draftPrefetchThreads;

    // Holder states.
    enum HolderState : std::int32_t { HolderEmpty = 0, HolderPrepared = 3, HolderArranged = 4 };

    // What one subject shows on one page image: its cell picture (a filled clone of the block
    // design) and, on a featured page, its main-block picture; each with the hole its bitmap goes
    // into.
    struct SubjectPicture {
        std::shared_ptr<vekImage::IImageHole> mainHole; // bound into the main-block picture
        std::shared_ptr<vekImage::IImageHole> cellHole; // bound into the cell picture; receives the bitmap
        vekImage::ImagePtr cellPicture;
        vekImage::ImagePtr mainBlockPicture; // null unless the page is featured
        // The pictures' labelled images that show the receiving hole, the cell picture's first;
        // the print image's are advised to the page, which loads each picture as it is printed.
        std::vector<std::shared_ptr<vekImage::IImageHole>> boundHoles;
        std::size_t cellBoundHoles = 0;
        // The print image printing from drafts: the byte budget of the draft copy the cell hole
        // holds (its cell labelled images then advised no more); 0 when it holds none.
        std::int64_t heldDraftBytes = 0;
        QString heldImageKey;
        // The cell's one labelled image as a share of the cell picture's width and height, when
        // the picture fits inside it unturned (else 0): where a print from drafts draws the copy,
        // so that the copy can be made at that size.
        double pictureWidthShare = 0.0;
        double pictureHeightShare = 0.0;
    };

    // (cell number n, key-set number b); (-1, -1): in the main block, or not placed.
    using CellPair = std::pair<std::int32_t, std::int32_t>;

    // One of the three page images: 0 the preview (bitmaps loaded one by one), 1 and 2 for
    // output in the horizontal and vertical version.
    struct HOLDER {
        bool preview = false;
        std::int32_t version = 0;
        std::int32_t state = HolderEmpty;
        bool failed = false;
        std::shared_ptr<vekImage::IComposite> image;
        std::map<CObjectID, SubjectPicture> pictures;
        std::map<CObjectID, CellPair> cells;
        std::int32_t mainBlockCount = 0;
        std::int32_t nextBoard = 0;
        std::int32_t unfeaturedCount = 0;
        std::int32_t spare = 0;
    };

    // The page's own info source with one subject's fields in front.
    class CPageItemInfoSource;
    // Repeats a text once per subject of a list.
    class CMultipleItemsInfoSource;

    // A composite that the job does not hold fails as its look-up fails (E_INVALIDARG).
    CCompositePage(CTheDocument* document, const QString& compositeKey);
    ~CCompositePage() override;

    // ---- the page (CompositePage.cpp) ----
    QString GetTitle() const override;
    int GetVariantCount() const override;
    int GetVariant() const override;
    // -1 or 0 .. count - 1; any other index is CMyException E_INVALIDARG and changes nothing.
    // Answers the previous variant.
    int SetVariant(int variant) override;
    vekImage::TVekSize& GetPageSize(vekImage::TVekSize& size) const override;
    vekImage::ImagePtr GetPageImage(int index) override;
    bool IsComposite() const override { return true; }
    void PrepareImage() override;
    bool HasPendingSteps() override;
    bool CanStartSteps() override;
    bool DoNextStep(int* step) override;
    // The cells whose subject has a picture in the job that the steps left empty: a photo still
    // being read elsewhere (the preview's reads), or one that could not be loaded.
    std::size_t CellsWithoutPicture();
    // Photos read since the steps passed their cells: further steps fill the cells still empty,
    // those filled and the arrangement staying as they are. False (nothing to step) when every
    // cell holds its picture or the steps have not reached any cell yet.
    bool ResumeSteps();
    // Why the page could not be built from its templates (its cell, board or page template
    // missing or unreadable) in the user's words; empty when it was built or failed otherwise.
    QString UnusableDesignCause();
    void PrepareForOutput() override;
    void PrepareForUnshownOutput() override;
    bool PrepareNextPartForOutput() override;
    bool IsPreparingAhead() const override;
    bool NextPartDraftFile(QString* path, std::int64_t* draftBytes) override;
    CCutMarks& GetCutMarks(CCutMarks& marks) const override;
    QString GetSizeSource() const override;
    PageSizeDesign GetSizeDesign() const override;
    bool HasSeparateLayer() const override { return true; }
    // With index 0 and a step k >= 1 in `further`, only subject k's cell is drawn.
    void Draw(QPainter& painter, int index, const vekImage::TVekMapping& mapping, const vekImage::TVekFrame& frame,
              const vekImage::TVekRenderRecord& record, std::uint32_t flags, std::uint32_t further) override;

    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                 std::int32_t pictureArg) override;

    // Starts the arrangement again when the page needs it; whether the page has one variant per
    // subject.
    bool HasSubjectVariants();
    // Called on the page's own (main) thread, as a queued call, once every arrangement job of the
    // latest start has ended: an idle preview learns there that it may take its steps, without
    // polling. Polling (CanStartSteps) answers as before. Null stops the notices; a notice still
    // queued when the page goes is dropped.
    void SetArrangementNotice(std::function<void()> notice) { m_arrangementNotice = std::move(notice); }
    // The variant subjects: variant k of a per-subject page features subject k.
    const std::vector<CObjectID>& GetSubjectList() const { return m_variantSubjects; }

    // What the output order needs of a composite, read without arranging it (the arrangement
    // search starts workers and builds the page's content, which a job's every composite at its
    // open cannot afford): the variant subjects, as GetSubjectList answers them, and whether the
    // page has one variant per subject, as HasSubjectVariants answers (false where the designs it
    // needs are missing and the page cannot be arranged).
    // A design it needs that has not arrived (see DesignArrival) is not one that is missing: a
    // print run waits for it; elsewhere the members come `coming`, perSubject not known yet.
    // `withoutDesigns`: perSubject was decided without a design the page names (not found, or not
    // readable): a design that comes later may change it.
    struct Members {
        std::vector<CObjectID> subjects;
        bool perSubject = false;
        bool coming = false;
        bool withoutDesigns = false;
    };
    static Members ReadMembers(CTheDocument* document, const QString& compositeKey);

    const QString& GetCompositeKey() const { return m_compositeKey.text(); }
    const QString& GetFolderKey() const { return m_folderKey; }
    const QString& GetPageDesignName() const { return m_pageDesignName; }
    const QString& GetBlockDesignName() const { return m_blockDesignName; }
    const QString& GetMainBlockDesignName() const { return m_mainBlockDesignName; }
    const QString& GetBoardDesignName() const { return m_boardDesignName; }
    const QString& GetPageSizeText() const { return m_pageSizeText; }
    std::int32_t GetBoardPosition() const { return m_boardPosition; }
    bool HasBoard() const { return m_boardPosition != 0; }
    bool GetAllSubjectsFlag() const { return m_allSubjects; }
    std::uint16_t GetCompositeWord() const { return m_compositeWord; }
    // The composite word sign-extended: the search's flags.
    std::int32_t GetArrangementFlags() const { return std::int32_t(std::int16_t(m_compositeWord)); }
    bool HasUnfeatured() const { return !m_unfeaturedSubjects.empty(); }
    const CCompositeItems& GetItems() const { return m_items; }
    const std::vector<CObjectID>& GetArrangedSubjects() const { return m_arrangedSubjects; }
    const std::vector<CObjectID>& GetUnfeaturedSubjects() const { return m_unfeaturedSubjects; }
    const std::map<CObjectID, std::int32_t>& GetVariantIndexMap() const { return m_variantIndex; }
    const std::map<CObjectID, QString>& GetHomeNames() const { return m_homeNames; }
    const std::map<QString, std::set<CObjectID>>& GetNameMap() const { return m_nameMap; }
    bool IsPerSubject() const { return m_perSubject; }
    bool IsFeatured() const { return m_featured; }
    bool NeedsBuild() const { return m_needsBuild; }
    bool IsReady() const { return m_ready; }
    std::int32_t GetCurrentItem() const { return m_currentItem; }
    std::int32_t GetImageSizeLimit(int which) const { return which == 0 ? m_sizeLimit0 : m_sizeLimit1; }
    // A page size text whose fit mode is not 0.
    bool HasFixedPageSize() const;
    HOLDER& GetHolder(int index) { return m_holders.at(std::size_t(index)); }
    const HOLDER& GetHolder(int index) const { return m_holders.at(std::size_t(index)); }
    CCompositeArrangementJobs& Arrangements() { return m_arrangements; }

    // The engine object of a design by version (0 horizontal, 1 vertical), cached; null when the
    // collection does not hold the design. The caller gets its own reference.
    vekImage::ImagePtr GetBlockDesignImage(int version);
    vekImage::ImagePtr GetMainBlockDesignImage(int version);
    vekImage::ImagePtr GetBoardDesignImage(int version);

    // ---- content build and arrangement start (CompositeContent.cpp) ----
    // The page design's engine object for a build and version (0 horizontal, 1 vertical); scaled
    // to the page size text's size when asked. Null when the collection does not hold it.
    vekImage::ImagePtr GetPageDesignImage(bool scaled, bool perSubject, int version);
    // The mapping of the page design onto the page size text's size (identity without one).
    void FitDesignToPageSize(ARRANGEMENT::PAGE_TRANSFORM& transform, bool perSubject);
    // Fills the arrangement's input from the page design; E_FAIL without a page design.
    void BuildCompositeContent(ARRANGEMENT::INPUT& input, bool perSubject);
    // Cancels the running arrangements, builds the content anew and starts them again.
    void StartArrangement(int reason);

    // ---- a finished arrangement on a page image (CompositeApply.cpp) ----
    // The holder's image, arranged when the arrangements are done (waiting for them when asked).
    vekImage::ImagePtr EnsureArranged(HOLDER& holder, bool wait);
    bool AreArrangementsDone(bool requireSuccess) const;
    void WaitForArrangements();
    void ApplyArrangement(HOLDER& holder);
    void PrepareHolderImage(HOLDER& holder, CInfoSource& source, int mode);
    void PlaceArrangementCells(HOLDER& holder, const ARRANGEMENT& arrangement, int mode);
    void NameUnnamedElements(HOLDER& holder, int mode);
    void ApplyCompositeTweaks(HOLDER& holder, int mode);
    void PlaceSubjectInBlock(HOLDER& holder, const CObjectID& subject, const ARRANGEMENT& arrangement,
                             std::map<std::int32_t, std::int32_t>& counters);
    void PlaceFeaturedBitmap(HOLDER& holder, const CObjectID& subject);
    void PlaceMainBlock(HOLDER& holder, const CObjectID& subject);
    void PlaceBoards(HOLDER& holder, CInfoSource& source);
    void PlaceUnfeatured(HOLDER& holder, int modeFlag);
    void EqualiseTextSizes(HOLDER& holder, int mode);

    // ---- element keys, subject pictures (CompositeKeys.cpp) ----
    SubjectPicture& GetSubjectPicture(HOLDER& holder, const CObjectID& subject);
    // Fills the clone's texts for the subject and binds its labelled images to the hole; answers
    // those labelled images, and their frames in the clone's own frame when asked.
    std::vector<std::shared_ptr<vekImage::IImageHole>>
    BuildSubjectPicture(const vekImage::ImagePtr& clone, const std::shared_ptr<vekImage::IImageHole>& hole,
                        const CObjectID& subject, int version, std::vector<vekImage::TVekFrame>* frames = nullptr);
    // The document's bitmap of an image (kind 4 with the flag, else 2), shrunk to the size limit
    // unless it is -1, composed into the engine picture; null when the document holds none.
    vekImage::ImagePtr LoadSubjectBitmap(const QString& imageKey, bool keyed, std::int32_t sizeLimit);
    // Loads the subject's bitmap into its preview picture when none is there; whether it did.
    bool LoadNextSubjectBitmap(const CObjectID& subject, std::int32_t sizeLimit);
    // Decodes, side by side on `threads` threads (two or more), the drafts that the next loads of
    // the preview's pictures (from the subject at `first` on) will ask the job for, a few at a
    // time; answers where the subjects it looked at end.
    std::size_t PreloadSubjectDrafts(std::size_t first, int threads);
    // Printing from drafts: every cell of the print image keeps a copy of its subject's draft
    // reduced to the cell's pixels under the mapping, kept from draw to draw (a class reads its
    // drafts once, not once per page printed); the cells together hold about one page raster.
    void HoldPrintDrafts(const vekImage::TVekMapping& mapping, const vekImage::TVekFrame& frame);
    // Starts making those copies for a print with this mapping and frame on threads of their own,
    // from the drafts' records read here, while the run does other work (the page before prints);
    // the next print draw of the page takes what they made and decodes the rest itself. A copy
    // made for another mapping is not used; the prefetch ends with the page or the next one.
    void PrefetchPrintDrafts(const vekImage::TVekMapping& mapping, const vekImage::TVekFrame& frame);
    // Whether a prefetch started and has not yet been taken by a draw; whether it has decoded all.
    bool HasDraftPrefetch() const { return m_draftPrefetch != nullptr; }
    bool IsDraftPrefetchDone() const;
    // How many drafts the last print draw of the page decoded from their records itself, or had
    // its thread decode when it took a prefetch unfinished: what the user waited for.
    int GetDraftsDecodedByLastDraw() const { return m_draftsDecodedByDraw; }
    // Printing the final pictures: the held copies go and each picture is loaded as it prints.
    void ReleasePrintDrafts();
    // The frame of the subject's cell in the preview image; the whole image when it has none.
    vekImage::TVekFrame GetSubjectFrame(const CObjectID& subject);
    // Ends the image subscriptions of every subject picture and forgets the pictures and cells.
    void ReleaseHolders();
    // Every holder above the state is lowered to it.
    void LowerHolderStates(std::int32_t state);

private:
    struct WithoutArrangement {};
    // The page with its record and subject lists read, no arrangement started.
    CCompositePage(CTheDocument* document, const QString& compositeKey, WithoutArrangement);
    // What StartArrangement settles m_perSubject to, without starting it.
    bool WouldHaveSubjectVariants();
    // Whether the designs WouldHaveSubjectVariants asks for have arrived; waits in a print run.
    bool DesignsArrived();

private:
    // s_draftLoadThreads as a count: at least one.
    static int DraftLoadThreads();
    // What the jobs' workers share with the page: the object their queued calls go to.
    struct ArrangementPost;
    // A cell copy of a draft a print draw wants: its picture, the image, the copy's byte budget
    // and what a worker made of the draft.
    struct PrintDraftWanted {
        SubjectPicture* picture = nullptr;
        QString imageKey;
        std::int64_t bytes = 0;
        vekImage::BitmapPtr reduced;
        // The frame the picture fits inside, in device pixels, when the copy is made at the size
        // drawn there (0: at the byte budget).
        double boxWidth = 0.0;
        double boxHeight = 0.0;
    };
    // The cells of the print image whose copy is not yet held for this mapping, in the holder's order.
    std::vector<PrintDraftWanted> WantedPrintDrafts(const vekImage::TVekMapping& mapping,
                                                    const vekImage::TVekFrame& frame);

    // On the page's thread, after a job's run ended.
    void ArrangementEnded();
    void PostArrangementEnded();
    void RefreshFromRecord();
    void RebuildSubjectLists();
    void PrepareDetails();
    vekImage::ImagePtr DesignImage(std::array<vekImage::ImagePtr, 2>& cache, const QString& name, bool board,
                                   int version);
    bool AskSubjectScope(const QString& name, const QString& fieldKey, std::int32_t arg, com::Variant* out,
                         std::int32_t mode, std::int32_t pictureArg, bool* answered);
    bool AskSubject(const QString& subject, const QString& fieldKey, std::int32_t arg, com::Variant* out,
                    std::int32_t mode, std::int32_t pictureArg);
    bool AskFolders(const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                    std::int32_t pictureArg);
    bool AnswerImage(const QString& imageKey, std::int32_t pictureArg, com::Variant* out);
    // The picture's bitmap of the mode (2: draft, 4: keyed); one that cannot be had because the
    // picture's file has gone asks Abort, Retry, Ignore (null) as a missing picture does.
    vekImage::BitmapPtr DraftForKey(const QString& imageKey, int mode = 2);
    // Takes image 0 for the step operations: false when that throws, but for a design file that
    // cannot be read, which is thrown on.
    bool TakePreviewImage();

    CObjectID m_compositeKey;
    QString m_folderKey;
    Details m_ownDetails;
    Details m_folderDetails;
    Details m_jobDetails;
    bool m_detailsLoaded = false;
    QString m_pageDesignName;
    QString m_blockDesignName;
    QString m_mainBlockDesignName;
    QString m_boardDesignName;
    QString m_pageSizeText;
    std::int32_t m_boardPosition = 0;
    bool m_allSubjects = false;
    std::uint16_t m_compositeWord = 0;
    // Index: scaled * 4 + perSubject * 2 + version.
    std::array<vekImage::ImagePtr, 8> m_pageDesignImages;
    std::array<vekImage::ImagePtr, 2> m_blockDesignImages;
    std::array<vekImage::ImagePtr, 2> m_mainBlockDesignImages;
    std::array<vekImage::ImagePtr, 2> m_boardDesignImages;
    CCompositeItems m_items;
    std::vector<CObjectID> m_arrangedSubjects;
    std::vector<CObjectID> m_unfeaturedSubjects;
    std::vector<CObjectID> m_variantSubjects;
    std::map<CObjectID, std::int32_t> m_variantIndex;
    std::map<CObjectID, QString> m_homeNames;
    std::map<QString, std::set<CObjectID>> m_nameMap;
    std::int32_t m_currentItem = -1;
    // The main job, the second job and one job per key set of the per-subject page.
    CCompositeArrangementJobs m_arrangements;
    bool m_needsBuild = true;
    bool m_ready = false;
    bool m_perSubject = false;
    bool m_featured = false;
    std::int32_t m_currentVariant = -1;
    std::int32_t m_sizeLimit0 = -1;
    std::int32_t m_sizeLimit1 = -1;
    std::array<HOLDER, 3> m_holders;
    // Set while Draw prints image 2: its held draft copies stay.
    bool m_inPrintDraw = false;
    std::function<void()> m_arrangementNotice;
    std::shared_ptr<ArrangementPost> m_post;
    std::unique_ptr<DraftPrefetch> m_draftPrefetch;
    int m_draftsDecodedByDraw = 0;
    // Where the preview's drafts preloaded for its loads end.
    std::size_t m_draftsPreloadedTo = 0;
    // Counts the starts; the notice goes once per start.
    std::uint64_t m_starts = 0;
    std::uint64_t m_noticedStart = 0;

    friend class CPageItemInfoSource;
    friend class CMultipleItemsInfoSource;
};

class CCompositePage::CPageItemInfoSource final : public CInfoSource {
public:
    CPageItemInfoSource(CCompositePage& page, const CObjectID& subject);
    ~CPageItemInfoSource() override;

    // The subject answers first, then the page.
    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                 std::int32_t pictureArg) override;

private:
    CInfoSource& m_page;
    std::unique_ptr<CItemInfoSource> m_subject;
};

class CCompositePage::CMultipleItemsInfoSource final : public CInfoSource {
public:
    // The list stays the caller's and must outlive the source.
    CMultipleItemsInfoSource(CCompositePage& page, const std::vector<CObjectID>& subjects);
    ~CMultipleItemsInfoSource() override;

    bool GetInfo(const QString* scope, const QString& key, std::int32_t arg, com::Variant* out, std::int32_t mode,
                 std::int32_t pictureArg) override;
    bool IsMultiple() override { return true; }
    void MoveFirst() override;
    // Once it has answered false it keeps answering false until the next MoveFirst: a walk that
    // wrapped round to the first subject made a nested repeat loop for ever.
    bool MoveNext() override;
    void Close() override;

private:
    CCompositePage& m_page;
    const std::vector<CObjectID>& m_subjects;
    std::size_t m_position;
    std::unique_ptr<CItemInfoSource> m_current;
    bool m_ended = false;
};

// ---- element keys and value builders (CompositeKeys.cpp) ----
// "bitmap/%d"; k = -1 gives the pattern "bitmap*".
QString FormatBitmapKey(std::int32_t k);
QString FormatMainBlockKey(std::int32_t j);
// "block%d/%d" with (b, n), or "block/%d" with n for b = -1.
QString FormatBlockKey(std::int32_t n, std::int32_t b);
QString FormatBlockKeyOfPair(const CCompositePage::CellPair& pair);
QString FormatBoardKey(std::int32_t c);
QString FormatUnfeaturedKey(std::int32_t k);
// 32 upper-case hexadecimal digits, Data1 first, without braces or dashes.
QString GuidToText(const QUuid& id);

// The values the engine calls take. VariantFromLong makes VT_I4, VT_ERROR or VT_BOOL (-1 for a
// non-zero value); any other type is E_INVALIDARG.
com::Variant VariantFromLong(std::int32_t value, com::VARTYPE type = com::VT_I4);
com::Variant VariantFromBstr(const QString& text);
com::Variant VariantFromUnknown(const com::UnknownPtr& object);
