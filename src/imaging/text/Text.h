// The engine's text objects: the text (rich text in a frame, with fit, wrap, vertical alignment
// and scale), the curved text (a text set along an arc, edited through an inner text object) and
// the barcode; their interfaces, and the registration of these classes with the factory.
#pragma once

#include "imaging/text/Barcode.h"
#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Image.h"
#include "imaging/model/PdfOperators.h"
#include "imaging/text/TextLayout.h"
#include "imaging/text/TextModel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vekImage {

// The font record given to new texts (a LOGFONT's fields as the designer fills them). Its
// height counts 256 to a character size of 1 (relative to the object), the designer's default.
struct LogFontRecord {
    std::int32_t height = 256;
    std::int32_t weight = 0;        // 600 and above is bold
    std::uint8_t italic = 0;
    std::uint8_t underline = 0;
    std::uint8_t strikeOut = 0;
    std::uint8_t charSet = 0;
    QString faceName = QStringLiteral("Times New Roman");
};

// The text interface: characters and their formats.
class ITextObject : public virtual com::IUnknown {
public:
    // Counted with the final terminator.
    virtual int textLength() const = 0;
    virtual QString text() const = 0;
    virtual QString characters(int start, int end) const = 0;
    virtual void setText(const QString& text) = 0;
    virtual void insertText(int position, const QString& text) = 0;
    virtual void removeText(int start, int end) = 0;
    // Text with its formats and paragraph alignments in one change (RichText::insertRuns);
    // an unknown alignment is E_INVALIDARG and changes nothing.
    virtual void insertRuns(int position, const QString& text, const std::vector<CharFormat>& formats,
                            const std::vector<FormatSpan>& spans,
                            const std::vector<ParagraphAlignment>& alignments) = 0;

    virtual CharFormat charFormat(int start, int end, std::uint32_t askMask = CfmAll) const = 0;
    virtual void setCharFormat(int start, int end, const CharFormat& format) = 0;
    virtual ParagraphFormat paragraphFormat(int start, int end) const = 0;
    virtual void setParagraphFormat(int start, int end, const ParagraphFormat& format) = 0;
    // Every paragraph's alignment, first to last, in one call: asking paragraph by paragraph
    // counts the breaks before each one.
    virtual std::vector<ParagraphAlignment> paragraphAlignments() const = 0;
    virtual void setInsertionFormat(const CharFormat& format) = 0;
    virtual void setInsertionState(int state) = 0;
    // The font record over a range (end -1: to the end).
    virtual void setFont(int start, int end, const LogFontRecord& font) = 0;

    virtual std::vector<TextRun> textRuns() const = 0;
    virtual RichText richText() const = 0;
    virtual void setRichText(const RichText& text) = 0;
};

// The text-layout interface: fit, frame, scale, the size ratio and the multi-line switch, and
// the fitting the pages use.
class ITextLayout : public virtual com::IUnknown {
public:
    virtual bool fitToFrame() const = 0;
    virtual void setFitToFrame(bool fit) = 0;
    // The text's frame: its size record.
    virtual TVekSize textFrame() const = 0;
    virtual double scale() const = 0;
    virtual void setScale(double scale) = 0;
    // The em height for a character size of 1, as a fraction of the frame height (0.85).
    virtual double sizeRatio() const = 0;
    virtual void setSizeRatio(double ratio) = 0;
    // Set (1) when the text lists several items, one per line.
    virtual bool multiLine() const = 0;
    virtual void setMultiLine(bool multiLine) = 0;

    // The largest character size at which the text fits a device rectangle (its proportions
    // count; any resolution gives the same answer), and giving the text that size (the largest
    // run gets it, the others keep their proportion).
    virtual double fittedSize(const QRect& rect) const = 0;
    virtual void setUniformSize(double size) = 0;
    // The laid-out lines as drawn in the text's own frame.
    virtual QStringList layoutLines() const = 0;
};

