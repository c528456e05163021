// The one door through which the designer's view, frame and object insertion open a dialog: the
// object dialogs, the design dialogs, the picture dialogs, the graphic file chooser and the
// message boxes. The real factory runs the dialogs; tests give a scripted one.
#pragma once

#include "designs/CutMarks.h"
#include "designer/DesignEffects.h"
#include "foundation/VekFrame.h"
#include "imaging/pixels/Bitmap.h"
#include "platform/com/ComObject.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class CDesignTemplate;
class QWidget;

namespace vekImage {
class CurvedText;
class TextObject;
}

class IDesignerDialogs {
public:
    virtual ~IDesignerDialogs() = default;

    // Object dialogs: each edits the object it is given and answers true for OK. A text or a
    // curved text is edited in the frame of the item it is placed in (`placedFrame`, its
    // absolute size).
    virtual bool EditText(QWidget* parent, const std::shared_ptr<vekImage::TextObject>& object,
                          std::uint32_t features, const vekImage::TVekSize& placedFrame) = 0;
    virtual bool EditCurvedText(QWidget* parent, const std::shared_ptr<vekImage::CurvedText>& object,
                                std::uint32_t features, const vekImage::TVekSize& placedFrame) = 0;
    virtual bool EditLabeledHolder(QWidget* parent, const com::UnknownPtr& object) = 0;
    virtual bool EditBarcode(QWidget* parent, const com::UnknownPtr& object) = 0;
    virtual bool EditFill(QWidget* parent, const com::UnknownPtr& object) = 0;

    // Design dialogs. NewDesign answers the kind chosen (8 subject strip, 9 folder header) or -1.
    virtual int NewDesign(QWidget* parent) = 0;
    virtual bool DesignProperties(QWidget* parent, CDesignTemplate* design) = 0;
    // Edits the records in place; the callback previews every stored page change.
    virtual bool Effects(QWidget* parent, CDesignEffects& effects, CDesignEffects::ChangeCallback callback,
                         void* context) = 0;
    // True for OK (the caller lays the canvas out again).
    virtual bool Options(QWidget* parent) = 0;
    // The marks as closed with OK; none for Cancel.
    virtual std::optional<CCutMarks> CutMarks(QWidget* parent, const CCutMarks& marks) = 0;

    // Picture dialogs. BitmapMask changes the picture only on OK. ImageMask answers the mask chosen
    // with OK (null: no mask); none for Cancel.
    virtual bool BitmapMask(QWidget* parent, const vekImage::BitmapPtr& picture) = 0;
    virtual std::optional<vekImage::BitmapPtr> ImageMask(QWidget* parent, const vekImage::BitmapPtr& mask) = 0;

    // The open-file dialog for graphics, starting in `folder`, with a Qt name filter list; an
    // empty path for Cancel.
    virtual QString OpenGraphicFile(QWidget* parent, const QString& folder, const QString& filters) = 0;

    // The error box of the designer's commands.
    virtual void ShowError(QWidget* parent, const QString& text) = 0;
};

// Runs the real dialogs, modal over `parent`.
class CDesignerDialogs : public IDesignerDialogs {
public:
    bool EditText(QWidget* parent, const std::shared_ptr<vekImage::TextObject>& object, std::uint32_t features,
                  const vekImage::TVekSize& placedFrame) override;
    bool EditCurvedText(QWidget* parent, const std::shared_ptr<vekImage::CurvedText>& object,
                        std::uint32_t features, const vekImage::TVekSize& placedFrame) override;
    bool EditLabeledHolder(QWidget* parent, const com::UnknownPtr& object) override;
    bool EditBarcode(QWidget* parent, const com::UnknownPtr& object) override;
    bool EditFill(QWidget* parent, const com::UnknownPtr& object) override;
    int NewDesign(QWidget* parent) override;
    bool DesignProperties(QWidget* parent, CDesignTemplate* design) override;
    bool Effects(QWidget* parent, CDesignEffects& effects, CDesignEffects::ChangeCallback callback,
                 void* context) override;
    bool Options(QWidget* parent) override;
    std::optional<CCutMarks> CutMarks(QWidget* parent, const CCutMarks& marks) override;
    bool BitmapMask(QWidget* parent, const vekImage::BitmapPtr& picture) override;
    std::optional<vekImage::BitmapPtr> ImageMask(QWidget* parent, const vekImage::BitmapPtr& mask) override;
    QString OpenGraphicFile(QWidget* parent, const QString& folder, const QString& filters) override;
    void ShowError(QWidget* parent, const QString& text) override;
};
