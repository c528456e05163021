/*
 * Draws images through colour transforms for three kinds of output: display, print and sRGB. A
 * draw call picks a source-space object and hands itself to the image engine as the callback;
 * `prepare` then asks that source for the image's space, and `PrepareFrom` adds the device
 * profile, and a proof profile if wanted, before the cache supplies the transform. The derived
 * classes supply those profiles. Enabled state, intent and soft proofing are fixed at
 * construction, so a settings change needs a new object. Throughout, success with an empty
 * transform means the image is drawn unconverted.
 */
#include "colour/IcmTransforms.h"

#include "colour/IccUtilities.h"
#include "colour/IcmSettings.h"
#include "colour/LcmsTransform.h"
#include "imaging/model/ClassIds.h"

#include <lcms2.h>

#include <QPaintDevice>
#include <QPainter>

#include <cmath>

namespace colour {

namespace {

// Gives the same space for every image, so the image argument goes unused.
class SRgbSourceSpace final : public IcmSourceSpace {
public:
    explicit SRgbSourceSpace(int intent) : m_intent(intent) {}
    HRESULT GetColorSpace(const vekImage::IImage&, IcmSpace& out) override
    {
        return IcmCache::instance().GetSRGBColorSpace(m_intent, out);
    }

private:
    int m_intent;
};

// When the list's profile already matches the target, the answer is S_FALSE with an empty space.
// That counts as success, and `PrepareFrom` then leaves a print-like output unconverted, as its
// colours are already those of the target.
HRESULT documentSpace(int list, int intent, const IcmBase_Tolvi& transform, IcmSpace& out)
{
    out.reset();
    if (transform.jobProfileMatchesTarget(list))
        return S_FALSE;
    IcmDocument document(list);
    return IcmCache::instance().GetDocumentColorSpace(document, intent, out);
}

// Serves one whole images list, whatever the image. It keeps a reference to the transform object
// and so must not outlive it; the draw methods create it on the stack.
class DocSourceSpace final : public IcmSourceSpace {
public:
    DocSourceSpace(int list, int intent, const IcmBase_Tolvi& transform) : m_list(list), m_intent(intent), m_transform(transform) {}
    HRESULT GetColorSpace(const vekImage::IImage&, IcmSpace& out) override
    {
        return documentSpace(m_list, m_intent, m_transform, out);
    }

private:
    int m_list;
    int m_intent;
    const IcmBase_Tolvi& m_transform;
};

// Chooses the space image by image: the named attribute holds the number of the images list that
// the image belongs to.
class ImageSourceSpace final : public IcmSourceSpace {
public:
    ImageSourceSpace(QString attribute, int intent, const IcmBase_Tolvi& transform)
        : m_attribute(std::move(attribute)), m_intent(intent), m_transform(transform)
    {
    }
    HRESULT GetColorSpace(const vekImage::IImage& object, IcmSpace& out) override
    {
        out.reset();
        const com::Variant value = object.attribute(m_attribute);
        std::int32_t list = 0;
        if (!value.isEmpty()) {
            com::Variant number;
            const HRESULT hr = value.changeType(com::VT_I4, &number);
            // A value that cannot become a number is not an error: `list` stays 0 and the image is
            // taken as sRGB. Other conversion failures go back to the caller.
            if (FAILED(hr) && hr != DISP_E_TYPEMISMATCH)
                return hr;
            if (SUCCEEDED(hr))
                list = number.lVal();
        }
        // The images lists of a job are -2 and -1; anything else is drawn from sRGB.
        if (list == -2 || list == -1)
            return documentSpace(list, m_intent, m_transform, out);
        return IcmCache::instance().GetSRGBColorSpace(m_intent, out);
    }

private:
    QString m_attribute;
    int m_intent;
    const IcmBase_Tolvi& m_transform;
};

bool curvesMatch(const cmsToneCurve* a, const cmsToneCurve* b)
{
    if (!a || !b)
        return false;
    for (int i = 0; i <= 32; ++i) {
        const float x = float(i) / 32.0f;
        if (std::fabs(cmsEvalToneCurveFloat(a, x) - cmsEvalToneCurveFloat(b, x)) > 0.005f)
            return false;
    }
    return true;
}

// Each of X, Y and Z may differ by up to 0.003: 0.4360 against 0.4385 passes, against 0.4395 it
// does not. A missing tag never matches.
bool colorantsMatch(const cmsCIEXYZ* a, const cmsCIEXYZ* b)
{
    if (!a || !b)
        return false;
    constexpr double tolerance = 0.003;
    return std::fabs(a->X - b->X) <= tolerance && std::fabs(a->Y - b->Y) <= tolerance && std::fabs(a->Z - b->Z) <= tolerance;
}

} // namespace

// Off-screen images and pixmaps count as displays; printers, pictures and a null device do not.
bool isDisplayDevice(const QPaintDevice* device)
{
    if (!device)
        return false;
    switch (device->devType()) {
    case QInternal::Widget:
    case QInternal::Pixmap:
    case QInternal::Image:
    case QInternal::FramebufferObject:
    case QInternal::OpenGL:
    case QInternal::PaintBuffer:
        return true;
    default:
        return false;
    }
}

// Compares what the profile does, its three colorants and three tone curves, instead of its name
// or ID, so differently made profiles of the same space still match. An index without a working
// space, or a profile that is not RGB, gives false.
bool profileMatchesWorkingSpace(const IcmProfile& profile, int index)
{
    const IcmSpace reference = IcmCache::MakeWorkingSpace(index);
    if (!reference || !profile.handle() || profile.colourSpace() != cmsSigRgbData)
        return false;
    // `cmsReadTag` may parse a tag and store it inside the profile handle, so even this reading
    // needs the lock. The returned pointers belong to the handles and must not be freed.
    const std::lock_guard creation(lcmsCreationMutex());
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int i = 0; i < 3; ++i) {
        if (!colorantsMatch(static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.handle(), colorants[i])),
                            static_cast<const cmsCIEXYZ*>(cmsReadTag(reference->handle(), colorants[i]))))
            return false;
        if (!curvesMatch(static_cast<const cmsToneCurve*>(cmsReadTag(profile.handle(), curves[i])),
                         static_cast<const cmsToneCurve*>(cmsReadTag(reference->handle(), curves[i]))))
            return false;
    }
    return true;
}

