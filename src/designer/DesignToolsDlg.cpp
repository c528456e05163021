#include "designer/DesignToolsDlg.h"

CDesignToolsDlg::CDesignToolsDlg(QWidget* parent) : QWidget(parent) {}
CDesignToolsDlg::~CDesignToolsDlg() = default;
void CDesignToolsDlg::ShowNothing() {}
void CDesignToolsDlg::ShowObject(const std::shared_ptr<vekImage::IComposite>&, const vekImage::ImagePtr&) {}
void CDesignToolsDlg::ShowDesign(const std::shared_ptr<vekImage::IComposite>&, const DesignTraits&) {}
bool CDesignToolsDlg::Apply() { return true; }
QString CDesignToolsDlg::FormatLength(double, int) { return {}; }
int CDesignToolsDlg::TurnsToShownDegrees(double) { return 0; }
void CDesignToolsDlg::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }
