/*
 * Keeps the process-wide colour settings, the registered job and print target, and the code that
 * fetches profile bytes. Settings pass between the stored section and one shared record, and both
 * a load and an apply raise the revision counter. For profiles, `IcmPrinter` asks the current
 * target for a name and reads that file, while `IcmDocument` asks the job and collects the bytes
 * through `iccDocReader`. `IcmManager` hears the job close and queues the job's cache entries. An
 * `IcmDocument` built before a job is registered subscribes to nothing; the next one built tries
 * again.
 */
#include "colour/IcmSettings.h"

#include "colour/IccUtilities.h"
#include "platform/settings/Settings.h"
#include "platform/storage/RegularFile.h"

#include <lcms2.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace colour {

namespace {
// Starts at 1, so 0 is free to mean that nothing has been drawn under any revision yet.
std::atomic<std::uint64_t> g_colourRevision{1};
} // namespace

std::uint64_t ColorManagementRevision() { return g_colourRevision.load(); }


namespace {

const QString kSection = QStringLiteral("Color Management");

// Each stored "Intent" and the rendering intent it means: saturation and relative colorimetric
// stand in each other's place. Reading and writing share the one table.
constexpr std::pair<int, int> kStoredIntents[] = {{0, 0}, {1, 2}, {2, 1}, {3, 3}};

// Both pointers are borrowed: nothing here deletes them, so whoever registers an object must keep
// it alive until it is replaced or set back to null.
IcmJobProfiles* g_job = nullptr;
IcmPrintTarget* g_target = nullptr;

RegistryPrintTarget& standIn()
{
    static RegistryPrintTarget target;
    return target;
}

} // namespace

ColorManagementSettings& GetColorManagementSettings()
{
    static ColorManagementSettings settings;
    return settings;
}

// Stored 1 gives intent 2 (saturation) and stored 2 gives intent 1. A value outside the table,
// such as 7, falls back to 0, perceptual.
int intentFromStored(int stored)
{
    for (const auto& [storedValue, intent] : kStoredIntents)
        if (storedValue == stored)
            return intent;
    return 0;
}

// An intent outside the table gives -1, which matches no row when it is read back, so the next
// load turns it into 0.
int intentToStored(int intent)
{
    for (const auto& [stored, intentValue] : kStoredIntents)
        if (intentValue == intent)
            return stored;
    return -1;
}

void LoadColorManagementSettings()
{
    // Raised before the support check, so the revision grows even where the system has no ICM and
    // the record keeps its values.
    ++g_colourRevision;
    if (!OsSupportsIcm())
        return;
    ColorManagementSettings& s = GetColorManagementSettings();
    s.enabled = settings::getProfileInt(kSection, QStringLiteral("Enabled"), 0) != 0;
    s.softProofing = settings::getProfileInt(kSection, QStringLiteral("SoftProofing"), 0) != 0;
    s.intent = intentFromStored(settings::getProfileInt(kSection, QStringLiteral("Intent"), 0));
}

void SaveColorManagementSettings()
{
    if (!OsSupportsIcm())
        return;
    const ColorManagementSettings& s = GetColorManagementSettings();
    settings::writeProfileInt(kSection, QStringLiteral("Enabled"), s.enabled ? 1 : 0);
    settings::writeProfileInt(kSection, QStringLiteral("SoftProofing"), s.softProofing ? 1 : 0);
    settings::writeProfileInt(kSection, QStringLiteral("Intent"), intentToStored(s.intent));
}

// --- The print target ---

int RegistryPrintTarget::TargetKind() const
{
    // A stored number outside 0..4 counts as the printer: 7 or -1 both give 0.
    const int kind = settings::getProfileInt(QStringLiteral("Print"), QStringLiteral("ToScript"), 0);
    return kind < 0 || kind > 4 ? 0 : kind;
}

QString RegistryPrintTarget::TargetName() const
{
    return TargetKind() == TargetPrinter ? settings::getProfileString(QStringLiteral("Print\\Printer"), QStringLiteral("Name")) : QString();
}

