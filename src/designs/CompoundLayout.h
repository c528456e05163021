// The compound layout: several pack-layout designs placed one after another on one sheet, left to
// right or top to bottom, each centred across the sheet and turned where the paper needs it, with
// the members' cut marks gathered into one description for the whole sheet.
#pragma once

#include "designs/CompoundLayoutFile.h"
#include "designs/Design.h"

struct LayoutPlacement {
    DesignPtr design;
    std::int32_t frameUnits = 0;
    double width = 0.0;    // in the layout's units
    double height = 0.0;
    double reserved = 0.0;
    double offset = 0.0;   // where the member starts along the run
    bool rotated = false;
};

class CDesignCompoundLayout : public CDesign {
public:
    // Reads the layout file; its members are loaded on first use.
    static std::shared_ptr<CDesignCompoundLayout> Load(const QString& path);

    int GetKind() const override { return DesignKindPackLayout; }
    int UsesAbstractUnits() const override { return TraitsOfKind(0).usesAbstractUnits; }
    int KindConstantInt() const override { return TraitsOfKind(0).constantInt; }
    bool KindConstantBool() const override { return TraitsOfKind(0).constantBool; }
    bool HasCutMarks() const override { return TraitsOfKind(0).hasCutMarks; }
    bool CanHoldImageHoles() const override { return TraitsOfKind(0).canHoldImageHoles; }
    bool CanHaveVersions() const override { return TraitsOfKind(0).canHaveVersions; }
    bool IsCompound() const override { return true; }

    // A new sheet composite holding clones of every member's objects at the member's place.
    CompositePtr GetImage(bool forEditing) override;
    const CCutMarks& GetCutMarks() const override;
    QStringList GetFiles() const override;

    const CompoundLayoutInfo& Info() const { return m_info; }
    const std::vector<LayoutPlacement>& Placements() const;
    std::int32_t Units() const { return m_units; }
    double AcrossExtent() const { return m_acrossExtent; }
    double RunLength() const { return m_runLength; }

private:
    void LoadMembers() const;

    CompoundLayoutInfo m_info;
    mutable std::vector<LayoutPlacement> m_placements;
    mutable std::int32_t m_units = 3;
    mutable CCutMarks m_cutMarks;
    mutable double m_acrossExtent = 0.0;
    mutable double m_runLength = 0.0;
    mutable bool m_loaded = false;
};

// Whether an unmarked member of width w and height h is turned on paper of the given size
// across the run; `millimetre` is one millimetre in the units of all three.
bool CompoundMemberTurns(double w, double h, double paper, double millimetre);

// Any design file: a template, else a compound layout. Neither: the error of the one the file
// was taken for (a compound file for a template), naming the file and the cause.
DesignPtr LoadAnyDesign(const QString& path);
// The header of any design file: a template's own, else a compound layout's texts as a pack
// layout. Neither: E_FILE_INVALID naming the file.
DesignHeader ReadAnyDesignHeader(const QString& path, bool* compoundLayout = nullptr);
