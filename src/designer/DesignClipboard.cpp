#include "designer/DesignClipboard.h"

#include "details/ParseItemArray.h"

void CDesignClipboard::Clear() {}
void CDesignClipboard::Copy(vekImage::IComposite*, const ParseItemArray&) {}
std::vector<vekImage::ImagePtr> CDesignClipboard::Paste(vekImage::IComposite*) const { return {}; }
