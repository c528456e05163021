#include "designs/CompoundLayout.h"

#include "foundation/Exceptions.h"
#include "foundation/VekFrame.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace vekImage;

namespace {

[[noreturn]] void layoutError(HRESULT hr, const QString& text)
{
    throw CMyException(hr, text);
}

} // namespace

bool CompoundMemberTurns(double w, double h, double paper, double s)
{
    const auto fit = [&](double x) { return paper <= x ? paper : x; };
    const double c = fit(h) * w;
    const double b = fit(w) * h;
    const double a = (w - s) * (h - s);
    if (b == c)
        return h < w;
    if (b < a && c < a)
        return b > c;
    if (b < a)
        return false;
    if (c < a)
        return true;
    return b < c;
}

std::shared_ptr<CDesignCompoundLayout> CDesignCompoundLayout::Load(const QString& path)
{
    auto layout = std::make_shared<CDesignCompoundLayout>();
    LoadCompoundLayoutFile(path, layout->m_info);
    return layout;
}

QStringList CDesignCompoundLayout::GetFiles() const
{
    QStringList files;
    for (const LayoutEntry& entry : m_info.layouts)
        files << m_info.folder + entry.file;
    return files;
}

const CCutMarks& CDesignCompoundLayout::GetCutMarks() const
{
    if (!m_loaded)
        LoadMembers();
    return m_cutMarks;
}

const std::vector<LayoutPlacement>& CDesignCompoundLayout::Placements() const
{
    if (!m_loaded)
        LoadMembers();
    return m_placements;
}

void CDesignCompoundLayout::LoadMembers() const
{
    const QString layoutName = QDir::toNativeSeparators(m_info.folder + m_info.fileName);
    if (m_info.paperUnits == 0)
        m_units = VekUnitInch;
    else if (m_info.paperUnits == 1)
        m_units = VekUnitMillimetre;
    else
        layoutError(E_FILE_INVALID, QStringLiteral("The paper unit is invalid in \"%1\"").arg(layoutName));
    m_placements.clear();
    m_cutMarks.Reset();
    m_cutMarks.setUnits(m_units);
    m_cutMarks.setAlongX(m_info.orientation == 0);
    m_acrossExtent = 0.0;
    m_runLength = 0.0;
    const double paper = m_info.paperSize;
    const double s = ConvertLengthUnits(1.0, VekUnitMillimetre, m_units); // one millimetre
    std::vector<CutMark> marks;
    const auto& entries = m_info.layouts;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const LayoutEntry& entry = entries[i];
        const QString memberPath = m_info.folder + entry.file;
        const QString memberName = QDir::toNativeSeparators(memberPath);
        // A member must be a regular file: a folder, a device or a missing file is refused
        // before anything tries to open it.
        const QFileInfo memberInfo(memberPath);
        if (!memberInfo.isFile())
            layoutError(E_CANNOT_OPEN_FILE, QStringLiteral("The member \"%1\" of the compound layout \"%2\" is not a file")
                                                .arg(memberName, layoutName));
        DesignPtr member;
        try {
            member = LoadDesignFileReadOnly(memberPath);
        } catch (const std::exception& error) {
            layoutError(E_FILE_INVALID, QStringLiteral("The member \"%1\" of the compound layout \"%2\" cannot be loaded: %3")
                                            .arg(memberName, layoutName, QString::fromUtf8(error.what())));
        }
        if (!member)
            layoutError(E_POINTER, QStringLiteral("The member \"%1\" of the compound layout \"%2\" is missing").arg(memberName, layoutName));
        if (member->IsCompound() || member->GetKind() != DesignKindPackLayout)
            layoutError(E_FILE_INVALID, QStringLiteral("The member \"%1\" of the compound layout \"%2\" is not a pack layout")
                                            .arg(memberName, layoutName));
        const CompositePtr image = member->GetImage(false);
        const TVekSize size = image->size();
        LayoutPlacement placement;
        placement.design = member;
        placement.frameUnits = m_units;
        placement.width = ConvertLengthUnits(size.width, size.units, m_units);
        placement.height = ConvertLengthUnits(size.height, size.units, m_units);
        const CCutMarks& memberMarks = member->GetCutMarks();
        bool memberHasHard = false;
        if (!memberMarks.IsEmpty()) {
            placement.rotated = !memberMarks.alongX();
            for (const CutMark& mark : memberMarks.marks()) {
                marks.push_back({ConvertLengthUnits(mark.offset, memberMarks.units(), m_units) + m_runLength, mark.hard, false});
                memberHasHard = memberHasHard || mark.hard;
            }
        } else {
            placement.rotated = CompoundMemberTurns(placement.width, placement.height, paper, s);
        }
        const double across = placement.rotated ? placement.width : placement.height;
        const double along = placement.rotated ? placement.height : placement.width;
        m_acrossExtent = std::max(m_acrossExtent, across);
        placement.offset = m_runLength;
        m_runLength += along;
        if (entry.cutAfter && i + 1 < entries.size()) {
            const LayoutEntry& next = entries[i + 1];
            const bool nextEndsRun = next.cutAfter || i + 2 == entries.size();
            const bool pieceFlag = !memberHasHard && next.file.toUtf8() == entry.file.toUtf8() && nextEndsRun;
            marks.push_back({m_runLength, true, pieceFlag});
        }
        m_placements.push_back(std::move(placement));
    }
    m_cutMarks.setMarks(std::move(marks));
    m_loaded = true;
}

