/*
 * Opens ICC profiles with Little CMS, finds or builds the profiles that drawing needs, and keeps
 * them and the transforms between them under one mutex. A caller first gets a source and a
 * destination profile, then asks for their transform, whose key holds the profiles' addresses, so
 * each space must be handed out as one shared object. Invalidation requests collect in a set of
 * flags and two queues, and are carried out in one pass once the user count is zero. Profile bytes
 * are read and display candidates tested with the mutex released, because those steps can enter
 * the cache again.
 */
#include "colour/IcmCache.h"

#include "colour/IccUtilities.h"
#include "colour/LcmsTransform.h"
#include "platform/settings/Settings.h"
#include "platform/storage/RegularFile.h"

#include <lcms2.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace colour {

namespace {

// Kept per thread, so a failure elsewhere cannot replace the text before the caller reads it.
// Success does not clear it: it means something only straight after a failing call.
thread_local QString t_lastError;

// Walks the whole profile with our reader first: Little CMS is lenient with damaged data.
int checkWithReader(const QByteArray& bytes)
{
    // The visitor collects nothing. Only the reader's return code counts, and OpenProfile takes a
    // negative one as a refusal.
    struct AllTags : vek::iccReader::Visitor {
        int header(vek::IccHeader&) override { return 0; }
        int tag(std::uint32_t, const std::uint8_t*, std::uint32_t) override { return vek::iccReader::SkipTag; }
    } visitor;
    vek::IccMemorySource source(bytes);
    return vek::iccReader::ReadHeader(source, 0, visitor);
}

} // namespace

std::uint32_t lcmsIntent(int intent)
{
    switch (intent) {
    case 1:
        return INTENT_RELATIVE_COLORIMETRIC;
    case 2:
        return INTENT_SATURATION;
    case 3:
        return INTENT_ABSOLUTE_COLORIMETRIC;
    default:
        return INTENT_PERCEPTUAL;
    }
}

// --- IcmProfile ---

IcmProfile::IcmProfile(void* handle, QString name, QByteArray id, int workingSpace)
    : m_handle(handle), m_name(std::move(name)), m_id(std::move(id)), m_workingSpace(workingSpace)
{
}

// The profile owns the handle given to its constructor. It is closed when the last shared pointer
// goes, which may be well after the cache has let go of the profile.
IcmProfile::~IcmProfile()
{
    if (m_handle)
        cmsCloseProfile(m_handle);
}

std::uint32_t IcmProfile::colourSpace() const
{
    // Zero matches no colour space signature, so a profile without a handle fails the RGB checks.
    return m_handle ? std::uint32_t(cmsGetColorSpace(m_handle)) : 0;
}

// --- IcmCache ---

IcmCache::IcmCache() = default;

IcmCache::~IcmCache()
{
    // Whatever transforms still hold keeps itself alive; the rest goes with the maps.
    const std::lock_guard lock(m_mutex);
    m_transforms.clear();
}

IcmCache& IcmCache::instance()
{
    static IcmCache cache;
    return cache;
}

QString IcmCache::lastError() { return t_lastError; }

HRESULT IcmCache::fail(HRESULT hr, const QString& text)
{
    t_lastError = text;
    return hr;
}

// The reason goes into `error` and not into lastError(), so a caller that answers through
// lastError() passes it on with fail(). Nothing is stored here, and `out` stays null on failure.
HRESULT IcmCache::OpenProfile(const QByteArray& bytes, const QString& name, IcmSpace& out, QString& error)
{
    out.reset();
    const int rc = checkWithReader(bytes);
    if (rc < 0) {
        error = QStringLiteral("The colour profile \"%1\" is not a valid ICC profile").arg(name);
        return ICM_E_BADPROFILE;
    }
    cmsHPROFILE handle;
    {
        const std::lock_guard creation(lcmsCreationMutex());
        // Little CMS copies the block when it opens a profile for reading, so the caller's bytes
        // need not outlive this call.
        handle = cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size()));
    }
    if (!handle) {
        error = QStringLiteral("Little CMS cannot use the colour profile \"%1\"").arg(name);
        return ICM_E_BADPROFILE;
    }
    // Working space 0 marks a profile that came from bytes. applyPendingLocked relies on it to
    // tell a job's own profile from a shared working space.
    out = std::make_shared<IcmProfile>(handle, name, profileIdOf(bytes), 0);
    return S_OK;
}

