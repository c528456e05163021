// `IcmCache`: the one process-wide store of the colour profiles (Little CMS profiles opened from
// memory) and the transforms between them that drawing needs: sRGB, the named working spaces,
// the job's own profiles, the print target's profile and the display profile. Transforms are
// keyed by source, destination, proof profile, intent and flags, made once and shared across
// threads. Invalidations requested while transforms are in use wait for the last user.
#pragma once

#include "imaging/model/ColourCallback.h"
#include "platform/com/HResult.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace colour {

// One opened profile: what a colour space is here. Shared by the cache and the transforms made
// from it, so it outlives any invalidation while a transform still uses it.
class IcmProfile {
public:
    IcmProfile(void* handle, QString name, QByteArray id, int workingSpace);
    ~IcmProfile();
    IcmProfile(const IcmProfile&) = delete;
    IcmProfile& operator=(const IcmProfile&) = delete;

    void* handle() const { return m_handle; } // cmsHPROFILE
    const QString& name() const { return m_name; }
    // The ICC profile ID (16 bytes; computed when the header has none).
    const QByteArray& id() const { return m_id; }
    // 1..9 when made from the working-space table (1 is Little CMS's own sRGB), else 0.
    int workingSpace() const { return m_workingSpace; }
    // The data colour space signature ('RGB ', 'CMYK', ...).
    std::uint32_t colourSpace() const;

private:
    void* m_handle;
    QString m_name;
    QByteArray m_id;
    int m_workingSpace;
};

using IcmSpace = std::shared_ptr<const IcmProfile>;

// Where the desktop keeps the display's colour profile (the X server, colord). The shell installs
// one at start; without one (headless runs, tests) the display is the setting's profile or sRGB.
class ADesktopProfile {
public:
    virtual ~ADesktopProfile() = default;
    // The profile's bytes and where they came from, as the user would call it; false when the
    // desktop sets none. May be called on any thread.
    virtual bool ReadDesktopProfile(QByteArray& bytes, QString& origin) = 0;
};

// Which profile the display is taken to have, and why.
struct DisplayProfileInUse {
    enum Origin { SRGB, Setting, Desktop };
    Origin origin = SRGB;
    QString name;   // the profile's description, else its file or origin
    QString from;   // where the desktop's profile came from
    QString note;   // why the set or the desktop's profile was passed over, when it was
};

// Transform flags besides the intent.
enum IcmTransformFlag : std::uint32_t {
    IcmSoftProof = 1, // through the proof profile: the chosen intent to it, relative colorimetric on
};

// Failures the cache answers, besides those of the system.
constexpr HRESULT ICM_E_NODISPLAYPROFILE = makeHResult(0x80070902);   // kept for callers; never raised
constexpr HRESULT ICM_E_INVALIDCOLORSPACE = makeHResult(0x80070903);  // an images list's unknown code
constexpr HRESULT ICM_E_NOPROFILE = makeHResult(0x800708FD);          // the target names no profile
constexpr HRESULT ICM_E_BADPROFILE = makeHResult(0x8007000D);         // ERROR_INVALID_DATA
constexpr HRESULT ICM_E_PROFILENOTFOUND = makeHResult(0x80070002);    // ERROR_FILE_NOT_FOUND

// The largest profile read from a file or a job (4 MiB).
constexpr qint64 kMaxProfileSize = 0x400000;

class IcmCache {
public:
    // Hands over a profile's bytes.
    class AProfile {
    public:
        virtual ~AProfile() = default;
        // The profile's bytes and its name (the file, or what the job calls it); or a failure
        // with the reason in the same text.
        virtual HRESULT ReadProfile(QByteArray& bytes, QString& nameOrError) = 0;
    };
    // One images list of a job.
    class ADocumentSpace : public virtual AProfile {
    public:
        virtual quintptr DocumentIdentity() = 0;
        virtual int ImagesListKind() = 0;       // -2 individual, -1 group
        virtual int ColorSpaceCode() = 0;       // -2 own profile, 1..9 working space, -1 or 0 none
    };
    // The current print target's profile.
    class APrinterProfile : public virtual AProfile {
    public:
        virtual quintptr PrinterIdentity() = 0;
    };

    // Pending work flags.
    enum Pending : std::uint8_t {
        RefreshPending = 1,
        ReleaseEverything = 2,
        ForgetDisplay = 4,
        CloseFallback = 8,
        ReleaseSRGB = 16,
        DeleteTransforms = 32,
        ReleaseEntries = 64,
    };

    IcmCache();
    ~IcmCache();
    IcmCache(const IcmCache&) = delete;
    IcmCache& operator=(const IcmCache&) = delete;

    static IcmCache& instance();

    void AddUser();
    void ReleaseUser();

