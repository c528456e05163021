// CDesignUser: the base of every designer window that follows one design, subscribed to that
// design's event source for as long as it follows it.
#pragma once

#include "foundation/Events.h"

class CDesignInstance;

class CDesignUser : public EventSink {
public:
    explicit CDesignUser(CDesignInstance* design = nullptr);
    ~CDesignUser() override;

    CDesignUser(const CDesignUser&) = delete;
    CDesignUser& operator=(const CDesignUser&) = delete;

    // Leaves the current design's source and joins the new one's; the same design again moves
    // this sink to the end of the source's list.
    void SetDesign(CDesignInstance* design);
    CDesignInstance* GetDesign() const { return m_design; }

private:
    CDesignInstance* m_design = nullptr;
};