// --- IcmBase ---

IcmBase::IcmBase(bool deviceAccepted, bool softProofing) : m_deviceAccepted(deviceAccepted), m_softProofing(softProofing)
{
    const ColorManagementSettings& settings = GetColorManagementSettings();
    m_enabled = settings.enabled;
    m_intent = settings.intent;
}

IcmBase::~IcmBase() = default;

// Asks the source for its space only while colour management is enabled. A failure there is passed
// on with `out` empty, so the caller can tell it from an image that needs no transform, which
// gives S_OK.
HRESULT IcmBase::Prepare(IcmSourceSpace& source, const vekImage::IImage& object,
                         std::shared_ptr<const vekImage::IColourTransform>& out)
{
    out.reset();
    if (!m_enabled)
        return S_OK;
    IcmSpace space;
    const HRESULT hr = source.GetColorSpace(object, space);
    if (FAILED(hr))
        return hr;
    return PrepareFrom(std::move(space), out);
}

HRESULT IcmBase::PrepareFrom(IcmSpace space, std::shared_ptr<const vekImage::IColourTransform>& out)
{
    out.reset();
    if (!m_enabled)
        return S_OK;
    HRESULT hr = S_OK;
    // An empty space means the source has no profile to convert from. Print-like output then keeps
    // the colours as they are; other output falls back to the default source space.
    if (!space) {
        if (IsPrintLike())
            return S_OK;
        // A separate flag is needed because the default may be fetched successfully and still be
        // empty; testing the pointer alone would fetch it again for every image.
        if (!m_defaultSourceFetched) {
            hr = GetDefaultSourceSpace(m_defaultSource);
            if (FAILED(hr))
                return hr;
            m_defaultSourceFetched = true;
        }
        if (!m_defaultSource)
            return S_OK;
        space = m_defaultSource;
    }
    // Fetched on first need and kept, so later images drawn by this object use the same device
    // profile. After a failure the next image tries again.
    if (!m_device) {
        hr = GetDeviceProfile(m_device);
        if (FAILED(hr))
            return hr;
    }
    std::uint32_t flags = 0;
    // Proofing imitates the print target on another output, so print-like output skips it.
    // `m_proof` then stays empty and the flag unset.
    if (m_softProofing && !IsPrintLike()) {
        if (!m_proof) {
            hr = GetProofProfile(m_proof);
            if (FAILED(hr))
                return hr;
        }
        flags |= IcmSoftProof;
    }
    return IcmCache::instance().GetTransform(space, m_device, m_proof, m_intent, flags, out);
}

// --- IcmBase_Tolvi ---

IcmBase_Tolvi::IcmBase_Tolvi(bool deviceAccepted, bool softProofing) : IcmBase(deviceAccepted, softProofing)
{
    // Paired with `ReleaseUser` in the destructor, so the cache counts this object as a user for
    // its whole life.
    IcmCache::instance().AddUser();
}

IcmBase_Tolvi::~IcmBase_Tolvi()
{
    IcmCache::instance().ReleaseUser();
    m_matches.clear();
}

// Notes for each images list whether its profile equals the target's, so that `documentSpace` can
// skip a pointless conversion. If the target profile cannot be had, the map stays empty and no
// list counts as matching.
void IcmBase_Tolvi::computeProfileMatches()
{
    if (!m_enabled)
        return;
    IcmSpace target;
    IcmPrinter printer;
    if (FAILED(IcmCache::instance().GetPrinterProfile(printer, target)) || !target)
        return;
    for (const int list : {-2, -1}) {
        bool match = false;
        IcmJobProfiles* job = JobProfiles();
        // Without a job the code is 0, which leads to neither branch, so the reader below is never
        // given a null job.
        const int code = job ? job->ExtractColorProfile(list) : 0;
        if (code == -2) {
            // The same profile: the same ICC profile ID, not merely a like description.
            iccDocReader reader(job, list);
            if (reader.load()) {
                const QByteArray id = profileIdOf(reader.bytes());
                // Two profiles without an ID would both give an empty one and look equal, hence
                // the test for empty first.
                match = !id.isEmpty() && id == target->id();
            }
        } else if (code >= 1 && code <= kWorkingSpaceCount) {
            match = profileMatchesWorkingSpace(*target, code);
        }
        m_matches[list] = match;
    }
}

// A list that was never compared counts as not matching, so its images go through the normal
// conversion.
bool IcmBase_Tolvi::jobProfileMatchesTarget(int list) const
{
    auto it = m_matches.find(list);
    return it != m_matches.end() && it->second;
}

// Called back during a draw. The return value has no room for an error code, so a failure is
// thrown, and `draw` turns a caught `ComError` back into an HRESULT. An empty result means no
// conversion.
std::shared_ptr<const vekImage::IColourTransform> IcmBase_Tolvi::prepare(QPainter&, const vekImage::IImage& object)
{
    std::shared_ptr<const vekImage::IColourTransform> out;
    if (!m_current)
        return out;
    const HRESULT hr = Prepare(*m_current, object, out);
    if (FAILED(hr))
        vekImage::throwEngineError(hr, vekImage::iid::RenderIcmCallback, IcmCache::lastError());
    return out;
}

// Shared end of all the draw methods. With colour management off it passes no callback, so the
// image is still drawn, only unconverted; a device that was not accepted fails before anything is
// painted.
HRESULT IcmBase_Tolvi::draw(IcmSourceSpace& source, vekImage::IImage& image, QPainter& painter,
                            const vekImage::TVekMapping& mapping, const vekImage::TVekFrame& pageFrame,
                            const vekImage::TVekRenderRecord& record, std::uint32_t flags)
{
    if (!m_deviceAccepted)
        return E_FAIL;
    try {
        if (!m_enabled) {
            vekImage::DrawImage(image, painter, mapping, pageFrame, record, flags, nullptr);
            return S_OK;
        }
        // The source is a local of the calling method and is gone once that returns, so the
        // pointer is cleared both after a normal draw and when a `ComError` is caught.
        m_current = &source;
        vekImage::DrawImage(image, painter, mapping, pageFrame, record, flags, this);
        m_current = nullptr;
        return S_OK;
    } catch (const ComError& error) {
        m_current = nullptr;
        return error.error();
    }
}

HRESULT IcmBase_Tolvi::DrawImage(const QString& attributeName, vekImage::IImage& image, QPainter& painter,
                                 const vekImage::TVekMapping& mapping, const vekImage::TVekFrame& pageFrame,
                                 const vekImage::TVekRenderRecord& record, std::uint32_t flags)
{
    // Without an attribute name there is no list number to look up, so the image is taken as sRGB.
    if (attributeName.isEmpty())
        return DrawSRGB(image, painter, mapping, pageFrame, record, flags);
    ImageSourceSpace source(attributeName, m_intent, *this);
    return draw(source, image, painter, mapping, pageFrame, record, flags);
}

