/*
 * Writes the cut file that goes with a batch of printed pages and draws the bar-like code beside
 * each image. OpenCutFile takes the next batch number and creates the file, BeginSubject prepares
 * the envelope texts, WriteCutLine adds one line per page and CloseCutFile keeps or deletes the
 * result. The page index ties these together: it starts at -1, and the first WriteCutLine call
 * belongs to the batch header page, so it must be made for that page too. Settings are loaded by
 * the constructor and saved by the destructor.
 */
#include "print/Cutter.h"

#include "foundation/CodePage.h"
#include "foundation/PathHelpers.h"
#include "foundation/StringHelpers.h"
#include "imaging/model/Composite.h"
#include "imaging/text/Text.h"
#include "joblists/InfoSources.h"
#include "pages/Page.h"
#include "platform/settings/Settings.h"

#include <QPainter>

#include <cerrno>
#include <cmath>

namespace {

constexpr int kEnvelopeLength = 80;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_WRITE_PROTECT = 19;
constexpr std::uint32_t ERROR_WRITE_FAULT = 29;
constexpr std::uint32_t ERROR_DISK_FULL = 112;
constexpr std::uint32_t ERROR_OPEN_FAILED = 110;

// The system error of a failed file call, as the platform's codes name it.
HRESULT SystemError(int error, std::uint32_t otherwise)
{
    // Callers set errno to 0 before the file call, so a failure that leaves it unset ends in the
    // default case with the caller's own code rather than a stale one.
    switch (error) {
    case EACCES:
    case EPERM:
    case EISDIR:
        return hresultFromWin32(ERROR_ACCESS_DENIED);
    case ENOENT:
    case ENOTDIR:
        return hresultFromWin32(ERROR_PATH_NOT_FOUND);
    case ENOSPC:
    case EDQUOT:
        return hresultFromWin32(ERROR_DISK_FULL);
    case EROFS:
        return hresultFromWin32(ERROR_WRITE_PROTECT);
    default:
        return hresultFromWin32(otherwise);
    }
}

CSCRCutter::SetupDialog& SetupDialogHook()
{
    // One dialog serves all cutters. Until SetSetupDialog is called it is empty, and Setup answers
    // false.
    static CSCRCutter::SetupDialog dialog;
    return dialog;
}

// An envelope line as the cut file holds it: 80 characters at most, no field separators, and
// no line ends, which would split the print's line in two.
QString CleanEnvelopeLine(QString text)
{
    // The replacements below are one character for one, so the length set here holds: "a,b"
    // becomes "a_b".
    text.truncate(kEnvelopeLength);
    for (QChar& c : text) {
        if (c == QLatin1Char(','))
            c = QLatin1Char('_');
        else if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

QString ScrCutterSection()
{
    return QStringLiteral("Print\\Cutter\\SCR");
}

ScrCutterSettings LoadScrCutterSettings()
{
    const QString section = ScrCutterSection();
    ScrCutterSettings s;
    s.path = settings::getProfileString(section, QStringLiteral("Path"), s.path);
    s.batchFrom = std::uint32_t(settings::getProfileInt(section, QStringLiteral("Batch From"), int(s.batchFrom)));
    s.batchTo = std::uint32_t(settings::getProfileInt(section, QStringLiteral("Batch To"), int(s.batchTo)));
    s.batchNext = std::uint32_t(settings::getProfileInt(section, QStringLiteral("Batch Next"), int(s.batchNext)));
    s.otherSide = settings::getProfileInt(section, QStringLiteral("Other Side"), 0) != 0;
    // All the envelope lines share one value, separated by tabs in the order SaveScrCutterSettings
    // joins them.
    QString lines = settings::getProfileString(section, QStringLiteral("Lines"));
    for (QString& line : s.lines)
        line = TakeCsvField(lines, QLatin1Char('\t'));
    const QString width = settings::getProfileString(section, QStringLiteral("Header Width"), QStringLiteral("5.0"));
    // Text that is not a number gives 0 here. The range is not checked on loading;
    // ScrCutterSettingsFault does that.
    s.headerWidth = std::atof(width.toLatin1().constData());
    return s;
}

QString ScrCutterSettingsFault(const ScrCutterSettings& s)
{
    // Asked as "inside the range" so that a NaN, which fails both comparisons, is reported as a
    // fault too.
    if (s.headerWidth >= kScrNarrowestHeader && s.headerWidth <= kScrWidestHeader)
        return {};
    return QStringLiteral("The cutter's setting \"%1\\Header Width\" is %2: the header page's width must be from %3 to "
                          "%4 inches")
        .arg(ScrCutterSection(), QString::number(s.headerWidth), QString::number(kScrNarrowestHeader),
             QString::number(kScrWidestHeader));
}

QString ScrCutFolderFault(const QString& folder)
{
    QString why;
    // An empty folder is accepted; OpenCutFile then creates no folder.
    if (folder.isEmpty() || FolderNameIsKept(folder, &why))
        return {};
    return QStringLiteral("The cutter's cut file cannot be written. %1").arg(why);
}

void SaveScrCutterSettings(const ScrCutterSettings& s)
{
    const QString section = ScrCutterSection();
    settings::writeProfileString(section, QStringLiteral("Path"), s.path);
    settings::writeProfileInt(section, QStringLiteral("Batch From"), int(s.batchFrom));
    settings::writeProfileInt(section, QStringLiteral("Batch To"), int(s.batchTo));
    settings::writeProfileInt(section, QStringLiteral("Batch Next"), int(s.batchNext));
    settings::writeProfileInt(section, QStringLiteral("Other Side"), s.otherSide ? 1 : 0);
    QStringList lines(s.lines.begin(), s.lines.end());
    settings::writeProfileString(section, QStringLiteral("Lines"), lines.join(QLatin1Char('\t')));
}

std::optional<ScrBatchCheck> CheckScrBatchNumbers(std::uint32_t from, std::uint32_t to, std::uint32_t next)
{
    // The first fault found decides which field is named. No test of 'from' or 'next' against the
    // highest number is needed: once 'to' is within it, the later comparisons keep both at or
    // below 'to'.
    if (from < kScrLowestBatch)
        return ScrBatchCheck{ScrBatchCheck::From,
                             QStringLiteral("Batch number 'from' must be >= %1").arg(kScrLowestBatch)};
    if (to > kScrHighestBatch)
        return ScrBatchCheck{ScrBatchCheck::To,
                             QStringLiteral("Batch number 'to' must be <= %1").arg(kScrHighestBatch)};
    if (from > to)
        return ScrBatchCheck{ScrBatchCheck::From, QStringLiteral("Batch number 'from' must be < 'to'")};
    if (next < from || next > to)
        return ScrBatchCheck{ScrBatchCheck::Next, QStringLiteral("'next' batch number be between 'from' - 'to' range")};
    return std::nullopt;
}

std::array<bool, 32> ScrCodeCells(std::uint16_t value)
{
    std::array<bool, 32> cells{};
    // Eight alternating cells open the code, starting with a set one, and eight close it, starting
    // with a clear one, so the two ends differ and show the reading direction.
    for (int i = 0; i < 8; ++i) {
        cells[std::size_t(i)] = i % 2 == 0;
        cells[std::size_t(24 + i)] = i % 2 == 1;
    }
    // The highest bit comes first, and a 0 bit sets its cell. Value 5 (binary 101 at the low end)
    // leaves cells 21 and 23 clear and sets the other fourteen data cells.
    for (int bit = 0; bit < 16; ++bit)
        cells[std::size_t(8 + bit)] = (value & (0x8000u >> bit)) == 0;
    return cells;
}

CSCRCutter::CSCRCutter() : m_settings(LoadScrCutterSettings())
{
}

CSCRCutter::~CSCRCutter()
{
    SaveScrCutterSettings(m_settings);
    // A file still open here is closed but not deleted; only CloseCutFile removes one.
    if (m_file.isOpen())
        m_file.close();
}

void CSCRCutter::SetSetupDialog(SetupDialog dialog)
{
    SetupDialogHook() = std::move(dialog);
}

bool CSCRCutter::Setup(QObject* parent)
{
    if (!SetupDialogHook())
        return false;
    // True means that a dialog was called, not that the user accepted anything in it.
    SetupDialogHook()(*this, parent);
    return true;
}

bool CSCRCutter::Fail(HRESULT error)
{
    // The error text is left alone, so the explanation OpenCutFile stored for a refused folder
    // stays beside the code.
    m_lastError = error;
    return false;
}

bool CSCRCutter::OpenCutFile(const QString& jobTitle)
{
    (void)jobTitle;
    m_lastError = 0;
    m_lastErrorText.clear();
    if (m_file.isOpen())
        m_file.close();
    // Cleared before anything can fail, so that CloseCutFile after a failed open does nothing.
    m_opened = false;
    // Refused before the batch number is taken and before any folder is made.
    m_lastErrorText = ScrCutFolderFault(m_settings.path);
    if (!m_lastErrorText.isEmpty())
        return Fail(hresultFromWin32(ERROR_PATH_NOT_FOUND));

    // The numbers run in a ring: with 'from' 1 and 'to' 3, batch 3 is followed by batch 1, whose
    // earlier cut file is then truncated if it is still in the folder.
    m_batch = m_settings.batchNext;
    m_settings.batchNext = m_batch + 1;
    if (m_settings.batchNext > m_settings.batchTo)
        m_settings.batchNext = m_settings.batchFrom;
    // The number is taken for good the moment it is used: a run that crashes must not leave it
    // for the next run, which would truncate this batch's cut file.
    settings::writeProfileInt(ScrCutterSection(), QStringLiteral("Batch Next"), int(m_settings.batchNext));
    settings::flush();

    m_filePath = AppendBackslash(m_settings.path) + QStringLiteral("%1.TXT").arg(m_batch);
    m_subjects = 0;
    // The first WriteCutLine call raises this to 0, the header page; the pages with lines count
    // from 1.
    m_pageIndex = -1;
    m_subjectLines = 0;
    if (!m_settings.path.isEmpty()) {
        errno = 0;
        if (!CreateFolderPath(m_settings.path))
            return Fail(SystemError(errno, ERROR_PATH_NOT_FOUND));
    }
    m_file.setFileName(m_filePath);
    errno = 0;
    // Unbuffered, so each line goes to the system as it is written and a full disk shows at that
    // WriteCutLine call, not first at closing.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return Fail(SystemError(errno, ERROR_OPEN_FAILED));
    m_opened = true;
    return true;
}

bool CSCRCutter::CloseCutFile(bool ok)
{
    // Only a file this run opened is this run's to delete: after a failed open the path may
    // still name the previous batch's finished file.
    if (!m_opened)
        return true;
    // A second call finds this false and answers true without touching the file.
    m_opened = false;
    bool result = true;
    if (m_file.isOpen()) {
        errno = 0;
        if (!m_file.flush()) {
            m_lastError = SystemError(errno, ERROR_WRITE_FAULT);
            result = false;
        }
        m_file.close();
    }
    // A cancelled job or a failed flush leaves no partial cut file behind. The result tells only
    // about the file: with ok false and a good flush it is still true.
    if (!ok || !result)
        QFile::remove(m_filePath);
    return result;
}

bool CSCRCutter::BeginSubject(CInfoSource& source)
{
    ++m_subjects;
    m_subjectLines = 0;
    // Expanded once per subject, so this must run before the subject's first WriteCutLine call.
    // Both arrays are walked with one index, so m_settings.lines must be at least as long as
    // m_envelope.
    for (std::size_t i = 0; i < m_envelope.size(); ++i)
        m_envelope[i] = CleanEnvelopeLine(ExpandFieldPattern(source, m_settings.lines[i]));
    return true;
}

bool CSCRCutter::WriteCutLine(const QString& title, float length, int count)
{
    (void)title;
    // Counted before the checks below, so a failed line still uses up its page number.
    ++m_pageIndex;
    if (m_pageIndex == 0)
        return true; // the batch header page has no line
    if (!m_opened || !m_file.isOpen())
        return Fail(hresultFromWin32(ERROR_INVALID_HANDLE));
    // Hundredths of an inch, rounded to the nearest for positive lengths: 8.126 gives 812.6 + 0.5,
    // cut to 813.
    const int hundredths = int(double(length) * 100.0 + 0.5);
    // Page 3, subject 2, 17.25 inches and count 1 begin "3,2,1725,0,1,0,0,0,0,0,0,1".
    QString line =
        QStringLiteral("%1,%2,%3,0,1,0,0,0,0,0,0,%4").arg(m_pageIndex).arg(m_subjects).arg(hundredths).arg(count);
    // The texts go only on the subject's first line; later lines keep the empty fields so that
    // every line has the same number of them. Appending them after the arg calls keeps a "%1" in a
    // text from being taken for a placeholder.
    for (const QString& envelope : m_envelope)
        line += QLatin1Char(',') + (m_subjectLines == 0 ? envelope : QString());
    line += QLatin1String("\r\n");
    const QByteArray bytes = vek::encodeNarrowLossy(line);
    errno = 0;
    // A short write counts as a failure just like -1.
    if (m_file.write(bytes) != bytes.size())
        return Fail(SystemError(errno, ERROR_WRITE_FAULT));
    // Raised only after a successful write, so if the first line fails the next one still carries
    // the envelope texts.
    ++m_subjectLines;
    return true;
}

void CSCRCutter::DrawCode(QPainter& painter, const QRect& image, const QSizeF& pageInches, int position)
{
    if (pageInches.width() <= 0 || pageInches.height() <= 0)
        return;
    // Windows rectangles: right and bottom lie just outside.
    const int left = image.x(), top = image.y(), right = image.x() + image.width(), bottom = image.y() + image.height();
    // A cell is 0.05 inch, with both the resolution and the product cut to whole pixels: 2550
    // pixels over 8.5 inches is 300 per inch, so 15 pixels; 150 per inch gives 7.5, so 7. Below 20
    // per inch the cell is 0 and no code is drawn.
    const int cellW = int(std::trunc(double(std::trunc(image.width() / pageInches.width())) * 0.05));
    const int cellH = int(std::trunc(double(std::trunc(image.height() / pageInches.height())) * 0.05));
    if (cellW <= 0 || cellH <= 0)
        return;
    const std::array<bool, 32> cells = ScrCodeCells(std::uint16_t(CodeValue()));
    for (int i = 0; i < 32; ++i) {
        if (!cells[std::size_t(i)])
            continue;
        QRect cell;
        // The cells lie just outside the image, centred on the chosen side, so the painter must
        // reach beyond the image by one cell. The code runs down on the left, rightwards below, up
        // on the right and leftwards above: counter-clockwise on each side, so it reads alike when
        // the sheet is turned.
        switch (position) {
        case 6: {
            const int run = 32 * cellH;
            cell = QRect(left - cellW, (top + bottom) / 2 - run / 2 + i * cellH, cellW, cellH);
            break;
        }
        case 7: {
            const int run = 32 * cellH;
            // A rectangle is placed by its top edge, hence the extra cell taken off. With the
            // middle at 1500 and cells of 15, the run is 480 and the first cell starts at 1500 +
            // 240 - 15 = 1725.
            cell = QRect(right, (top + bottom) / 2 + run / 2 - cellH - i * cellH, cellW, cellH);
            break;
        }
        case 8: {
            const int run = 32 * cellW;
            cell = QRect((left + right) / 2 + run / 2 - cellW - i * cellW, top - cellH, cellW, cellH);
            break;
        }
        case 9: {
            const int run = 32 * cellW;
            cell = QRect((left + right) / 2 - run / 2 + i * cellW, bottom, cellW, cellH);
            break;
        }
        default:
            return;
        }
        painter.fillRect(cell, Qt::black);
    }
}

void CSCRCutter::DrawNextCode(QPainter& painter, const QRect& image, const QSizeF& pageInches, int position)
{
    // The code is drawn as if the next page had begun, then the index is put back, because
    // WriteCutLine counts that page itself.
    ++m_pageIndex;
    DrawCode(painter, image, pageInches, position);
    --m_pageIndex;
}

QSizeF CSCRCutter::HeaderPageSize(float width) const
{
    // A width of 0 stands for the header width of the settings; the height is fixed at 3.5 inches.
    return QSizeF(width != 0 ? double(width) : m_settings.headerWidth, 3.5);
}

QString CSCRCutter::HeaderPageText() const
{
    // Before any cut file is opened (a target that writes none) the page names the batch the
    // next cut file takes, not a batch 0 that no cut file has.
    return QStringLiteral("Batch %1").arg(m_filePath.isEmpty() ? m_settings.batchNext : m_batch);
}

std::shared_ptr<vekImage::Composite> CSCRCutter::CreateHeaderImage(float width) const
{
    using namespace vekImage;
    const QSizeF size = HeaderPageSize(width);
    try {
        auto page = Composite::create();
        page->setSize(TVekSize(VekUnitInch, size.width(), size.height(), 0.0));
        auto text = std::make_shared<TextObject>();
        LogFontRecord font;
        font.faceName = QStringLiteral("Courier New");
        font.height = 96;
        font.weight = 290;
        font.charSet = 1;
        text->setFont(0, -1, font);
        text->setText(HeaderPageText());
        // The frame is narrow: wrapped at its width the batch number went to a second line
        // below the frame's reach and was never printed. One line, fitted, shows it whole.
        text->setWrap(false);
        text->setFitToFrame(true);
        page->Add(com::Variant(), QStringLiteral("batch"), TVekFrame(VekUnitRelative, 0.5, 0.5, 0.2, 0.75, 0.0), {},
                  text);
        return page;
    } catch (const std::exception&) {
        // A null image is a valid answer: CreateHeaderPage passes it on and still makes the page.
        return nullptr;
    }
}

namespace {

// Holds the size, title and picture given at construction, so it keeps naming its batch even if
// the cutter opens another cut file afterwards. GetPageImage ignores its argument and may answer
// null.
class ScrHeaderPage final : public CPage {
public:
    ScrHeaderPage(const QSizeF& inches, QString title, vekImage::ImagePtr image)
        : CPage(nullptr), m_inches(inches), m_title(std::move(title)), m_image(std::move(image))
    {
    }
    QString GetTitle() const override { return m_title; }
    vekImage::TVekSize& GetPageSize(vekImage::TVekSize& size) const override
    {
        return size = vekImage::TVekSize(vekImage::VekUnitInch, m_inches.width(), m_inches.height(), 0.0);
    }
    vekImage::ImagePtr GetPageImage(int) override { return m_image; }

private:
    QSizeF m_inches;
    QString m_title;
    vekImage::ImagePtr m_image;
};

} // namespace

// A cutter that does not override this has no header page, so callers must expect null.
std::unique_ptr<CPage> CCutter::CreateHeaderPage(float) { return nullptr; }

std::unique_ptr<CPage> CSCRCutter::CreateHeaderPage(float width)
{
    // Without its picture the page still goes out, so the batch keeps its first code and line.
    return std::make_unique<ScrHeaderPage>(HeaderPageSize(width), HeaderPageText(), CreateHeaderImage(width));
}
