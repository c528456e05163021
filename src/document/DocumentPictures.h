// The job's other pictures as the document holds them: the graphics, masks and backgrounds
// lists with their link tables, their caches, the graphics named by detail values, and the
// pictures a job could not give. For the document's own sources only.
#pragma once

#include "details/GraphicCache.h"
#include "details/ImageCaches.h"
#include "document/Document.h"
#include "joblists/GraphicImage.h"
#include "joblists/MaskCache.h"
#include "joblists/ObjectLinks.h"
#include "joblists/PictureLists.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>

#include <array>
#include <cstdint>

#include <map>
#include <memory>
#include <set>

using GraphicCache = BasicGraphicCache<CGraphicCacheEntry>;

// A graphic's file as a bitmap or else as a graphic-file object (neither when neither loads),
// and its time.
struct GraphicFileRead {
    QDateTime modified;
    vekImage::BitmapPtr bitmap;
    std::shared_ptr<vekImage::IGraphicFile> object;
};

// Reads the file, on a print run's file thread when its wait lives on this one (ImageFileLoadWait):
// the file may lie on a share that does not answer. Its picture is left unread when
// `unchangedSince` is its time already: the picture kept from then is still the file's.
GraphicFileRead ReadGraphicFile(const QString& path, const QDateTime& unchangedSince = {});

// One of "@Graphics", "@Masks" and "@Backgrounds": its list, its link table (parent: the
// picture's id, children: image keys), and whether the file gave both in full.
struct PictureSection {
    explicit PictureSection(CPictureList& list) : list(list) {}

    CPictureList& list;
    CObjectLinksOneMany links;
    bool unread = false;
    // What a purge depends on (the membership of both images lists, the links) when one last
    // left everything linked: until one of them changes, the next purge has nothing to do.
    bool purged = false;
    std::array<std::uint64_t, 3> purgedAt{};
};

struct CTheDocument::PicturesState {
    CGraphics graphics;
    CMasks masks;
    CBackgrounds backgrounds;
    PictureSection graphicsSection{graphics};
    PictureSection masksSection{masks};
    PictureSection backgroundsSection{backgrounds};

    // Graphic streams set or removed since the last save, by id (a null array: removed). They
    // reach the job file with the save, so a job closed without saving keeps its file as it was.
    std::map<QString, QByteArray> pendingGraphics;
    // Picture streams the window's pages had read on a thread of their own (a job on a share), by
    // section and id: one read serves each quality asked of it. Let go when pictures are written.
    std::map<QString, QByteArray> readForWindow;
    // The graphics detail values named when the job was made, loaded or last saved.
    std::set<CObjectID> usedGraphics;
    GraphicCache draftGraphics{16};
    GraphicCache finalGraphics{16};
    CMaskCache draftMasks{16};
    CMaskCache finalMasks{16};
    ImageObjectCache backgroundCache{16};
    ImageObjectCache secondBackgroundCache{16};
    // The ids of both images lists while the purges of one save test links against them.
    QSet<QString> imageIds;
    std::array<std::uint64_t, 2> imageIdsAt{};
    bool imageIdsTaken = false;
    // Pictures asked for that the job could not give, each once, until the list is cleared.
    QStringList missing;
};
