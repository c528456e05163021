/*
 * Runs the designer's dialogs one call at a time: each method builds its dialog on the stack, runs
 * it and turns the outcome into a plain return value before the dialog is destroyed. No state is
 * kept between calls, so the methods can be called in any order. The object dialogs share two
 * helpers, one for objects passed as com::UnknownPtr and one for the two text types. The file
 * chooser and the error box go through the ui functions instead of a dialog class.
 */
#include "designer/DesignerDialogs.h"

#include "controls/pictures/BitmapMaskDlg.h"
#include "controls/pictures/ImageMaskDlg.h"
#include "designer/DesignEditTextDlg.h"
#include "designer/DesignNewDlg.h"
#include "designer/DesignObjectDlgs.h"
#include "designer/DesignOptionsDlg.h"
#include "designs/ui/CutMarksDialog.h"
#include "imaging/text/Text.h"
#include "platform/ui/UserPrompt.h"

#include <type_traits>

namespace {

// The object is handed over before exec, so the dialog already has it when it opens. The result
// tells only whether OK closed it.
bool runObjectDialog(CDesignObjectDlg& dialog, const com::UnknownPtr& object)
{
    dialog.SetObject(object);
    return dialog.exec() == QDialog::Accepted;
}

// A plain text and a curved text alike: the characters the dialog edits sit in a relative frame
// of their own, shown in the proportions and unit of the item they are placed in.
template <class Object>
bool runTextDialog(QWidget* parent, const std::shared_ptr<Object>& object, std::uint32_t features,
                   const vekImage::TVekSize& placedFrame)
{
    CDesignEditTextDlg dialog(parent);
    // The choice is made at compile time because the two setters take different types: with an
    // ordinary if, both calls would have to compile for either object.
    if constexpr (std::is_same_v<Object, vekImage::CurvedText>)
        dialog.SetCurvedTextObject(object, features);
    else
        dialog.SetTextObject(object, features);
    dialog.SetPlacedFrame(placedFrame);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

bool CDesignerDialogs::EditText(QWidget* parent, const std::shared_ptr<vekImage::TextObject>& object,
                                std::uint32_t features, const vekImage::TVekSize& placedFrame)
{
    return runTextDialog(parent, object, features, placedFrame);
}

bool CDesignerDialogs::EditCurvedText(QWidget* parent, const std::shared_ptr<vekImage::CurvedText>& object,
                                      std::uint32_t features, const vekImage::TVekSize& placedFrame)
{
    return runTextDialog(parent, object, features, placedFrame);
}

bool CDesignerDialogs::EditLabeledHolder(QWidget* parent, const com::UnknownPtr& object)
{
    CDesignEditAttributeDlg dialog(parent);
    return runObjectDialog(dialog, object);
}

bool CDesignerDialogs::EditBarcode(QWidget* parent, const com::UnknownPtr& object)
{
    CDesignEditBarcodeDlg dialog(parent);
    return runObjectDialog(dialog, object);
}

bool CDesignerDialogs::EditFill(QWidget* parent, const com::UnknownPtr& object)
{
    CDesignEditFillDlg dialog(parent);
    return runObjectDialog(dialog, object);
}

int CDesignerDialogs::NewDesign(QWidget* parent)
{
    CDesignNewDlg dialog(parent);
    // The exec result is dropped on purpose: chosenKind alone carries the answer, cancellation
    // included.
    dialog.exec();
    return dialog.chosenKind();
}

bool CDesignerDialogs::DesignProperties(QWidget* parent, CDesignTemplate* design)
{
    CDesignPropertiesDlg dialog(design, parent);
    return dialog.exec() == QDialog::Accepted;
}

bool CDesignerDialogs::Effects(QWidget* parent, CDesignEffects& effects, CDesignEffects::ChangeCallback callback,
                               void* context)
{
    // The effects object runs its own dialog here. The callback and its context are passed on
    // unchanged, so the context must stay valid at least until RunDialog returns.
    return effects.RunDialog(callback, context, parent);
}

bool CDesignerDialogs::Options(QWidget* parent)
{
    return ShowDesignerOptions(parent);
}

std::optional<CCutMarks> CDesignerDialogs::CutMarks(QWidget* parent, const CCutMarks& marks)
{
    CDesignCutMarksDlg dialog(marks, parent);
    // The caller's marks are const and stay as they were; the edited set is only returned, and the
    // caller has to store it.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.result();
}

bool CDesignerDialogs::BitmapMask(QWidget* parent, const vekImage::BitmapPtr& picture)
{
    CBitmapMaskDlg dialog(picture, parent);
    return dialog.exec() == QDialog::Accepted;
}

std::optional<vekImage::BitmapPtr> CDesignerDialogs::ImageMask(QWidget* parent, const vekImage::BitmapPtr& mask)
{
    CImageMaskDlg dialog(mask, parent);
    // Cancel gives an empty optional, while OK may give a filled optional that holds a null
    // pointer. Callers must test the optional first, or removing a mask looks the same as
    // cancelling.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.GetMaskImageRef();
}

QString CDesignerDialogs::OpenGraphicFile(QWidget*, const QString& folder, const QString& filters)
{
    // The parent is not used: the request carries only the folder, the filter and the demand that
    // the file exists.
    ui::FileDialogRequest request;
    request.folder = folder;
    request.filter = filters;
    request.mustExist = true;
    return ui::userPrompt().chooseFile(request);
}

void CDesignerDialogs::ShowError(QWidget*, const QString& text)
{
    ui::messageBox(text, ui::Buttons::Ok, ui::Icon::Error);
}