IcmSpace IcmCache::MakeWorkingSpace(int index)
{
    if (index < 1 || index > kWorkingSpaceCount)
        return nullptr;
    // Held until the function returns. The getters call this with m_mutex already locked, so the
    // order is m_mutex first, then the creation mutex; taking them the other way round could
    // deadlock.
    const std::lock_guard creation(lcmsCreationMutex());
    cmsHPROFILE handle = nullptr;
    const WorkingSpace& space = workingSpace(index);
    if (index == 1) {
        handle = cmsCreate_sRGBProfile();
    } else {
        // The table gives only the x and y of each point, so Y is set to 1.0 for the white point
        // and the primaries alike.
        const cmsCIExyY white = {space.white[0], space.white[1], 1.0};
        const cmsCIExyYTRIPLE primaries = {{space.red[0], space.red[1], 1.0},
                                           {space.green[0], space.green[1], 1.0},
                                           {space.blue[0], space.blue[1], 1.0}};
        cmsToneCurve* curve = cmsBuildGamma(nullptr, space.gamma);
        // One gamma curve serves red, green and blue. The profile gets its own copy, so the curve
        // is freed once and not three times.
        cmsToneCurve* curves[3] = {curve, curve, curve};
        handle = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(curve);
        // Gives the profile the table's name as its description, which is what a reader of the
        // profile's description gets to see.
        if (handle) {
            cmsMLU* description = cmsMLUalloc(nullptr, 1);
            cmsMLUsetASCII(description, "en", "US", space.name);
            cmsWriteTag(handle, cmsSigProfileDescriptionTag, description);
            cmsMLUfree(description);
        }
    }
    if (!handle)
        return nullptr;
    // The ID of a built profile: of its saved bytes, so that a job carrying the same profile matches.
    QByteArray id;
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only asks for the size; the second fills the array. If
    // either fails the ID stays empty and the profile is still returned.
    if (cmsSaveProfileToMem(handle, nullptr, &size) && size) {
        QByteArray bytes(qsizetype(size), '\0');
        if (cmsSaveProfileToMem(handle, bytes.data(), &size))
            id = profileIdOf(bytes);
    }
    return std::make_shared<IcmProfile>(handle, QString::fromLatin1(space.name), id, index);
}

// Each call needs a matching ReleaseUser. While the count is above zero, invalidations are only
// noted, so what the cache holds does not change under a drawing in progress.
void IcmCache::AddUser()
{
    const std::lock_guard lock(m_mutex);
    ++m_users;
}

void IcmCache::ReleaseUser()
{
    const std::lock_guard lock(m_mutex);
    // A release without a matching AddUser leaves the count at zero instead of making it negative.
    // Going from 2 to 1 applies nothing; going from 1 to 0 carries out all that was put off.
    if (m_users > 0)
        --m_users;
    if (m_users == 0)
        applyPendingLocked();
}

// The intent is only checked for range: all four intents share the same profile, and the intent
// matters first in GetTransform. A failed build leaves m_sRGB null, so the next call tries again.
HRESULT IcmCache::GetSRGBColorSpace(int intent, IcmSpace& out)
{
    out.reset();
    if (intent < 0 || intent >= 4)
        return fail(E_INVALIDARG, QStringLiteral("Invalid rendering intent %1").arg(intent));
    const std::lock_guard lock(m_mutex);
    if (!m_sRGB)
        m_sRGB = MakeWorkingSpace(1);
    out = m_sRGB;
    return out ? S_OK : fail(E_FAIL, QStringLiteral("Little CMS cannot make the sRGB profile"));
}

HRESULT IcmCache::GetWorkingColorSpace(int index, int intent, IcmSpace& out)
{
    out.reset();
    if (intent < 0 || intent >= 4)
        return fail(E_INVALIDARG, QStringLiteral("Invalid rendering intent %1").arg(intent));
    // Handed on before the lock is taken, because GetSRGBColorSpace locks the same non-recursive
    // mutex. It also keeps sRGB in m_sRGB alone, so slot 1 of m_workingSpaces stays empty.
    if (index == 1)
        return GetSRGBColorSpace(intent, out);
    // The index goes straight into m_workingSpaces, which has ten slots, so the table must not
    // grow past index 9 without a larger array.
    if (index < 1 || index > kWorkingSpaceCount)
        return fail(ICM_E_INVALIDCOLORSPACE, QStringLiteral("Unknown colour space %1").arg(index));
    const std::lock_guard lock(m_mutex);
    IcmSpace& slot = m_workingSpaces[index];
    if (!slot)
        slot = MakeWorkingSpace(index);
    out = slot;
    return out ? S_OK : fail(E_FAIL, QStringLiteral("Little CMS cannot make the colour space \"%1\"").arg(workingSpace(index).name));
}

