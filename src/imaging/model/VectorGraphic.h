// Vector graphics: the graphic file (a vector picture read from a file or from bytes; SVG through
// Qt SVG, Windows metafiles converted to SVG) and the metafile graphic that draws one into a frame
// under a fit mode.
#pragma once

#include "imaging/effects/EffectObjects.h"
#include "imaging/model/Image.h"
#include "imaging/model/PdfOperators.h"

#include <QByteArray>
#include <QSizeF>

#include <memory>

class QSvgRenderer;

namespace vekImage {

class IGraphicFile : public virtual IImage {
public:
    // S_OK: a vector picture was read. S_FALSE: the file is no vector picture we read (try it
    // as a bitmap). A failure: missing, unreadable or damaged file; `errorText` names the file.
    virtual HRESULT loadFile(const QString& path) = 0;
    virtual HRESULT loadData(const QByteArray& data) = 0;
    virtual QString errorText() const = 0;
    virtual QByteArray data() const = 0;
    virtual bool isEmpty() const = 0;
    // The picture's own size in its units (points of 1/72 inch for SVG without a size).
    virtual QSizeF naturalSize() const = 0;
};

class IVectorGraphic : public virtual IImage {
public:
    virtual std::shared_ptr<IGraphicFile> graphicFile() const = 0;
    virtual void setGraphicFile(const std::shared_ptr<IGraphicFile>& file) = 0;
};

class GraphicFile final : public ImageBase, public IGraphicFile {
public:
    GraphicFile();
    GraphicFile(const GraphicFile& other);
    ~GraphicFile() override;

    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<GraphicFile>(*this); }
    void draw(const DrawContext& context, const TVekFrame& frame) override;
    TVekSize size() const override;

    HRESULT loadFile(const QString& path) override;
    HRESULT loadData(const QByteArray& data) override;
    QString errorText() const override { return m_error; }
    QByteArray data() const override { return m_data; }
    bool isEmpty() const override { return m_data.isEmpty(); }
    QSizeF naturalSize() const override;

protected:
    void saveContent(QDataStream& out) const override;
    void loadContent(QDataStream& in, std::uint32_t version) override;

private:
    HRESULT loadBytes(const QByteArray& data, const QString& name);

    // The bytes are immutable once read, so copies share one renderer. A metafile is kept as the
    // SVG it became, so stored designs never depend on the converters.
    QByteArray m_data;
    std::shared_ptr<QSvgRenderer> m_renderer;
    QString m_error;
};

class VectorGraphic final : public ImageBase, public IVectorGraphic, public LayerEffectsHolder, public PdfOperatorSource {
public:
    VectorGraphic() = default;
    VectorGraphic(const VectorGraphic& other);
    ~VectorGraphic() override;
    std::vector<const IImage*> containedObjects() const override;

    QUuid classId() const override;
    ImagePtr clone() const override { return std::make_shared<VectorGraphic>(*this); }
    void draw(const DrawContext& context, const TVekFrame& frame) override;
    TVekSize size() const override;

    std::shared_ptr<IGraphicFile> graphicFile() const override { return m_file; }
    void setGraphicFile(const std::shared_ptr<IGraphicFile>& file) override;

protected:
    // 2: the layer effects follow the graphic file.
    std::uint32_t contentVersion() const override { return 2; }
    void saveContent(QDataStream& out) const override;
    void loadContent(QDataStream& in, std::uint32_t version) override;
    void effectsChanged() override { notifyChanged(); }

private:
    void drawContent(const DrawContext& context, const TVekFrame& frame) const;

    std::shared_ptr<IGraphicFile> m_file;
};

} // namespace vekImage
