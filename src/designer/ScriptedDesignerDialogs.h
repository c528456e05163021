// A dialog factory for tests: every dialog answers what the test scripted, runs the test's own
// edit on the object when one is given, and records that it was asked.
#pragma once

#include "designer/DesignerDialogs.h"

#include <QStringList>

#include <functional>

class CScriptedDesignerDialogs : public IDesignerDialogs {
public:
    // What the object dialogs answer (true: OK), and an edit they make on OK.
    bool objectDialogAnswer = true;
    std::function<void(const com::UnknownPtr&)> objectEdit;
    int newDesignKind = -1;
    bool propertiesAnswer = false;
    bool effectsAnswer = false;
    // Run on the records before the effects dialog answers (a live preview calls the callback).
    std::function<void(CDesignEffects&, CDesignEffects::ChangeCallback, void*)> effectsEdit;
    bool optionsAnswer = false;
    std::optional<CCutMarks> cutMarksAnswer;
    bool bitmapMaskAnswer = true;
    std::optional<vekImage::BitmapPtr> imageMaskAnswer;
    QString graphicFile;   // empty: Cancel
    QString lastGraphicFolder;
    QString lastGraphicFilters;

    // Which dialogs ran, in order ("text", "curved text", "labeled holder", "barcode", "fill",
    // "new", "properties", "effects", "options", "cut marks", "bitmap mask", "image mask",
    // "graphic file"), and the errors shown.
    QStringList asked;
    QStringList errors;
    // The item frame the last text or curved-text dialog was given.
    vekImage::TVekSize lastTextFrame;

    bool EditText(QWidget*, const std::shared_ptr<vekImage::TextObject>& object, std::uint32_t,
                  const vekImage::TVekSize& placedFrame) override;
    bool EditCurvedText(QWidget*, const std::shared_ptr<vekImage::CurvedText>& object, std::uint32_t,
                        const vekImage::TVekSize& placedFrame) override;
    bool EditLabeledHolder(QWidget*, const com::UnknownPtr& object) override;
    bool EditBarcode(QWidget*, const com::UnknownPtr& object) override;
    bool EditFill(QWidget*, const com::UnknownPtr& object) override;
    int NewDesign(QWidget*) override;
    bool DesignProperties(QWidget*, CDesignTemplate*) override;
    bool Effects(QWidget*, CDesignEffects& effects, CDesignEffects::ChangeCallback callback, void* context) override;
    bool Options(QWidget*) override;
    std::optional<CCutMarks> CutMarks(QWidget*, const CCutMarks& marks) override;
    bool BitmapMask(QWidget*, const vekImage::BitmapPtr& picture) override;
    std::optional<vekImage::BitmapPtr> ImageMask(QWidget*, const vekImage::BitmapPtr& mask) override;
    QString OpenGraphicFile(QWidget*, const QString& folder, const QString& filters) override;
    void ShowError(QWidget*, const QString& text) override;

private:
    bool objectDialog(const QString& name, const com::UnknownPtr& object);
};
