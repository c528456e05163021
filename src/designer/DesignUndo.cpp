#include "designer/DesignUndo.h"

#include "details/ParseItemArray.h"

struct CDesignUndo::Item {};
struct CDesignUndo::Entry {
    std::vector<int> selection;
};

CDesignUndo::CDesignUndo(int capacity) : m_capacity(capacity) {}
CDesignUndo::~CDesignUndo() = default;
void CDesignUndo::Reset(vekImage::IComposite*) {}
void CDesignUndo::Push(vekImage::IComposite*) {}
void CDesignUndo::SetSelection(std::vector<int>) {}
bool CDesignUndo::Undo(vekImage::IComposite*) { return false; }
bool CDesignUndo::Redo(vekImage::IComposite*) { return false; }
const std::vector<int>& CDesignUndo::CurrentSelection() const
{
    static const std::vector<int> none;
    return none;
}
std::shared_ptr<const vekImage::IImage> CDesignUndo::FrozenObject(int) const { return {}; }
int CDesignUndo::ItemCount() const { return 0; }
int CDesignUndo::wrap(int index) const { return index; }
void CDesignUndo::fill(Entry&, vekImage::IComposite&, const Entry*) {}
void CDesignUndo::restore(Entry&, vekImage::IComposite&) {}

std::vector<int> SelectionIndexes(const ParseItemArray&) { return {}; }
ParseItemArray SelectionFromIndexes(const std::vector<vekImage::ParseItemPtr>&, const std::vector<int>&) { return {}; }