    HRESULT GetSRGBColorSpace(int intent, IcmSpace& out);
    HRESULT GetWorkingColorSpace(int index, int intent, IcmSpace& out);
    // "Color Management"/"DisplayProfile" when set and usable, else the desktop's profile when it
    // sets a usable one, else sRGB. A set profile that cannot be used (its file deleted, moved or
    // cut short since it was chosen) leaves the display sRGB while the setting stays: the file is
    // looked at again at each call, and read again once it changed.
    HRESULT GetDisplayProfile(IcmSpace& out);
    // Reads the profile a display setting names and checks it as the display uses it: opened,
    // RGB, every intent's transform from sRGB made. On failure the text names the file and why;
    // `path` gets the file looked at (empty for a name that names none).
    static HRESULT ReadDisplayProfile(const QString& name, IcmSpace& out, QString& error, QString* path = nullptr);
    // Called with the reason (naming the file) each time the set display profile is found unusable
    // and sRGB taken instead; on the thread that asked for the display profile, outside the lock.
    void SetDisplayFallbackNotice(std::function<void(const QString&)> notice);
    // Why no transform to a display with this profile can be made, or empty when every intent's can.
    QString DisplayTransformFault(const IcmSpace& display);
    // What GetDisplayProfile answers, described; the failure's text when it fails.
    DisplayProfileInUse DisplayProfileInfo();
    // Installs where the desktop's profile is read (null: nowhere); the display profile is
    // looked for again.
    void SetDesktopProfile(std::shared_ptr<ADesktopProfile> source);
    HRESULT GetPrinterProfile(APrinterProfile& printer, IcmSpace& out);
    HRESULT GetPrinterColorSpace(APrinterProfile& printer, int intent, IcmSpace& out);
    // S_FALSE with a null space when the images list has no colour space.
    HRESULT GetDocumentColorSpace(ADocumentSpace& space, int intent, IcmSpace& out);

    // The transform from source to destination (through proof when IcmSoftProof is given), made
    // on first request. Null (S_OK) when source and destination are one profile and nothing proofs.
    HRESULT GetTransform(const IcmSpace& source, const IcmSpace& destination, const IcmSpace& proof, int intent,
                         std::uint32_t flags, std::shared_ptr<const vekImage::IColourTransform>& out);

    void QueuePrinter(quintptr key);
    void QueueDocument(quintptr identity);
    void RebuildColorSpaces();
    void ReleaseAll();
    void ForgetDisplayProfile();

    // What the last failing call on this thread said, naming the profile.
    static QString lastError();

    // For tests and diagnostics.
    int userCount() const;
    std::uint8_t pendingFlags() const;
    std::size_t transformCount() const;
    std::size_t printerCount() const;
    std::size_t documentCount() const;

    // Opens a profile from memory after our reader has checked it; the error names it.
    static HRESULT OpenProfile(const QByteArray& bytes, const QString& name, IcmSpace& out, QString& error);
    // The profile of a working space (1 Little CMS's sRGB, 2..9 from the table).
    static IcmSpace MakeWorkingSpace(int index);

private:
    struct TransformKey {
        const IcmProfile* source;
        const IcmProfile* destination;
        const IcmProfile* proof;
        int intent;
        std::uint32_t flags;
        auto tie() const { return std::tie(source, destination, proof, intent, flags); }
        bool operator<(const TransformKey& other) const { return tie() < other.tie(); }
    };
    struct DocumentEntry {
        IcmSpace space; // null: the list has no colour space
    };

    void applyPendingLocked();
    void requestLocked(std::uint8_t flags);
    static HRESULT fail(HRESULT hr, const QString& text);

    mutable std::mutex m_mutex;
    int m_users = 0;
    std::uint8_t m_pending = 0;
    std::deque<quintptr> m_printerQueue;
    std::deque<quintptr> m_documentQueue;
    IcmSpace m_sRGB;
    IcmSpace m_workingSpaces[10];
    IcmSpace m_display;
    DisplayProfileInUse m_displayInfo;
    // The set profile's file while the display stands in sRGB for it, and how it was then.
    struct FileStamp {
        bool exists = false;
        qint64 size = 0, modified = 0, changed = 0;
        quint64 device = 0, inode = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp stampOf(const QString& path);
    bool m_watchSetting = false;
    QString m_settingPath;
    FileStamp m_settingStamp;
    std::function<void(const QString&)> m_fallbackNotice;
    std::shared_ptr<ADesktopProfile> m_desktop;
    std::map<quintptr, IcmSpace> m_printers;
    std::map<std::pair<quintptr, int>, DocumentEntry> m_documents;
    std::map<TransformKey, std::shared_ptr<const vekImage::IColourTransform>> m_transforms;
};

// Rendering intent 0..3 (perceptual, relative colorimetric, saturation, absolute colorimetric) to
// Little CMS's; anything else is perceptual.
std::uint32_t lcmsIntent(int intent);

} // namespace colour