CompositePtr CDesignCompoundLayout::GetImage(bool forEditing)
{
    if (!m_loaded)
        LoadMembers();
    const bool topDown = m_info.orientation == 1;
    auto sheet = Composite::create();
    sheet->setSize(topDown ? TVekSize(m_units, m_acrossExtent, m_runLength) : TVekSize(m_units, m_runLength, m_acrossExtent));
    for (const LayoutPlacement& placement : m_placements) {
        const double along = placement.rotated ? placement.height : placement.width;
        double x, y, turn;
        if (topDown) {
            x = m_acrossExtent / 2.0;
            y = placement.offset + along / 2.0;
            turn = placement.rotated ? 0.0 : 0.25;
        } else {
            x = placement.offset + along / 2.0;
            y = m_acrossExtent / 2.0;
            turn = placement.rotated ? 0.25 : 0.0;
        }
        // In a top-down run an unturned member lies across, so its frame is turned; a member
        // turned for the paper lies along the run as drawn.
        const CompositePtr image = placement.design->GetImage(forEditing);
        if (!image)
            continue;
        const TVekFrame frame(m_units, x, y, placement.width, placement.height, turn);
        sheet->Add(com::Variant(), QString(), frame, ContentPlacement::fillsItem(), image->clone());
    }
    return sheet;
}

namespace {

DesignPtr loadAnyDesign(const QString& path)
{
    // Most are templates, read whole at once: nothing more of the file is read to tell its kind.
    if (DesignPtr design = LoadDesignFileFromOneRead(1, path))
        return design;
    // A compound file can only be a template, and its own error says what is wrong with it, as it
    // says why a file that cannot be opened at all cannot be read; any other file is a compound
    // layout or nothing, and the layout's reader says why not.
    const HRESULT kind = storage::isStorageFile(path);
    if (kind == S_OK || FAILED(kind))
        return LoadDesignFileReadOnly(path);
    try {
        return CDesignCompoundLayout::Load(path);
    } catch (const CMyException& error) {
        if (error.Error() != E_FILE_INVALID)
            throw;
    }
    throw DesignFileError(path, E_FILE_INVALID, QStringLiteral("It is neither a design template nor a compound layout"));
}

DesignHeader readAnyDesignHeader(const QString& path, bool* compoundLayout)
{
    // Templates are the common case: their header is read at once, and only a file that is no
    // compound file at all is tried as a layout.
    try {
        return ReadDesignHeaderFromFile(path);
    } catch (const CMyException&) {
        // A file that cannot be opened at all is no layout either: the template's error says why.
        const HRESULT kind = storage::isStorageFile(path);
        if (kind == S_OK || FAILED(kind))
            throw;
    }
    CompoundLayoutInfo info;
    try {
        LoadCompoundLayoutFile(path, info);
    } catch (const CMyException&) {
        throw DesignFileError(path, E_FILE_INVALID, QStringLiteral("It is neither a design template nor a compound layout"));
    }
    DesignHeader header;
    header.kind = DesignKindPackLayout;
    header.description = info.description;
    header.key = info.key;
    header.priceCode = info.priceCode;
    header.sizeCode = info.sizeCode;
    if (compoundLayout)
        *compoundLayout = true;
    return header;
}

} // namespace

DesignPtr LoadAnyDesign(const QString& path)
{
    DesignPtr design;
    ReadAsTheFileStands(path, [&] { design = loadAnyDesign(path); });
    return design;
}

DesignHeader ReadAnyDesignHeader(const QString& path, bool* compoundLayout)
{
    DesignHeader header;
    bool compound = false;
    ReadAsTheFileStands(path, [&] { header = readAnyDesignHeader(path, &compound); });
    if (compoundLayout)
        *compoundLayout = compound;
    return header;
}