class IVerticalAlignment : public virtual com::IUnknown {
public:
    virtual bool wrap() const = 0;
    virtual void setWrap(bool wrap) = 0;
    virtual VerticalAlignment verticalAlignment() const = 0;
    // 0 top, 1 middle, 2 bottom; anything else is E_INVALIDARG.
    virtual void setVerticalAlignment(std::int32_t alignment) = 0;
};

class TextObject final : public ImageBase, public ITextObject, public ITextLayout, public IVerticalAlignment,
                         public LayerEffectsHolder, public PdfOperatorSource {
public:
    TextObject();
    TextObject(const TextObject& other) = default;

    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<TextObject>(*this); }
    void draw(const DrawContext& context, const TVekFrame& frame) override;
    QRect drawnBounds(const DrawContext& context, const TVekFrame& frame) const override;

    int textLength() const override { return m_text.length(); }
    QString text() const override { return m_text.text(); }
    QString characters(int start, int end) const override { return m_text.characters(start, end); }
    void setText(const QString& text) override;
    void insertText(int position, const QString& text) override;
    void removeText(int start, int end) override;
    void insertRuns(int position, const QString& text, const std::vector<CharFormat>& formats,
                    const std::vector<FormatSpan>& spans, const std::vector<ParagraphAlignment>& alignments) override;
    CharFormat charFormat(int start, int end, std::uint32_t askMask) const override;
    void setCharFormat(int start, int end, const CharFormat& format) override;
    ParagraphFormat paragraphFormat(int start, int end) const override;
    void setParagraphFormat(int start, int end, const ParagraphFormat& format) override;
    std::vector<ParagraphAlignment> paragraphAlignments() const override { return m_text.paragraphAlignments(); }
    void setInsertionFormat(const CharFormat& format) override;
    void setInsertionState(int state) override;
    void setFont(int start, int end, const LogFontRecord& font) override;
    std::vector<TextRun> textRuns() const override { return m_text.runs(); }
    RichText richText() const override { return m_text; }
    void setRichText(const RichText& text) override;

    bool fitToFrame() const override { return m_options.fit; }
    void setFitToFrame(bool fit) override;
    TVekSize textFrame() const override { return size(); }
    double scale() const override { return m_options.scale; }
    void setScale(double scale) override;
    double sizeRatio() const override { return m_options.sizeRatio; }
    void setSizeRatio(double ratio) override;
    bool multiLine() const override { return m_multiLine; }
    void setMultiLine(bool multiLine) override;
    double fittedSize(const QRect& rect) const override;
    void setUniformSize(double size) override;
    QStringList layoutLines() const override;

    bool wrap() const override { return m_options.wrap; }
    void setWrap(bool wrap) override;
    VerticalAlignment verticalAlignment() const override { return m_options.verticalAlignment; }
    void setVerticalAlignment(std::int32_t alignment) override;

    const TextBoxOptions& options() const { return m_options; }
    // How many layouts this object's draws made (a draw that could reuse the last made none).
    int drawnLayoutsMade() const { return m_drawn.made(); }
    void setOptions(const TextBoxOptions& options, bool multiLine);

protected:
    void saveContent(QDataStream& out) const override;
    void loadContent(QDataStream& in, std::uint32_t version) override;
    void effectsChanged() override { notifyChanged(); }