QString RegistryPrintTarget::GetTargetIcmProfile() const
{
    const QString print = QStringLiteral("Print");
    // The legacy value serves only as the default for the two file targets; the printer and the
    // bitmap-dump server do not fall back to it.
    const QString legacy = settings::getProfileString(print, QStringLiteral("IcmProfile"));
    switch (TargetKind()) {
    case TargetPrinter:
        return settings::getProfileString(QStringLiteral("Print\\Printer"), QStringLiteral("ICMProfile"));
    case TargetPrintJobFile:
        return settings::getProfileString(print, QStringLiteral("IcmProfileKRW"), legacy);
    case TargetBitmapFiles:
        return settings::getProfileString(print, QStringLiteral("IcmProfileBitmap"), legacy);
    case TargetBmpDump:
        return m_serverProfile;
    default:
        return {};
    }
}

bool RegistryPrintTarget::SetTargetIcmProfile(const QString& profile, QString* error)
{
    // Stays true for the cases that write no key, so only a failed settings write is reported.
    // File targets write to their own key and leave the legacy one as it is.
    bool stored = true;
    switch (TargetKind()) {
    case TargetPrinter:
        stored = settings::writeProfileString(QStringLiteral("Print\\Printer"), QStringLiteral("ICMProfile"), profile);
        break;
    case TargetPrintJobFile:
        stored = settings::writeProfileString(QStringLiteral("Print"), QStringLiteral("IcmProfileKRW"), profile);
        break;
    case TargetBitmapFiles:
        stored = settings::writeProfileString(QStringLiteral("Print"), QStringLiteral("IcmProfileBitmap"), profile);
        break;
    case TargetBmpDump:
        m_serverProfile = profile;
        break;
    default:
        break;
    }
    if (!stored && error)
        *error = QStringLiteral("The colour profile of the print target could not be stored");
    return stored;
}

void SetJobProfiles(IcmJobProfiles* job) { g_job = job; }
IcmJobProfiles* JobProfiles() { return g_job; }
void SetPrintTarget(IcmPrintTarget* target) { g_target = target; }
// Looked up on each call, so a newly registered target takes effect at once and callers need no
// null check.
IcmPrintTarget& PrintTarget() { return g_target ? *g_target : standIn(); }

// Both tests must pass: the class must be one of the printer classes, and the data space must suit
// the target. A CMYK profile of such a class is accepted for kind 1 (print-job file) but refused
// for kind 0 (printer).
bool TargetAcceptsProfile(int targetKind, std::uint32_t profileClass, std::uint32_t colourSpace)
{
    const auto classes = printerProfileClasses();
    if (std::find(classes.begin(), classes.end(), profileClass) == classes.end())
        return false;
    if (colourSpace == cmsSigRgbData)
        return true;
    return targetKind == TargetPrintJobFile && colourSpace == cmsSigCmykData;
}

// On success `error` carries the resolved path rather than a message, so test the HRESULT and not
// whether the text is empty. On failure `bytes` is left empty.
HRESULT ReadProfileFile(const QString& name, QByteArray& bytes, QString& error)
{
    bytes.clear();
    if (name.isEmpty()) {
        error = QStringLiteral("No colour profile is chosen for the print target");
        return ICM_E_NOPROFILE;
    }
    const QString path = resolveProfilePath(name);
    if (path.isEmpty()) {
        error = QStringLiteral("\"%1\" is not a valid colour profile name").arg(name);
        return hresultFromWin32(ERROR_INVALID_NAME);
    }
    QFile file;
    QString why;
    if (!storage::openRegularFile(file, path, &why)) {
        error = QStringLiteral("The colour profile \"%1\" cannot be opened: %2").arg(path, why);
        // Tells a file that is there but cannot be opened from one that is missing, as the two
        // need different codes.
        return QFileInfo::exists(path) ? E_ACCESSDENIED : ICM_E_PROFILENOTFOUND;
    }
    if (file.size() > kMaxProfileSize) {
        error = QStringLiteral("The colour profile \"%1\" is larger than 4 MiB").arg(path);
        return ICM_E_NOPROFILE;
    }
    // Asks for one byte more than the limit: if the file grew after the size check, the extra byte
    // shows it, and the data is refused instead of being cut short.
    bytes = file.read(kMaxProfileSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxProfileSize) {
        error = QStringLiteral("The colour profile \"%1\" cannot be read: %2").arg(path, file.errorString());
        bytes.clear();
        return E_FAIL;
    }
    error = path;
    return S_OK;
}

// --- IcmManager ---

IcmManager& IcmManager::Instance()
{
    static IcmManager manager;
    return manager;
}

