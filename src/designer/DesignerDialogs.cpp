#include "designer/DesignerDialogs.h"

#include "controls/pictures/BitmapMaskDlg.h"
#include "controls/pictures/ImageMaskDlg.h"
#include "designer/DesignEditTextDlg.h"
#include "designer/DesignNewDlg.h"
#include "designer/DesignObjectDlgs.h"
#include "designer/DesignOptionsDlg.h"
#include "designs/ui/CutMarksDialog.h"
#include "platform/ui/UserPrompt.h"

namespace {

bool runObjectDialog(CDesignObjectDlg& dialog, const com::UnknownPtr& object)
{
    dialog.SetObject(object);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

bool CDesignerDialogs::EditText(QWidget* parent, const std::shared_ptr<vekImage::TextObject>& object,
                                std::uint32_t features, const vekImage::TVekSize& placedFrame)
{
    CDesignEditTextDlg dialog(parent);
    dialog.SetTextObject(object, features);
    dialog.SetPlacedFrame(placedFrame);
    return dialog.exec() == QDialog::Accepted;
}

bool CDesignerDialogs::EditCurvedText(QWidget* parent, const std::shared_ptr<vekImage::CurvedText>& object,
                                      std::uint32_t features)
{
    CDesignEditTextDlg dialog(parent);
    dialog.SetCurvedTextObject(object, features);
    return dialog.exec() == QDialog::Accepted;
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
    return effects.RunDialog(callback, context, parent);
}

bool CDesignerDialogs::Options(QWidget* parent)
{
    return ShowDesignerOptions(parent);
}

std::optional<CCutMarks> CDesignerDialogs::CutMarks(QWidget* parent, const CCutMarks& marks)
{
    CDesignCutMarksDlg dialog(marks, parent);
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
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.GetMaskImageRef();
}

QString CDesignerDialogs::OpenGraphicFile(QWidget*, const QString& folder, const QString& filters)
{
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
