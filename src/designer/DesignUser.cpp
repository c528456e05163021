/*
 * Pairs every Subscribe with an Unsubscribe, so a followed design must stay alive until SetDesign
 * replaces it or this object is destroyed.
 */
#include "designer/DesignUser.h"

#include "designs/Design.h"

CDesignUser::CDesignUser(CDesignInstance* design)
{
    SetDesign(design);
}

CDesignUser::~CDesignUser()
{
    if (m_design)
        m_design->Unsubscribe(this);
}

void CDesignUser::SetDesign(CDesignInstance* design)
{
    if (m_design)
        m_design->Unsubscribe(this);
    m_design = design;
    if (m_design)
        m_design->Subscribe(this);
}
