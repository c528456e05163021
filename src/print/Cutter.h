// The cutter: the companion of the output back-ends that feeds a print cutting machine. Per
// batch it writes a cut file listing every print with its length, marks every print with a
// machine-readable code in its margin and names the batch on a header page. CSCRCutter is the
// one cutter, for SCR machines ("%d.TXT" cut files).
#pragma once

#include "platform/com/HResult.h"

#include <QFile>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class CInfoSource;
class CPage;
class QObject;
namespace vekImage {
class Composite;
}
class QPainter;

// The SCR settings, one copy for the process, section "Print\Cutter\SCR".
struct ScrCutterSettings {
    QString path;                    // "Path": folder of the cut files
    std::uint32_t batchFrom = 32767; // "Batch From"
    std::uint32_t batchTo = 65530;   // "Batch To"
    std::uint32_t batchNext = 32767; // "Batch Next"
    bool otherSide = false;          // "Other Side"
    std::array<QString, 4> lines;    // "Lines": envelope-line patterns, joined by TAB
    double headerWidth = 5.0;        // "Header Width" (read only)
};

QString ScrCutterSection(); // "Print\Cutter\SCR"
ScrCutterSettings LoadScrCutterSettings();
// The header page's width the settings may give, in inches: as wide as the widest paper the
// printers are given, and wide enough for its batch number.
inline constexpr double kScrNarrowestHeader = 1.0;
inline constexpr double kScrWidestHeader = 129.0;
// A setting a run cannot print the cutter's header page with, named with its range in words; empty
// when there is none.
QString ScrCutterSettingsFault(const ScrCutterSettings& settings);
// Where the cut files go, when its name is not the name the folder has on disk (see
// FolderNameIsKept): a run would make a twin of the folder beside it and write the cut file
// there. The fault in words naming the folder; empty when there is none.
QString ScrCutFolderFault(const QString& folder);
// Writes every key but "Header Width", which the program never writes.
void SaveScrCutterSettings(const ScrCutterSettings& settings);

// The checks of the cutter's setup dialog, in order; the first failure names its field.
struct ScrBatchCheck {
    enum Field { From, To, Next };
    Field field;
    QString message;
};
inline constexpr std::uint32_t kScrLowestBatch = 32767;
inline constexpr std::uint32_t kScrHighestBatch = 65530;
std::optional<ScrBatchCheck> CheckScrBatchNumbers(std::uint32_t from, std::uint32_t to, std::uint32_t next);

class CCutter {
public:
    virtual ~CCutter() = default;

    // Runs the cutter's setup dialog; true once it has closed.
    virtual bool Setup(QObject* parent)
    {
        (void)parent;
        return false;
    }
    // A code cell's side in inches.
    virtual float GetCodeCellSize() = 0;
    // Whether the code goes on the opposite side of the print.
    virtual bool IsOtherSide() = 0;
    virtual bool OpenCutFile(const QString& jobTitle)
    {
        (void)jobTitle;
        return true;
    }
    virtual bool CloseCutFile(bool ok)
    {
        (void)ok;
        return true;
    }
    virtual bool BeginSubject(CInfoSource& source)
    {
        (void)source;
        return true;
    }
    virtual bool BeginPage(const QString& title, int pieces)
    {
        (void)title;
        (void)pieces;
        return true;
    }
    virtual void EndPage(bool ok) { (void)ok; }
    virtual bool WriteCutLine(const QString& title, float length, int count)
    {
        (void)title;
        (void)length;
        (void)count;
        return true;
    }
    // Draws the print's code just outside the image rectangle (pixels) of a page whose size is
    // in inches, on the edge that the position code names (6 left, 7 right, 8 top, 9 bottom).
    virtual void DrawCode(QPainter& painter, const QRect& image, const QSizeF& pageInches, int position) = 0;
    // Draws the code that the next cut line will carry: the code must be in the print before it
    // is saved, and the line is written only once the file is done.
    virtual void DrawNextCode(QPainter& painter, const QRect& image, const QSizeF& pageInches, int position)
    {
        DrawCode(painter, image, pageInches, position);
    }

    // The batch header page the print run outputs before the run's first page, `width` inches
    // wide when not 0; null when the cutter has none.
    virtual std::unique_ptr<CPage> CreateHeaderPage(float width);

    // The system error of the last failed operation (0 when none): what the back-end records.
    HRESULT LastError() const { return m_lastError; }
    // The words of that failure where the code alone would not name what failed; empty otherwise.
    const QString& LastErrorText() const { return m_lastErrorText; }

protected:
    HRESULT m_lastError = 0;
    QString m_lastErrorText;
};

class CSCRCutter : public CCutter {
public:
    // Reads the SCR settings once; the destructor writes them back.
    CSCRCutter();
    ~CSCRCutter() override;

    using SetupDialog = std::function<bool(CSCRCutter& cutter, QObject* parent)>;
    // The window library installs the setup dialog; the model cannot show one itself.
    static void SetSetupDialog(SetupDialog dialog);

    bool Setup(QObject* parent) override;
    float GetCodeCellSize() override { return 0.05f; }
    bool IsOtherSide() override { return m_settings.otherSide; }
    bool OpenCutFile(const QString& jobTitle) override;
    bool CloseCutFile(bool ok) override;
    bool BeginSubject(CInfoSource& source) override;
    bool WriteCutLine(const QString& title, float length, int count) override;
    void DrawCode(QPainter& painter, const QRect& image, const QSizeF& pageInches, int position) override;
    void DrawNextCode(QPainter& painter, const QRect& image, const QSizeF& pageInches, int position) override;
    // A page of HeaderPageSize(width) whose every page image is CreateHeaderImage(width), titled
    // with HeaderPageText(), without cut marks.
    std::unique_ptr<CPage> CreateHeaderPage(float width) override;

    const ScrCutterSettings& Settings() const { return m_settings; }
    void SetSettings(const ScrCutterSettings& settings) { m_settings = settings; }

    // The header page of the current batch: its size in inches (the back-end's width, else
    // "Header Width"; 3.5 high) and its one text.
    QSizeF HeaderPageSize(float width) const;
    QString HeaderPageText() const;
    // The header page's picture: a composite of HeaderPageSize(width) holding the text in
    // "Courier New", centred in a frame of 0.2 × 0.75 of the page. Null when the engine cannot
    // make it (the page then goes out without its text).
    std::shared_ptr<vekImage::Composite> CreateHeaderImage(float width) const;

    std::uint32_t BatchNumber() const { return m_batch; }
    const QString& CutFilePath() const { return m_filePath; }
    // The number a print's code carries: its index in the file, the batch number for the header.
    int CodeValue() const { return m_pageIndex == 0 ? int(m_batch) : m_pageIndex; }

private:
    bool Fail(HRESULT error);

    ScrCutterSettings m_settings;
    QString m_filePath;
    QFile m_file;
    bool m_opened = false; // this cutter opened the current cut file
    std::uint32_t m_batch = 0;
    int m_subjects = 0;
    int m_pageIndex = -1;
    int m_subjectLines = 0;
    std::array<QString, 4> m_envelope;
};

// The code's 32 cells along its run, true for black: a start pattern (black, white, four
// times), the 16 bits of the value from the most significant (black for 0), an end pattern
// (white, black, four times).
std::array<bool, 32> ScrCodeCells(std::uint16_t value);
