// Property bags: the interfaces through which a component stores its settings by name.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/Variant.h"

namespace com {

// Receives the errors of a bag read; the program passes none.
class IErrorLog : public virtual IUnknown {
public:
    virtual HRESULT AddError(const QString& propertyName, HRESULT error) = 0;
};

class IPropertyBag : public virtual IUnknown {
public:
    // value's type on entry is the type asked for (VT_EMPTY: the stored type).
    virtual HRESULT Read(const QString& name, Variant* value, IErrorLog* log) = 0;
    virtual HRESULT Write(const QString& name, const Variant& value) = 0;
};

class IPersistPropertyBag : public virtual IUnknown {
public:
    virtual HRESULT GetClassID(QUuid* clsid) = 0;
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IPropertyBag* bag, IErrorLog* log) = 0;
    virtual HRESULT Save(IPropertyBag* bag, bool clearDirty, bool saveAllProperties) = 0;
};

// The optional text interface of an output component: one text out, one text in.
class IObjectText : public virtual IUnknown {
public:
    virtual HRESULT GetText(QString* text) = 0;
    virtual HRESULT SetText(const QString& text) = 0;
};

} // namespace com