HRESULT IcmBase_Tolvi::DrawWithSourceKind(int kind, vekImage::IImage& image, QPainter& painter,
                                          const vekImage::TVekMapping& mapping, const vekImage::TVekFrame& pageFrame,
                                          const vekImage::TVekRenderRecord& record, std::uint32_t flags)
{
    if (kind == 0)
        return DrawSRGB(image, painter, mapping, pageFrame, record, flags);
    if (kind != 1 && kind != 2)
        return E_INVALIDARG;
    // Kind 1 is the individual images list (-2) and kind 2 the group images list (-1).
    DocSourceSpace source(kind == 1 ? -2 : -1, m_intent, *this);
    return draw(source, image, painter, mapping, pageFrame, record, flags);
}

// Takes the same kinds as `DrawWithSourceKind` but only hands out the transform, for callers that
// paint by themselves. The kind is checked first, so a bad one gives E_INVALIDARG even when the
// device was not accepted or colour management is off.
HRESULT IcmBase_Tolvi::PrepareSourceKind(int kind, std::shared_ptr<const vekImage::IColourTransform>& out)
{
    out.reset();
    if (kind < 0 || kind > 2)
        return E_INVALIDARG;
    if (!m_deviceAccepted)
        return E_FAIL;
    if (!m_enabled)
        return S_OK;
    IcmSpace space;
    const HRESULT hr = kind == 0 ? IcmCache::instance().GetSRGBColorSpace(m_intent, space)
                                 : documentSpace(kind == 1 ? -2 : -1, m_intent, *this, space);
    if (FAILED(hr))
        return hr;
    return PrepareFrom(std::move(space), out);
}

HRESULT IcmBase_Tolvi::DrawSRGB(vekImage::IImage& image, QPainter& painter, const vekImage::TVekMapping& mapping,
                                const vekImage::TVekFrame& pageFrame, const vekImage::TVekRenderRecord& record, std::uint32_t flags)
{
    SRgbSourceSpace source(m_intent);
    return draw(source, image, painter, mapping, pageFrame, record, flags);
}

// --- The three kinds ---

IcmDisplay::IcmDisplay(const QPaintDevice* device)
    : IcmBase_Tolvi(isDisplayDevice(device), GetColorManagementSettings().softProofing)
{
}

HRESULT IcmDisplay::GetDeviceProfile(IcmSpace& out) { return IcmCache::instance().GetDisplayProfile(out); }

// Soft proofing on a display imitates the current print target, so the proof profile is the
// target's own.
HRESULT IcmDisplay::GetProofProfile(IcmSpace& out)
{
    IcmPrinter printer;
    return IcmCache::instance().GetPrinterProfile(printer, out);
}

// An image whose source has no profile is taken to be in the print target's colours already, and
// is shown on the display accordingly.
HRESULT IcmDisplay::GetDefaultSourceSpace(IcmSpace& out)
{
    IcmPrinter printer;
    return IcmCache::instance().GetPrinterColorSpace(printer, m_intent, out);
}

// Accepts any device that is not null and never soft-proofs. The matches are worked out here once,
// so a job or target profile changed later needs a new object.
IcmPrint::IcmPrint(const QPaintDevice* device) : IcmBase_Tolvi(device != nullptr, false) { computeProfileMatches(); }

HRESULT IcmPrint::GetDeviceProfile(IcmSpace& out)
{
    IcmPrinter printer;
    return IcmCache::instance().GetPrinterProfile(printer, out);
}

HRESULT IcmPrint::GetProofProfile(IcmSpace& out) { return GetDeviceProfile(out); }

HRESULT IcmPrint::GetDefaultSourceSpace(IcmSpace& out)
{
    IcmPrinter printer;
    return IcmCache::instance().GetPrinterColorSpace(printer, m_intent, out);
}

IcmsRGB::IcmsRGB(const QPaintDevice* device) : IcmBase_Tolvi(isDisplayDevice(device), false) {}

// Uses intent 0 whatever the user's setting, as sRGB is the destination here; the chosen intent
// still goes into the transform itself.
HRESULT IcmsRGB::GetDeviceProfile(IcmSpace& out) { return IcmCache::instance().GetSRGBColorSpace(0, out); }

// Soft proofing is off for this kind, so `PrepareFrom` does not ask for a proof profile.
HRESULT IcmsRGB::GetProofProfile(IcmSpace& out)
{
    out.reset();
    return E_NOTIMPL;
}

HRESULT IcmsRGB::GetDefaultSourceSpace(IcmSpace& out)
{
    out.reset();
    return E_NOTIMPL;
}

} // namespace colour
