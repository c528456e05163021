// The colour-management settings, the two interfaces through which colour management reads what
// lies above it (the open job's profiles, the current print target), the registry stand-in for
// the print target until the print settings serve it, `IcmManager` that keeps the profile cache
// in step with settings changes and the open job, and the profile sources the cache reads:
// `IcmDocument` and `iccDocReader` (the job's embedded profiles) and `IcmPrinter` (the target's).
#pragma once

#include "colour/IcmCache.h"
#include "foundation/Events.h"
#include "foundation/IccProfile.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace colour {

struct ColorManagementSettings {
    bool enabled = false;
    bool softProofing = false;
    int intent = 0; // 0 perceptual, 1 relative colorimetric, 2 saturation, 3 absolute colorimetric
};

// The one process-wide record.
ColorManagementSettings& GetColorManagementSettings();

// The stored "Intent" follows the dialog's list (saturation before relative colorimetric).
int intentFromStored(int stored);
int intentToStored(int intent);

// Grows with every load and every applied change of the settings, so that a drawing cached
// under the old settings can tell it is stale.
std::uint64_t ColorManagementRevision();

// Section "Color Management": "Enabled", "SoftProofing", "Intent".
void LoadColorManagementSettings();
void SaveColorManagementSettings();

// The open job's profiles, implemented by the document.
class IcmJobProfiles {
public:
    virtual ~IcmJobProfiles() = default;
    // The colour-space code of an images list (-2 individual, -1 group): 0 or -1 none, -2 the list
    // carries its own profile, 1..9 a named working space.
    virtual int ExtractColorProfile(int list) = 0;
    // Hands the list's own profile to the sink in one or more pieces; false when they could not
    // all be delivered (the sink answering false stops it).
    virtual bool ReadColorProfile(int list, const std::function<bool(const char* bytes, std::size_t count)>& sink) = 0;
    // Where the job announces that it closes (null: it does not), and which events say so.
    virtual EventSource* JobEvents() { return nullptr; }
    virtual bool IsJobClosingEvent(const Event& event) const { (void)event; return false; }
};

// Output targets, as the print settings number them.
enum PrintTargetKind : int { TargetPrinter = 0, TargetPrintJobFile = 1, TargetBitmapFiles = 2, TargetBmpDump = 3, TargetPdf = 4 };

// The current print target, implemented by the print settings.
class IcmPrintTarget {
public:
    virtual ~IcmPrintTarget() = default;
    virtual int TargetKind() const = 0;
    virtual QString TargetName() const = 0;
    virtual QString GetTargetIcmProfile() const = 0;
    // False (with the reason) when the profile could not be stored.
    virtual bool SetTargetIcmProfile(const QString& profile, QString* error = nullptr) = 0;
};

// The stand-in over the print settings' keys: "ToScript" and the printer's "Name" tell the
// target; its profile is "Print\Printer"/"ICMProfile" (printer), "Print"/"IcmProfileKRW" (print-job
// files), "Print"/"IcmProfileBitmap" (bitmap files), each of the last two defaulting to the
// legacy "Print"/"IcmProfile"; the bitmap-dump server's is kept in memory, PDF has none.
class RegistryPrintTarget : public IcmPrintTarget {
public:
    int TargetKind() const override;
    QString TargetName() const override;
    QString GetTargetIcmProfile() const override;
    bool SetTargetIcmProfile(const QString& profile, QString* error = nullptr) override;

private:
    QString m_serverProfile;
};

// Which implementations colour management uses; null restores none (job) / the stand-in (target).
void SetJobProfiles(IcmJobProfiles* job);
IcmJobProfiles* JobProfiles();
void SetPrintTarget(IcmPrintTarget* target);
IcmPrintTarget& PrintTarget();

// Whether a profile suits a target: drawn targets (printer, bitmap files, bitmap-dump server)
// take RGB-data profiles; the print-job file target only proofs, so it also takes CMYK.
bool TargetAcceptsProfile(int targetKind, std::uint32_t profileClass, std::uint32_t colourSpace);

// Reads a target profile file by its stored name, bounded by kMaxProfileSize. S_OK with the
// bytes; a failure with the reason naming the file (never S_OK or S_FALSE without bytes).
HRESULT ReadProfileFile(const QString& name, QByteArray& bytes, QString& error);

class IcmManager : public EventSink {
public:
    static IcmManager& Instance();

    // After the colour-management dialog: enabled refreshes the printer entry, the transforms,
    // the display profile and the job's entries; disabled releases everything.
    void ApplySettings();
    // After the print setup: the target's profile is read again on next use.
    void InvalidatePrinterProfiles();
    // Subscribes once to the open job's events.
    void Attach();
    bool IsAttached() const { return m_attached; }

    int OnEvent(EventSource* source, Event* event) override;
    void OnUnsubscribe(EventSource* source) override;

private:
    bool m_attached = false;
};

// Reads an images list's own profile through the job, once, and serves it to the ICC reader.
class iccDocReader : public vek::iccReader::ByteSource {
public:
    // The largest embedded profile taken from a job.
    static constexpr std::size_t kMaxSize = 16 * 1024 * 1024;

    iccDocReader(IcmJobProfiles* job, int list) : m_job(job), m_list(list) {}

    // 0 done, -1 the profile could not be loaded, -2 the range passes its end.
    int read(std::uint64_t offset, void* buffer, std::size_t count) override;
    // Loads the whole profile; false when the job could not deliver it (or it is too large).
    bool load();
    const QByteArray& bytes() const { return m_bytes; }

private:
    IcmJobProfiles* m_job;
    int m_list;
    QByteArray m_bytes;
    int m_state = 0; // 0 not loaded, 1 loaded, -1 failed
};

// One images list of the open job as the cache sees it (document identity 0).
class IcmDocument : public IcmCache::ADocumentSpace {
public:
    explicit IcmDocument(int list);

    HRESULT ReadProfile(QByteArray& bytes, QString& error) override;
    quintptr DocumentIdentity() override { return 0; }
    int ImagesListKind() override { return m_list; }
    int ColorSpaceCode() override;

private:
    int m_list;
    int m_code = 0;
    bool m_asked = false;
};

// The current print target's profile (identity 0).
class IcmPrinter : public IcmCache::APrinterProfile {
public:
    HRESULT ReadProfile(QByteArray& bytes, QString& error) override;
    quintptr PrinterIdentity() override { return 0; }
};

} // namespace colour