private:
    // The layout of the last draw, drawn again while the text (its colours as drawn), the options
    // and the frame's shape stay: a class photo draws the same captions on every page of a run.
    // A layout holds the fonts of the thread that made it, and serves that thread only; a copy
    // of the object starts without one, and on the application's thread takes the layout
    // another object drew of the same text in the same shape (a page's objects are copies made
    // for the page, and the next page's copies draw the same captions).
    class DrawnLayout {
    public:
        DrawnLayout() = default;
        DrawnLayout(const DrawnLayout&) {}
        DrawnLayout& operator=(const DrawnLayout&) { return *this; }
        // Draws `text` in the colours as drawn into the rectangle with the kept layout, made anew
        // when it does not match.
        void draw(QPainter& painter, const QRectF& rect, const RichText& text, const IColourTransform* colours,
                  const TextBoxOptions& options);
        // How many layouts were made (for tests).
        int made() const { return m_made; }

    private:
        std::mutex m_lock;
        RichText m_text;
        TextBoxOptions m_options;
        double m_aspect = 0.0;
        std::thread::id m_thread;
        std::shared_ptr<const TextBoxLayout> m_layout;
        int m_made = 0;
    };

    // What the text's draw covers as fractions of its frame (TextBoxLayout::drawnArea), kept for
    // the text, options and proportions it was worked out for: a drag asks at every step, and a
    // draw of part of a page asks of every text it might pass over. A copy takes it along.
    class DrawnArea {
    public:
        DrawnArea() = default;
        DrawnArea(const DrawnArea& other);
        DrawnArea& operator=(const DrawnArea&) { return *this; }
        // `smallestEm` as the draw on the same device takes it: what a draw leaves out, it leaves out.
        QRectF of(const RichText& text, const TextBoxOptions& options, double aspect, double smallestEm);

    private:
        mutable std::mutex m_lock;
        bool m_known = false;
        RichText m_text;
        TextBoxOptions m_options;
        double m_aspect = 0.0;
        double m_smallestEm = 0.0;
        QRectF m_area;
    };

    RichText m_text;
    TextBoxOptions m_options;
    bool m_multiLine = false;
    DrawnLayout m_drawn;
    mutable DrawnArea m_drawnArea;
};

// The curved-text interface: scale and kerning, and the inner text object that edits it.
class ICurvedText : public virtual com::IUnknown {
public:
    virtual double scale() const = 0;
    virtual void setScale(double scale) = 0;
    // Extra space between characters as a fraction of the font's em; never below 0.
    virtual double kerning() const = 0;
    virtual void setKerning(double kerning) = 0;
    // The text object that holds the characters; edits to it show in the curved text.
    virtual std::shared_ptr<TextObject> textObject() const = 0;
    // Takes the text and formats of another text object.
    virtual void setTextFrom(const ITextObject& text) = 0;
};

class ICurvedTextFont : public virtual com::IUnknown {
public:
    virtual void setFont(int start, int end, const LogFontRecord& font) = 0;
};

class CurvedText final : public ImageBase, public ICurvedText, public ICurvedTextFont, public LayerEffectsHolder,
                         public PdfOperatorSource {
public:
    CurvedText();
    CurvedText(const CurvedText& other);
    ~CurvedText() override;
    std::vector<const IImage*> containedObjects() const override;

    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<CurvedText>(*this); }
    void draw(const DrawContext& context, const TVekFrame& frame) override;
    QRect drawnBounds(const DrawContext& context, const TVekFrame& frame) const override;

    double scale() const override { return m_scale; }
    void setScale(double scale) override;
    double kerning() const override { return m_kerning; }
    void setKerning(double kerning) override;
    std::shared_ptr<TextObject> textObject() const override { return m_inner; }
    void setTextFrom(const ITextObject& text) override;
    void setFont(int start, int end, const LogFontRecord& font) override;

    // Draws the text along the arc into a device rectangle.
    void drawInto(QPainter& painter, const QRectF& rect, const IColourTransform* transform) const;

protected:
    void saveContent(QDataStream& out) const override;
    void loadContent(QDataStream& in, std::uint32_t version) override;
    void effectsChanged() override { notifyChanged(); }

private:
    // A character as set along the arc: where its baseline's middle lies, how far it is turned
    // (the painter's degrees) and the font and scale it is drawn with.
    struct SetCharacter {
        int index;
        QFont font;
        double fontScale;
        QPointF point;
        double angle;
    };
    // The characters of `text` set along the arc of `rect` (device pixels), none shrunk below
    // `smallestEm` (a share of the rectangle's height); spaces and what lies past the arc's end
    // are left out.
    std::vector<SetCharacter> setAlongArc(const RichText& text, const QRectF& rect, double smallestEm) const;

    std::shared_ptr<TextObject> m_inner;
    double m_scale = 1.0;
    double m_kerning = 0.0;
};