void IcmManager::ApplySettings()
{
    // Raised on both paths, because switching colour management off changes how images look just
    // as switching it on does.
    ++g_colourRevision;
    IcmCache& cache = IcmCache::instance();
    if (GetColorManagementSettings().enabled) {
        cache.QueuePrinter(0);
        cache.RebuildColorSpaces();
        cache.ForgetDisplayProfile();
        cache.QueueDocument(0);
    } else {
        cache.ReleaseAll();
    }
}

void IcmManager::InvalidatePrinterProfiles() { IcmCache::instance().QueuePrinter(0); }

// Runs from every `IcmDocument` constructor, so it must be cheap to repeat. The flag is set only
// after a real subscription; without a job or an event source the next call tries again.
void IcmManager::Attach()
{
    if (m_attached)
        return;
    IcmJobProfiles* job = JobProfiles();
    EventSource* events = job ? job->JobEvents() : nullptr;
    if (!events)
        return;
    events->Subscribe(this);
    m_attached = true;
}

int IcmManager::OnEvent(EventSource* source, Event* event)
{
    (void)source;
    IcmJobProfiles* job = JobProfiles();
    // Identity 0 is the one `IcmDocument` reports, so this reaches the entries of the closing job.
    if (m_attached && event && job && job->IsJobClosingEvent(*event))
        IcmCache::instance().QueueDocument(0);
    return 0;
}

void IcmManager::OnUnsubscribe(EventSource* source)
{
    (void)source;
    if (!m_attached)
        return;
    // Clearing the flag lets a later `Attach` subscribe to the next job's events.
    m_attached = false;
    IcmCache::instance().QueueDocument(0);
}

// --- Job profiles ---

bool iccDocReader::load()
{
    if (m_state != 0)
        return m_state > 0;
    // Marked as failed before the work starts, so every early return below leaves a lasting
    // failure and the job is not asked a second time.
    m_state = -1;
    if (!m_job)
        return false;
    QByteArray bytes;
    bool tooLarge = false;
    const bool delivered = m_job->ReadColorProfile(m_list, [&](const char* data, std::size_t count) {
        // `bytes` never exceeds `kMaxSize`, so the subtraction cannot wrap. With 10 MiB held, a
        // piece of 6 MiB still fits, while one byte more stops the delivery.
        if (count > kMaxSize - std::size_t(bytes.size())) {
            tooLarge = true;
            return false;
        }
        bytes.append(data, qsizetype(count));
        return true;
    });
    if (!delivered || tooLarge || bytes.isEmpty())
        return false;
    m_bytes = std::move(bytes);
    m_state = 1;
    return true;
}

int iccDocReader::read(std::uint64_t offset, void* buffer, std::size_t count)
{
    if (!load())
        return -1;
    const std::uint64_t size = std::uint64_t(m_bytes.size());
    // Testing the offset first keeps `size - offset` from wrapping, and no sum is formed that
    // could overflow. With 100 bytes loaded, offset 90 and count 20 fail because 20 > 10; offset
    // 100 with count 0 succeeds.
    if (offset > size || count > size - offset)
        return vek::iccReader::EndOfData;
    if (buffer && count)
        std::memcpy(buffer, m_bytes.constData() + offset, count);
    return 0;
}

IcmDocument::IcmDocument(int list) : m_list(list) { IcmManager::Instance().Attach(); }

// The job is asked once per object and the answer is kept, even the 0 that stands for no job, so
// one document object gives the same code throughout.
int IcmDocument::ColorSpaceCode()
{
    if (!m_asked) {
        IcmJobProfiles* job = JobProfiles();
        m_code = job ? job->ExtractColorProfile(m_list) : 0;
        m_asked = true;
    }
    return m_code;
}

HRESULT IcmDocument::ReadProfile(QByteArray& bytes, QString& error)
{
    const QString name = m_list == -1 ? QStringLiteral("the job's group images profile") : QStringLiteral("the job's individual images profile");
    // Only code -2 means the list carries its own bytes; a named working space has none to read
    // here.
    if (ColorSpaceCode() != -2) {
        error = name;
        return E_UNEXPECTED;
    }
    iccDocReader reader(JobProfiles(), m_list);
    if (!reader.load()) {
        error = QStringLiteral("The colour profile of %1 cannot be read").arg(name.mid(4));
        return E_FAIL;
    }
    bytes = reader.bytes();
    error = name;
    return S_OK;
}

HRESULT IcmPrinter::ReadProfile(QByteArray& bytes, QString& error)
{
    return ReadProfileFile(PrintTarget().GetTargetIcmProfile(), bytes, error);
}

} // namespace colour
