// One-version designs held in memory and registered in a design collection for a test's life.
#pragma once

#include "designs/Design.h"
#include "designs/DesignCollection.h"
#include "imaging/model/Composite.h"

#include <QString>

#include <memory>

namespace pagestest {

// A design of one composite; `separate` is its kind's boolean constant (what IsDesignUsable
// reads), and `cutMarks` whether it answers the marks it holds.
class MemoryDesign : public CDesign {
public:
    explicit MemoryDesign(CompositePtr image, bool separate = false, bool cutMarks = false)
        : m_image(std::move(image)), m_separate(separate), m_cutMarks(cutMarks)
    {
    }
    int GetKind() const override { return 0; }
    int UsesAbstractUnits() const override { return 0; }
    int KindConstantInt() const override { return 0; }
    bool KindConstantBool() const override { return m_separate; }
    bool HasCutMarks() const override { return m_cutMarks; }
    bool HasVersions() const override { return false; }
    CompositePtr GetImage(bool) override { return m_image; }
    CompositePtr GetFirstVersionImage(bool) override { return m_image; }
    CompositePtr GetSecondVersionImage(bool) override { return m_image; }
    const CCutMarks& GetCutMarks() const override { return marks; }
    CCutMarks marks;

private:
    CompositePtr m_image;
    bool m_separate;
    bool m_cutMarks;
};

// Registers a design under a name until it goes.
class DesignScope {
public:
    DesignScope(CDesigns& designs, const QString& name, std::shared_ptr<CDesign> design)
        : m_designs(designs), m_name(name)
    {
        DesignEntry entry;
        entry.name = name;
        entry.file = QStringLiteral("/nowhere/") + name;
        entry.record = std::make_shared<DesignFileRecord>();
        entry.record->design = std::move(design);
        m_designs.Add(entry);
    }
    DesignScope(CDesigns& designs, const QString& name, CompositePtr image, bool separate = false)
        : DesignScope(designs, name, std::make_shared<MemoryDesign>(std::move(image), separate))
    {
    }
    ~DesignScope() { m_designs.Remove(m_name); }
    DesignScope(const DesignScope&) = delete;
    DesignScope& operator=(const DesignScope&) = delete;

private:
    CDesigns& m_designs;
    QString m_name;
};

} // namespace pagestest