class IBarcode : public virtual com::IUnknown {
public:
    virtual void setData(const QString& data) = 0;
    virtual QString data() const = 0;
    // Kinds outside 0..4 are E_INVALIDARG.
    virtual void setKind(std::int32_t kind) = 0;
    virtual std::int32_t kind() const = 0;
    virtual void setCharactersPerInch(std::int16_t cpi) = 0;
    virtual std::int16_t charactersPerInch() const = 0;
    virtual void setBarColor(ColorRef colour) = 0;
    virtual ColorRef barColor() const = 0;
    // Why the data cannot be drawn as bars (empty when it can): the mark drawn instead says it.
    virtual QString encodingError() const = 0;
};

class BarcodeObject final : public ImageBase, public IBarcode, public LayerEffectsHolder, public PdfOperatorSource {
public:
    BarcodeObject();
    BarcodeObject(const BarcodeObject& other) = default;

    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<BarcodeObject>(*this); }
    void draw(const DrawContext& context, const TVekFrame& frame) override;
    QRect drawnBounds(const DrawContext& context, const TVekFrame& frame) const override;

    void setData(const QString& data) override;
    QString data() const override { return m_data; }
    void setKind(std::int32_t kind) override;
    std::int32_t kind() const override { return m_kind; }
    void setCharactersPerInch(std::int16_t cpi) override;
    std::int16_t charactersPerInch() const override { return m_cpi; }
    void setBarColor(ColorRef colour) override;
    ColorRef barColor() const override { return m_colour; }
    QString encodingError() const override;

protected:
    void saveContent(QDataStream& out) const override;
    void loadContent(QDataStream& in, std::uint32_t version) override;
    void effectsChanged() override { notifyChanged(); }

private:
    QString m_data;
    std::int32_t m_kind = 0;
    std::int16_t m_cpi = 10;
    ColorRef m_colour = 0;
};

// Loads on the calling thread the fonts that the text objects in these images use (composites are
// searched through), each set of faces once, by laying out and drawing one of their texts into a
// scratch picture. Qt keeps each thread's fonts: a first draw on this thread then finds them
// loaded rather than loading them among its other work, so a thread that would otherwise wait can
// do this ahead. Answers how many texts were laid out.
int loadTextFonts(const std::vector<ImagePtr>& images);

// The layouts the application's thread keeps for texts drawn again (a class's captions on each
// page of a print): let go of them all.
void forgetTextLayouts();
// What the application's thread keeps: its layouts and the memory they hold, in bytes (an
// estimate: the characters with their formats, and the glyphs laid out), and how many layouts
// its draws have made since the process started. None on another thread.
struct KeptTextLayouts {
    std::size_t count = 0;
    std::size_t bytes = 0;
    std::uint64_t made = 0;
};
// The most those layouts hold; a layout of a text that would take more is drawn, not kept.
constexpr std::size_t kKeptTextLayoutBytes = std::size_t(8) << 20;
KeptTextLayouts keptTextLayouts();
// What they keep from one print to the next: a class's captions and names take a small share of
// it, and the next print draws them again without laying them out.
constexpr std::size_t kTextLayoutBytesBetweenPrints = std::size_t(2) << 20;
// Trims the layouts kept to kTextLayoutBytesBetweenPrints, the largest first (an overlong text's,
// which pushed the others towards the bound): a print at its end holds no more than that, and
// keeps what fits it for the next print.
void trimTextLayouts();

// Registers text, curved text, barcode and the effect classes with the component factory
// (once). The engine's registerEngineClasses calls it.
void registerTypeClasses();

// Whether the object answers one of this family's interfaces by id (false for other ids).
bool answersTypeInterface(const com::IUnknown* object, const QUuid& interfaceId);

} // namespace vekImage
