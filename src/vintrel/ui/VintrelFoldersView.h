// The folders view of the main mode: the job's folders as a tree with a tick on every item. The
// ticks choose which folders the output walk covers; each change goes to the controller as one
// call. The tick pictures are the program's own, drawn where the style puts a check indicator.
#pragma once

#include "_common/include/ObjectID.h"
#include "controls/shell/CommandTarget.h"
#include "foundation/Events.h"

#include <QString>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <set>
#include <vector>

class CTheDocument;
class CVintrel;

// What the folders view reads of the job.
struct VintrelFolderSource {
    std::function<std::vector<QString>(const QString& folder)> children; // linked child folders
    std::function<QString(const QString& folder)> name;
    static VintrelFolderSource FromDocument(CTheDocument& document);
};

// The tree itself: clicks on the tick, on the label, and Space as the view wants them.
class CVintrelFoldersTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit CVintrelFoldersTree(QWidget* parent = nullptr);
    // Where the tick of the item is drawn and hit.
    QRect TickRect(QTreeWidgetItem* item) const;

Q_SIGNALS:
    void tickClicked(QTreeWidgetItem* item);
    void labelClicked(QTreeWidgetItem* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class CVintrelFoldersView : public QWidget, public EventSink, public CCmdTarget {
    Q_OBJECT
public:
    // Subscribes to the application's events, the document's, then the controller's.
    CVintrelFoldersView(CVintrel& controller, EventSource& documentEvents, VintrelFolderSource folders,
                        QWidget* parent = nullptr);
    ~CVintrelFoldersView() override;

    int OnEvent(EventSource* source, Event* event) override;
    bool OnCmdMsg(int, CCmdUI*) override { return false; }

    CVintrelFoldersTree* Tree() const { return m_tree; }
    QTreeWidgetItem* ItemOf(const QString& folder) const;
    bool IsTicked(const QString& folder) const { return m_ticked.count(CObjectID(folder)) != 0; }
    const std::set<CObjectID>& Ticked() const { return m_ticked; }

    // The tick pictures: unticked (1) and ticked (2).
    static QPixmap TickPicture(bool ticked);

    void Fill();
    void Empty();
    // A click on the item's tick, and on its label.
    void Toggle(QTreeWidgetItem* item);
    void SelectOnly(QTreeWidgetItem* item);

private:
    static QPixmap drawTickPicture(bool ticked);
    void fillChildren(const QString& folder, QTreeWidgetItem* parent);
    void setTick(QTreeWidgetItem* item, bool ticked);
    void tickDescendants(QTreeWidgetItem* item, bool ticked);
    void tellController();

    CVintrel& m_controller;
    VintrelFolderSource m_folders;
    CVintrelFoldersTree* m_tree;
    std::map<CObjectID, QTreeWidgetItem*> m_itemByFolder;
    std::map<QTreeWidgetItem*, CObjectID> m_folderByItem;
    std::set<CObjectID> m_ticked;
};