namespace {

// A profile's description as Little CMS reads it, else the given name.
QString describeProfile(const IcmSpace& space, const QString& otherwise)
{
    wchar_t text[256] = {};
    if (space && cmsGetProfileInfo(space->handle(), cmsInfoDescription, "en", "US", text, sizeof text / sizeof text[0]) > 1)
        return QString::fromWCharArray(text).trimmed();
    return otherwise;
}

} // namespace

// Locks m_mutex through GetSRGBColorSpace, so it must not be called with the lock held.
QString IcmCache::DisplayTransformFault(const IcmSpace& display)
{
    // Little CMS reads a profile's tags only when a transform needs them, so a cut or damaged
    // profile opens fine and fails only when the preview draws: make the transforms now.
    IcmSpace sRGB;
    if (FAILED(GetSRGBColorSpace(0, sRGB)))
        return lastError();
    for (int intent = 0; intent < 4; ++intent) {
        QString error;
        // Made directly and dropped at once, not through GetTransform, so a candidate that is then
        // refused leaves no entry in m_transforms. The first intent that fails gives the reason.
        if (!LcmsTransform::create(sRGB, display, nullptr, intent, 0, error))
            return error;
    }
    return {};
}

namespace {

// What a copy or a write broken off leaves: fewer bytes than the header gives. Empty when the
// profile is whole as far as its size goes.
QString cutShortReason(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return QStringLiteral("is empty");
    if (bytes.size() < 4)
        return QStringLiteral("is cut short: the file holds %1 bytes").arg(bytes.size());
    // An ICC header begins with the profile's size as a big-endian 32-bit number. With 3144
    // declared, a file of 3000 bytes is reported as cut short, while one of 3144 or 3200 bytes
    // passes.
    const quint32 declared = qFromBigEndian<quint32>(bytes.constData());
    if (declared <= quint32(bytes.size()))
        return {};
    return QStringLiteral("is cut short: the file holds %1 of the %2 bytes its header gives").arg(bytes.size()).arg(declared);
}

} // namespace

HRESULT IcmCache::ReadDisplayProfile(const QString& name, IcmSpace& out, QString& error, QString* pathOut)
{
    out.reset();
    const QString path = resolveProfilePath(name);
    // Set before the checks, so that a caller knows which file to watch even when the profile is
    // refused.
    if (pathOut)
        *pathOut = path;
    if (path.isEmpty()) {
        error = QStringLiteral("The display colour profile \"%1\" names no file").arg(name);
        return ICM_E_PROFILENOTFOUND;
    }
    const QString shown = QDir::toNativeSeparators(path);
    if (!QFileInfo::exists(path)) {
        error = QStringLiteral("The display colour profile \"%1\" is missing (deleted or moved since it was chosen)").arg(shown);
        return ICM_E_PROFILENOTFOUND;
    }
    QFile file;
    QString why;
    if (!storage::openRegularFile(file, path, &why)) {
        error = QStringLiteral("The display colour profile \"%1\" cannot be opened: %2").arg(shown, why);
        return E_ACCESSDENIED;
    }
    // Checked before readAll, so that an oversized file is not loaded into memory first.
    if (file.size() > kMaxProfileSize) {
        error = QStringLiteral("The display colour profile \"%1\" is too large").arg(shown);
        return ICM_E_BADPROFILE;
    }
    const QByteArray bytes = file.readAll();
    // readAll has no way to report a failure and may return only part of the data, so the file's
    // error state is asked as well.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("The display colour profile \"%1\" cannot be read: %2").arg(shown, file.errorString());
        return E_FAIL;
    }
    // A damaged profile is named for its damage where it shows: a profile cut short mostly opens,
    // and fails only in the transforms, with Little CMS's words for a tag it could not read.
    const QString cut = cutShortReason(bytes);
    // Every refusal after reading goes through here: the size fault, when there is one, takes the
    // place of the reason the failing step gives.
    const auto refuse = [&](const QString& why) {
        error = QStringLiteral("The display colour profile \"%1\" %2").arg(shown, cut.isEmpty() ? why : cut);
        return ICM_E_BADPROFILE;
    };
    IcmSpace space;
    QString openError;
    if (FAILED(OpenProfile(bytes, name, space, openError)))
        return refuse(QStringLiteral("is not a valid ICC profile"));
    if (space->colourSpace() != cmsSigRgbData)
        return refuse(QStringLiteral("does not describe RGB data"));
    // This function is static, so the test borrows the sRGB profile of the process-wide cache.
    // That takes its mutex, so no caller may hold it.
    if (const QString fault = instance().DisplayTransformFault(space); !fault.isEmpty())
        return refuse(QStringLiteral("cannot be used: %1").arg(fault));
    out = std::move(space);
    return S_OK;
}

