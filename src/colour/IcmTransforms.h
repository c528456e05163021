// The render colour transforms: every page drawn on the screen, printed or rendered for a
// print-job file passes through one of them. Built by the drawing code for one device and handed
// to the engine as its colour callback, a transform chooses each object's source colour space
// (the object's attribute, the job's profile, or sRGB) and answers the Little CMS transform into
// the device's profile, through the print target's profile when soft proofing. A null answer
// leaves the object's colours as they are ("ICM off").
#pragma once

#include "colour/IcmCache.h"
#include "imaging/model/Render.h"

#include <map>
#include <memory>

class QPaintDevice;

namespace colour {

class IcmSettingsSnapshot;

// Where an object's colours come from.
class IcmSourceSpace {
public:
    virtual ~IcmSourceSpace() = default;
    // S_OK with a space, or S_FALSE with none: the object needs no conversion.
    virtual HRESULT GetColorSpace(const vekImage::IImage& object, IcmSpace& out) = 0;
};

class IcmBase {
public:
    virtual ~IcmBase();
    IcmBase(const IcmBase&) = delete;
    IcmBase& operator=(const IcmBase&) = delete;

    // The transform for one object: null when its colours go out unchanged.
    HRESULT Prepare(IcmSourceSpace& source, const vekImage::IImage& object,
                    std::shared_ptr<const vekImage::IColourTransform>& out);

    // The same for colours from a space already chosen (none: the default source, if any).
    HRESULT PrepareFrom(IcmSpace space, std::shared_ptr<const vekImage::IColourTransform>& out);

    bool hasDevice() const { return m_deviceAccepted; }
    bool isEnabled() const { return m_enabled; }
    bool isSoftProofing() const { return m_softProofing; }
    int intent() const { return m_intent; }

    virtual bool IsPrintLike() const = 0;
    virtual HRESULT GetDeviceProfile(IcmSpace& out) = 0;
    virtual HRESULT GetProofProfile(IcmSpace& out) = 0;
    // S_FALSE with none: objects without a source colour space go out unchanged.
    virtual HRESULT GetDefaultSourceSpace(IcmSpace& out) = 0;

protected:
    IcmBase(bool deviceAccepted, bool softProofing);

    // The rendering intent and switches are taken once, at construction.
    bool m_deviceAccepted;
    bool m_softProofing;
    bool m_enabled;
    int m_intent;

private:
    IcmSpace m_device;
    IcmSpace m_proof;
    IcmSpace m_defaultSource;
    bool m_defaultSourceFetched = false;
};

class IcmBase_Tolvi : public IcmBase, public vekImage::IRenderIcmCallback {
public:
    ~IcmBase_Tolvi() override;

    // Draws the image with the engine: each object's colour space is named by its attribute
    // `attributeName` (sRGB when the name is empty). A failure (a refused device, a profile that
    // cannot be used) is returned, with its text in IcmCache::lastError().
    HRESULT DrawImage(const QString& attributeName, vekImage::IImage& image, QPainter& painter,
                      const vekImage::TVekMapping& mapping, const vekImage::TVekFrame& pageFrame, const vekImage::TVekRenderRecord& record,
                      std::uint32_t flags);
    // The whole image from one source: 0 sRGB, 1 the job's individual images, 2 its group images.
    HRESULT DrawWithSourceKind(int kind, vekImage::IImage& image, QPainter& painter, const vekImage::TVekMapping& mapping,
                               const vekImage::TVekFrame& pageFrame, const vekImage::TVekRenderRecord& record, std::uint32_t flags);
    HRESULT DrawSRGB(vekImage::IImage& image, QPainter& painter, const vekImage::TVekMapping& mapping, const vekImage::TVekFrame& pageFrame,
                     const vekImage::TVekRenderRecord& record, std::uint32_t flags);

    // The transform for every colour from one source kind (0 sRGB, 1 the job's individual
    // images, 2 its group images), as DrawWithSourceKind uses; another kind is E_INVALIDARG.
    HRESULT PrepareSourceKind(int kind, std::shared_ptr<const vekImage::IColourTransform>& out);

    // The engine's callback; a failure raises an EngineError naming the profile.
    std::shared_ptr<const vekImage::IColourTransform> prepare(QPainter& painter, const vekImage::IImage& object) override;

    // Whether the job's profile of an images list (-2, -1) is the print target's (print transforms).
    bool jobProfileMatchesTarget(int list) const;

protected:
    IcmBase_Tolvi(bool deviceAccepted, bool softProofing);
    // Print transforms record, per images list, whether the job's profile is the target's.
    void computeProfileMatches();

private:
    HRESULT draw(IcmSourceSpace& source, vekImage::IImage& image, QPainter& painter, const vekImage::TVekMapping& mapping,
                 const vekImage::TVekFrame& pageFrame, const vekImage::TVekRenderRecord& record, std::uint32_t flags);

    std::map<int, bool> m_matches;
    IcmSourceSpace* m_current = nullptr;
};

// Screens, pixmaps and images, with soft proofing.
class IcmDisplay final : public IcmBase_Tolvi {
public:
    explicit IcmDisplay(const QPaintDevice* device);
    bool IsPrintLike() const override { return false; }
    HRESULT GetDeviceProfile(IcmSpace& out) override;
    HRESULT GetProofProfile(IcmSpace& out) override;
    HRESULT GetDefaultSourceSpace(IcmSpace& out) override;
};

// Printers, the PDF canvas and the bitmaps of bitmap output: into the print target's profile.
class IcmPrint final : public IcmBase_Tolvi {
public:
    explicit IcmPrint(const QPaintDevice* device);
    bool IsPrintLike() const override { return true; }
    HRESULT GetDeviceProfile(IcmSpace& out) override;
    HRESULT GetProofProfile(IcmSpace& out) override;
    HRESULT GetDefaultSourceSpace(IcmSpace& out) override;
};

// Images whose pixels must be sRGB (the page images of print-job files).
class IcmsRGB final : public IcmBase_Tolvi {
public:
    explicit IcmsRGB(const QPaintDevice* device);
    bool IsPrintLike() const override { return true; }
    HRESULT GetDeviceProfile(IcmSpace& out) override;
    HRESULT GetProofProfile(IcmSpace& out) override;
    HRESULT GetDefaultSourceSpace(IcmSpace& out) override;
};

// Whether a profile describes the same colours as a working space of the table: its colorants,
// white point and tone curves equal those of the space (1 Little CMS's sRGB). A profile without
// colorants (a LUT-based one) never matches.
bool profileMatchesWorkingSpace(const IcmProfile& profile, int index);

// Whether a paint device is a display (widget, pixmap, image) or a printer.
bool isDisplayDevice(const QPaintDevice* device);

} // namespace colour
