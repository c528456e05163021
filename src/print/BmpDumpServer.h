// Bitmap-dump servers: the outside components that name, take over and process the image files
// of the bitmap-dump back-end. Their interfaces by role (one server object answers them all),
// the records they exchange, and the rules the back-end applies to their answers.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/Variant.h"

#include <QSizeF>
#include <QString>
#include <QUuid>

#include <cstdint>

// The component category under which servers are registered and listed.
inline const QUuid kBmpDumpCategory{0x914F440B, 0xAE0A, 0x4D4A, 0xA3, 0x11, 0x13, 0x91, 0x14, 0x7D, 0x09, 0xFA};
// The settings section of the servers' property bags.
inline QString BmpDumpSection()
{
    return QStringLiteral("Print\\BmpDump");
}

// Answered by the server at open: of the first three values, the first and third go to the
// bitmap writer, the second is the rendering resolution in dots per inch.
struct BmpDumpOutputParameters {
    std::int16_t writerFirst = 0;
    std::int16_t dpi = 0;
    std::int16_t writerThird = 0;
    std::int16_t reserved = 0;
};

// The paper a server prints on, at open and again for every piece.
struct BmpDumpPaper {
    enum Flag : std::uint32_t { SetAcross = 1, SetAlong = 2 };
    float usableWidth = 0;    // inches; the cutter's header width
    std::int16_t fitMode = 0; // 0 none, 1 width across, 2 height across
    std::int16_t turnFirst = 0;
    std::int16_t turnSecond = 0;
    std::uint32_t flags =
        0; // SetAcross: the size across becomes the usable width; SetAlong: the other becomes fixedLength
    float fixedLength = 0; // inches
};

struct BmpDumpQuality {
    std::int16_t custom = 0; // non-zero: the other two replace the defaults
    std::int16_t code = 3;
    std::int16_t percent = 100;
};

// Main role {2A701EE0-CF95-412B-9B4D-E0E6964E5D9A}: required.
class IBmpDumpServer : public virtual com::IUnknown {
public:
    static QUuid iid() { return QUuid(QStringLiteral("{2A701EE0-CF95-412B-9B4D-E0E6964E5D9A}")); }
    virtual HRESULT GetOutputParameters(BmpDumpOutputParameters* parameters) = 0;
    virtual HRESULT BeginJob(const QString& applicationTitle, const QString& jobTitle) = 0;
    virtual HRESULT BeginPage(const QString& pageTitle, int pieces) = 0;
    // The server answers the full name of the file the page is to be written to.
    virtual HRESULT NewFile(const QString& pageTitle, const QString& outputName, const QString& description,
                            float widthInches, float heightInches, int count, QString* fileName) = 0;
    virtual HRESULT FileDone(const QString& fileName, bool written) = 0;
    virtual HRESULT EndPage(bool ok) = 0;
    virtual HRESULT EndJob(bool ok) = 0;
};

// Format role {2A701EE2-…}: required.
class IBmpDumpFormat : public virtual com::IUnknown {
public:
    static QUuid iid() { return QUuid(QStringLiteral("{2A701EE2-CF95-412B-9B4D-E0E6964E5D9A}")); }
    // The engine's file type number (a 32-bit integer variant), passed to the bitmap writer.
    virtual HRESULT GetFileFormat(com::Variant* format) = 0;
    virtual HRESULT GetQuality(BmpDumpQuality* quality) = 0;
};

// Paper role {2A701EE4-…}: optional.
class IBmpDumpPaper : public virtual com::IUnknown {
public:
    static QUuid iid() { return QUuid(QStringLiteral("{2A701EE4-CF95-412B-9B4D-E0E6964E5D9A}")); }
    virtual HRESULT GetPaper(BmpDumpPaper* paper) = 0;
};

// Fitter role {2A701EE6-…}: optional, the older size fitting.
class IBmpDumpFitter : public virtual com::IUnknown {
public:
    static QUuid iid() { return QUuid(QStringLiteral("{2A701EE6-CF95-412B-9B4D-E0E6964E5D9A}")); }
    virtual HRESULT Fit(float widthInches, float heightInches, BmpDumpPaper* paper) = 0;
};

// Fitter 2 role {2A701EE8-…}: optional, preferred over the fitter.
class IBmpDumpFitter2 : public virtual com::IUnknown {
public:
    static QUuid iid() { return QUuid(QStringLiteral("{2A701EE8-CF95-412B-9B4D-E0E6964E5D9A}")); }
    virtual HRESULT Fit(float widthInches, float heightInches, BmpDumpPaper* paper) = 0;
};

// The server's own settings dialog; S_OK when the user accepted, so the settings are saved.
class IBmpDumpSettingsDialog : public virtual com::IUnknown {
public:
    virtual HRESULT ShowSettings(void* parentWindow) = 0;
};

// The description of the server's last failure, what the user reads of it.
class IBmpDumpErrorInfo : public virtual com::IUnknown {
public:
    virtual HRESULT GetErrorDescription(QString* description) = 0;
};

// The text of a failed server call: the server's description; else the system's text unless
// the code is an interface-specific one (0x80040000-0x800401FF); else "Error 0x%08X".
QString BmpDumpErrorText(const com::UnknownPtr& server, HRESULT hr);

// The page's turn in quarter turns for a fitted paper record: 0 without a usable width or a
// fitting mode; else the longer side across when both fit, the side that fits across, or the
// turn that keeps more of the page.
int BmpDumpTurnCode(float width, float height, const BmpDumpPaper& paper);
// The size the server is told in its new-file call: the fitted size, with the usable width and
// the fixed length put in where the paper's flags ask for them.
QSizeF BmpDumpAnnouncedSize(float width, float height, int turn, const BmpDumpPaper& paper);
// The cut line's length of a piece: its dimension along the paper, less one code cell.
float BmpDumpCutLength(QSizeF output, bool turned, const BmpDumpPaper& paper, float codeCell);
// The code's position: 9 (bottom) or 8 (top) for a piece of orientation 2, else 7 (right) or 6 (left).
int BmpDumpCodePosition(int pieceOrientation, bool otherSide);
