/*
 * Opens no window: a dialog method logs a name in `asked` and returns a public field that the
 * caller filled in beforehand. The five object editors share `objectDialog`, which can also change
 * the object it is handed, while errors go to a list of their own. Answers must be set before the
 * designer code runs, and the records are read afterwards. Nothing here clears a list or resets an
 * answer, so a second scenario on the same instance appends to the first one's log.
 */
#include "designer/ScriptedDesignerDialogs.h"

#include "imaging/text/Text.h"

bool CScriptedDesignerDialogs::objectDialog(const QString& name, const com::UnknownPtr& object)
{
    asked << name;
    // The edit runs only on a scripted OK, so an answer of false leaves the object as it was even
    // when `objectEdit` is set.
    if (objectDialogAnswer && objectEdit)
        objectEdit(object);
    return objectDialogAnswer;
}

bool CScriptedDesignerDialogs::EditText(QWidget*, const std::shared_ptr<vekImage::TextObject>& object, std::uint32_t,
                                        const vekImage::TVekSize& placedFrame)
{
    // Stored before `objectDialog` runs, so that an `objectEdit` callback can already read the new
    // frame.
    lastTextFrame = placedFrame;
    return objectDialog(QStringLiteral("text"), object);
}

bool CScriptedDesignerDialogs::EditCurvedText(QWidget*, const std::shared_ptr<vekImage::CurvedText>& object,
                                              std::uint32_t, const vekImage::TVekSize& placedFrame)
{
    lastTextFrame = placedFrame;
    return objectDialog(QStringLiteral("curved text"), object);
}

bool CScriptedDesignerDialogs::EditLabeledHolder(QWidget*, const com::UnknownPtr& object)
{
    return objectDialog(QStringLiteral("labeled holder"), object);
}

bool CScriptedDesignerDialogs::EditBarcode(QWidget*, const com::UnknownPtr& object)
{
    return objectDialog(QStringLiteral("barcode"), object);
}

bool CScriptedDesignerDialogs::EditFill(QWidget*, const com::UnknownPtr& object)
{
    return objectDialog(QStringLiteral("fill"), object);
}

int CScriptedDesignerDialogs::NewDesign(QWidget*)
{
    asked << QStringLiteral("new");
    return newDesignKind;
}

bool CScriptedDesignerDialogs::DesignProperties(QWidget*, CDesignTemplate*)
{
    asked << QStringLiteral("properties");
    return propertiesAnswer;
}

bool CScriptedDesignerDialogs::Effects(QWidget*, CDesignEffects& effects, CDesignEffects::ChangeCallback callback,
                                       void* context)
{
    asked << QStringLiteral("effects");
    // Unlike `objectEdit`, this runs whatever the answer is: a test can change the records, or
    // fire the preview callback, and then have the dialog return false.
    if (effectsEdit)
        effectsEdit(effects, callback, context);
    return effectsAnswer;
}

bool CScriptedDesignerDialogs::Options(QWidget*)
{
    asked << QStringLiteral("options");
    return optionsAnswer;
}

std::optional<CCutMarks> CScriptedDesignerDialogs::CutMarks(QWidget*, const CCutMarks&)
{
    asked << QStringLiteral("cut marks");
    return cutMarksAnswer;
}

bool CScriptedDesignerDialogs::BitmapMask(QWidget*, const vekImage::BitmapPtr&)
{
    asked << QStringLiteral("bitmap mask");
    return bitmapMaskAnswer;
}

std::optional<vekImage::BitmapPtr> CScriptedDesignerDialogs::ImageMask(QWidget*, const vekImage::BitmapPtr&)
{
    asked << QStringLiteral("image mask");
    return imageMaskAnswer;
}

QString CScriptedDesignerDialogs::OpenGraphicFile(QWidget*, const QString& folder, const QString& filters)
{
    asked << QStringLiteral("graphic file");
    lastGraphicFolder = folder;
    lastGraphicFilters = filters;
    return graphicFile;
}

void CScriptedDesignerDialogs::ShowError(QWidget*, const QString& text)
{
    errors << text;
}