void IcmCache::SetDisplayFallbackNotice(std::function<void(const QString&)> notice)
{
    const std::lock_guard lock(m_mutex);
    m_fallbackNotice = std::move(notice);
}

// A file that cannot be examined gives the default stamp. Two such stamps are equal, so a file
// that stays missing causes no new read, and its return flips `exists` and does.
IcmCache::FileStamp IcmCache::stampOf(const QString& path)
{
    FileStamp stamp;
    struct stat status {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = qint64(status.st_size);
    // Whole nanoseconds in one number: 2 s and 5 ns become 2000000005. The change time and inode
    // also catch a file replaced by one of the same size and modification time.
    stamp.modified = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.changed = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    stamp.device = quint64(status.st_dev);
    stamp.inode = quint64(status.st_ino);
    return stamp;
}

// Works in three steps: answer from m_display under the lock, else read and test a candidate with
// the lock released, then lock again to store it. Several threads may do the middle step at once;
// the first to store wins and the others return its profile.
HRESULT IcmCache::GetDisplayProfile(IcmSpace& out)
{
    out.reset();
    std::shared_ptr<ADesktopProfile> desktop;
    {
        const std::lock_guard lock(m_mutex);
        if (m_display) {
            // sRGB standing in for the set profile lasts until its file changes: a profile put
            // back (a recalibration done, a folder mounted again) is read at the next call.
            if (!m_watchSetting || stampOf(m_settingPath) == m_settingStamp) {
                out = m_display;
                return S_OK;
            }
            // With no users this clears m_display at once, and the code below reads the file
            // again. With users the request stays pending and m_display is still set.
            requestLocked(RefreshPending | ForgetDisplay);
            if (m_display) {
                // Transforms still draw with it: the next call after them reads the file.
                out = m_display;
                return S_OK;
            }
        }
        desktop = m_desktop;
    }
    const QString name = settings::getProfileString(QStringLiteral("Color Management"), QStringLiteral("DisplayProfile"));
    IcmSpace space;
    DisplayProfileInUse info;
    bool watch = false;
    QString settingPath;
    FileStamp settingStamp;
    if (!name.isEmpty()) {
        // The user's choice stands over the desktop's. One that cannot be used (its file gone or
        // damaged since it was chosen) leaves the display sRGB, as the desktop's would, and the
        // reason is told; the setting stays for the file's return.
        QString error;
        // Taken before the file is read: if the file changes during the read, the stored stamp no
        // longer matches and the next call looks again.
        settingStamp = stampOf(resolveProfilePath(name));
        if (SUCCEEDED(ReadDisplayProfile(name, space, error, &settingPath))) {
            info = {DisplayProfileInUse::Setting, describeProfile(space, name), settingPath, {}};
        } else {
            info.note = error + QStringLiteral(". The display is taken to be sRGB until the file can be used again.");
            watch = !settingPath.isEmpty();
        }
    } else {
        QByteArray bytes;
        QString from;
        if (desktop && desktop->ReadDesktopProfile(bytes, from)) {
            // A desktop that hands over something unusable leaves the display sRGB: the user
            // did not choose it and cannot mend it here, but the dialog says why.
            QString error;
            IcmSpace candidate;
            if (bytes.size() > kMaxProfileSize)
                info.note = QStringLiteral("The desktop's display profile (%1) is too large").arg(from);
            else if (FAILED(OpenProfile(bytes, from, candidate, error)))
                info.note = error;
            else if (candidate->colourSpace() != cmsSigRgbData)
                info.note = QStringLiteral("The desktop's display profile (%1) does not describe RGB data").arg(from);
            else if (const QString fault = DisplayTransformFault(candidate); !fault.isEmpty())
                info.note = QStringLiteral("The desktop's display profile (%1) cannot be used: %2").arg(from, fault);
            else {
                space = candidate;
                info.origin = DisplayProfileInUse::Desktop;
                info.name = describeProfile(space, from);
                info.from = from;
            }
        }
    }
    // Reached with no profile set, with an unusable one, or with nothing usable from the desktop.
    // The note filled in above is kept, so the reason goes along with the sRGB answer.
    if (!space) {
        const HRESULT hr = GetSRGBColorSpace(0, space);
        if (FAILED(hr))
            return hr;
        info.origin = DisplayProfileInUse::SRGB;
        info.name = describeProfile(space, QStringLiteral("sRGB"));
    }
    std::function<void(const QString&)> notice;
    {
        const std::lock_guard lock(m_mutex);
        // The profile, its description and its stamp are stored together, so they describe the
        // same read. Only the thread that stores them picks up the notice, so one fallback is told
        // once.
        if (!m_display) {
            m_display = space;
            m_displayInfo = info;
            m_watchSetting = watch;
            m_settingPath = settingPath;
            m_settingStamp = settingStamp;
            if (!name.isEmpty() && info.origin == DisplayProfileInUse::SRGB)
                notice = m_fallbackNotice;
        }
        out = m_display;
    }
    // Called after the lock is released, so the callback may itself use the cache.
    if (notice)
        notice(info.note);
    return S_OK;
}

DisplayProfileInUse IcmCache::DisplayProfileInfo()
{
    IcmSpace space;
    const HRESULT hr = GetDisplayProfile(space);
    // GetDisplayProfile fails only when sRGB cannot be made, and that path has set lastError() on
    // this thread.
    if (FAILED(hr)) {
        DisplayProfileInUse failed;
        failed.origin = DisplayProfileInUse::Setting;
        failed.note = lastError();
        return failed;
    }
    const std::lock_guard lock(m_mutex);
    return m_displayInfo;
}

// The new source is in place at once, but a display profile already in use stays until the last
// user is gone.
void IcmCache::SetDesktopProfile(std::shared_ptr<ADesktopProfile> source)
{
    const std::lock_guard lock(m_mutex);
    m_desktop = std::move(source);
    requestLocked(RefreshPending | ForgetDisplay);
}

HRESULT IcmCache::GetPrinterProfile(APrinterProfile& printer, IcmSpace& out)
{
    out.reset();
    const quintptr key = printer.PrinterIdentity();
    {
        const std::lock_guard lock(m_mutex);
        auto it = m_printers.find(key);
        if (it != m_printers.end()) {
            out = it->second;
            return S_OK;
        }
    }
    QByteArray bytes;
    QString error;
    HRESULT hr = printer.ReadProfile(bytes, error);
    if (FAILED(hr))
        return fail(hr, error);
    // A success code other than S_OK means the target has no profile. Failures are not stored, so
    // the next request asks the printer again.
    if (hr != S_OK)
        return fail(ICM_E_NOPROFILE, error.isEmpty() ? QStringLiteral("The print target has no colour profile") : error);
    IcmSpace space;
    // After S_OK `error` holds the profile's name, not a reason: ReadProfile uses the one text for
    // both.
    hr = OpenProfile(bytes, error.isEmpty() ? QStringLiteral("printer profile") : error, space, error);
    if (FAILED(hr))
        return fail(hr, error);
    const std::lock_guard lock(m_mutex);
    // If another thread stored this printer meanwhile, emplace keeps that entry and this copy is
    // dropped. All callers then share one address, as the transform keys need.
    auto [it, inserted] = m_printers.emplace(key, space);
    out = it->second;
    return S_OK;
}

HRESULT IcmCache::GetPrinterColorSpace(APrinterProfile& printer, int intent, IcmSpace& out)
{
    out.reset();
    if (intent < 0 || intent >= 4)
        return fail(E_INVALIDARG, QStringLiteral("Invalid rendering intent %1").arg(intent));
    return GetPrinterProfile(printer, out);
}

HRESULT IcmCache::GetDocumentColorSpace(ADocumentSpace& document, int intent, IcmSpace& out)
{
    out.reset();
    if (intent < 0 || intent >= 4)
        return fail(E_INVALIDARG, QStringLiteral("Invalid rendering intent %1").arg(intent));
    const std::pair<quintptr, int> key(document.DocumentIdentity(), document.ImagesListKind());
    {
        const std::lock_guard lock(m_mutex);
        auto it = m_documents.find(key);
        if (it != m_documents.end()) {
            out = it->second.space;
            // A stored null space is a real answer, "no colour space", and spares asking the job
            // again.
            return out ? S_OK : S_FALSE;
        }
    }
    const int code = document.ColorSpaceCode();
    IcmSpace space;
    if (code >= 1 && code <= kWorkingSpaceCount) {
        const HRESULT hr = GetWorkingColorSpace(code, intent, space);
        if (FAILED(hr))
            return hr;
    } else if (code == -2) {
        QByteArray bytes;
        QString name;
        HRESULT hr = document.ReadProfile(bytes, name);
        // A success code other than S_OK becomes E_FAIL, so the caller does not take a null space
        // for a good result.
        if (hr != S_OK)
            return fail(FAILED(hr) ? hr : E_FAIL, name.isEmpty() ? QStringLiteral("The job's colour profile cannot be read") : name);
        QString error;
        hr = OpenProfile(bytes, name.isEmpty() ? QStringLiteral("job profile") : name, space, error);
        if (FAILED(hr))
            return fail(hr, error);
        if (space->colourSpace() != cmsSigRgbData)
            return fail(ICM_E_BADPROFILE, QStringLiteral("The job's colour profile \"%1\" does not describe RGB data").arg(space->name()));
    } else if (code != -1 && code != 0) {
        // 0 is what a job without colour data answers: no colour space, like -1.
        return fail(ICM_E_INVALIDCOLORSPACE, QStringLiteral("The job's images list has the unknown colour space %1").arg(code));
    }
    const std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_documents.emplace(key, DocumentEntry{space});
    out = it->second.space;
    return out ? S_OK : S_FALSE;
}

HRESULT IcmCache::GetTransform(const IcmSpace& source, const IcmSpace& destination, const IcmSpace& proof, int intent,
                               std::uint32_t flags, std::shared_ptr<const vekImage::IColourTransform>& out)
{
    out.reset();
    if (intent < 0 || intent >= 4)
        return fail(E_INVALIDARG, QStringLiteral("Invalid rendering intent %1").arg(intent));
    // S_OK with a null transform means the colours need no conversion. Two null spaces also end
    // here.
    if (!(flags & IcmSoftProof) && source == destination)
        return S_OK;
    // Two separately built sRGB profiles have different addresses but the same colours, for
    // example one from before a ReleaseAll and one from after it.
    if (source && destination && !(flags & IcmSoftProof) && source->workingSpace() == 1 && destination->workingSpace() == 1)
        return S_OK;
    // Without IcmSoftProof the proof profile is left out of the key, so a proof passed along
    // needlessly does not add a second entry.
    const TransformKey key{source.get(), destination.get(), (flags & IcmSoftProof) ? proof.get() : nullptr, intent, flags};
    const std::lock_guard lock(m_mutex);
    auto it = m_transforms.find(key);
    if (it != m_transforms.end()) {
        out = it->second;
        return S_OK;
    }
    QString error;
    // Made under the lock, so two threads asking for the same key do not both make it. A failure
    // is not stored.
    auto transform = LcmsTransform::create(source, destination, proof, intent, flags, error);
    if (!transform)
        return fail(ICM_E_BADPROFILE, error);
    m_transforms.emplace(key, transform);
    out = std::move(transform);
    return S_OK;
}

// The caller must hold m_mutex. Flags add up while users remain: RebuildColorSpaces (33) followed
// by ForgetDisplayProfile (5) leaves 37, and one pass later handles both.
void IcmCache::requestLocked(std::uint8_t flags)
{
    m_pending |= flags;
    applyPendingLocked();
}

void IcmCache::QueuePrinter(quintptr key)
{
    const std::lock_guard lock(m_mutex);
    // Queued before the request, because requestLocked may empty the queue at once when there are
    // no users.
    m_printerQueue.push_back(key);
    requestLocked(RefreshPending);
}

void IcmCache::QueueDocument(quintptr identity)
{
    const std::lock_guard lock(m_mutex);
    m_documentQueue.push_back(identity);
    requestLocked(RefreshPending);
}

// Drops the transforms only; the profiles stay and serve the next requests.
void IcmCache::RebuildColorSpaces()
{
    const std::lock_guard lock(m_mutex);
    requestLocked(RefreshPending | DeleteTransforms);
}

void IcmCache::ReleaseAll()
{
    const std::lock_guard lock(m_mutex);
    requestLocked(RefreshPending | ReleaseEverything);
}

void IcmCache::ForgetDisplayProfile()
{
    const std::lock_guard lock(m_mutex);
    requestLocked(RefreshPending | ForgetDisplay);
}

void IcmCache::applyPendingLocked()
{
    if (m_users > 0 || !(m_pending & RefreshPending))
        return;
    // Spells the combined flag out into single steps: ReleaseAll's 3 becomes 1 + 4 + 8 + 64 = 77.
    if (m_pending & ReleaseEverything)
        m_pending = std::uint8_t((m_pending & ~ReleaseEverything) | ForgetDisplay | CloseFallback | ReleaseEntries);
    // Holds the old display profile until the end of the pass, so its address cannot be reused
    // before its transforms are dropped.
    IcmSpace forgottenDisplay;
    if (m_pending & ForgetDisplay) {
        forgottenDisplay = std::exchange(m_display, nullptr);
        m_watchSetting = false;
    }
    if (m_pending & ReleaseEntries) {
        m_transforms.clear();
        m_printers.clear();
        m_documents.clear();
        for (IcmSpace& space : m_workingSpaces)
            space.reset();
        m_printerQueue.clear();
        m_documentQueue.clear();
        // The transforms are already gone and sRGB goes on the next line, so the separate steps
        // for them are not needed.
        m_pending = std::uint8_t(m_pending & ~(ReleaseSRGB | DeleteTransforms));
        m_sRGB.reset();
    }
    if (m_pending & ReleaseSRGB)
        m_sRGB.reset();
    if (m_pending & DeleteTransforms)
        m_transforms.clear();

    // A transform made from a released profile must go with it, or the next request for the
    // new profile could meet a stale key at a reused address.
    auto dropTransformsOf = [this](const IcmProfile* profile) {
        for (auto it = m_transforms.begin(); it != m_transforms.end();) {
            const TransformKey& k = it->first;
            if (k.source == profile || k.destination == profile || k.proof == profile)
                it = m_transforms.erase(it);
            else
                ++it;
        }
    };
    for (quintptr key : m_printerQueue) {
        auto it = m_printers.find(key);
        if (it == m_printers.end())
            continue;
        // Must come before the erase, which may free the profile whose address is being compared.
        // A key queued twice is not found the second time and is skipped.
        dropTransformsOf(it->second.get());
        m_printers.erase(it);
    }
    for (quintptr identity : m_documentQueue) {
        for (auto it = m_documents.begin(); it != m_documents.end();) {
            // The map key is identity and list kind, so this removes every list of the job,
            // whichever kind it is.
            if (it->first.first != identity) {
                ++it;
                continue;
            }
            // Only a job's own profile takes its transforms with it. A working space is shared
            // through the cache's slots and stays valid for other jobs.
            if (it->second.space && it->second.space->workingSpace() == 0)
                dropTransformsOf(it->second.space.get());
            it = m_documents.erase(it);
        }
    }
    // When the display stood in sRGB, this is the shared sRGB profile, so every transform to or
    // from it goes too and is made again on request.
    if (forgottenDisplay)
        dropTransformsOf(forgottenDisplay.get());
    m_printerQueue.clear();
    m_documentQueue.clear();
    m_pending = 0;
}

int IcmCache::userCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_users;
}

// Not zero only while users hold back a request, since a pass clears all flags at its end.
std::uint8_t IcmCache::pendingFlags() const
{
    const std::lock_guard lock(m_mutex);
    return m_pending;
}

std::size_t IcmCache::transformCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_transforms.size();
}

std::size_t IcmCache::printerCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_printers.size();
}

// Counts images lists, not jobs, including those stored as having no colour space: a job asked
// about both its kinds counts as 2.
std::size_t IcmCache::documentCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_documents.size();
}

} // namespace colour
