// The tools bar of the main mode, docked on the left of its frame: which entry kinds print, the
// print queue the packs come from, subject strips and folder headers with their designs. Every
// change goes at once to the controller's setters.
#pragma once

#include "controls/shell/CommandTarget.h"
#include "foundation/Events.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class CTheDocument;
class CVintrel;

// What the tools bar lists: designs as (key, description) in the collection's order, queues as
// (key, description) in the job's order with the current queue's key.
struct VintrelToolsSource {
    struct Choice {
        QString key;
        QString description;
    };
    std::function<std::vector<Choice>()> subjectStripDesigns;
    std::function<std::vector<Choice>()> folderHeaderDesigns;
    std::function<std::vector<Choice>()> queues;
    std::function<QString()> currentQueue;
    static VintrelToolsSource FromDocument(CTheDocument& document);
};

class CVintrelToolsDlg : public QWidget, public EventSink, public CCmdTarget {
    Q_OBJECT
public:
    enum ControlId {
        IDC_PACKS = 3403,
        IDC_QUEUE = 3404,
        IDC_COMPOSITES = 3405,
        IDC_GROUPS = 3406,
        IDC_STRIPS = 3407,
        IDC_HEADERS = 3408,
        IDC_STRIP_DESIGN = 3417,
        IDC_STRIP_ALL = 3418,
        IDC_HEADER_DESIGN = 3419,
    };

    // Subscribes to the application's events, then to the document's.
    CVintrelToolsDlg(CVintrel& controller, EventSource& documentEvents, VintrelToolsSource source,
                     QWidget* parent = nullptr);
    ~CVintrelToolsDlg() override;

    int OnEvent(EventSource* source, Event* event) override;
    bool OnCmdMsg(int, CCmdUI*) override { return false; }

    QCheckBox* Check(int id) const;
    QComboBox* Combo(int id) const;

    void FillDesignLists();
    void FillQueueList();
    void EmptyQueueList();

private:
    void fillDesigns(QComboBox* combo, std::vector<QString>& keys, const std::vector<VintrelToolsSource::Choice>& designs,
                     const QString& current);
    void packsClicked();
    void queueChosen(int index);
    void stripsClicked();
    void stripAllClicked();
    void stripDesignChosen(int index);
    void headersClicked();
    void headerDesignChosen(int index);
    void applyQueueRule();
    void applyStripRule();
    void applyHeaderRule();

    CVintrel& m_controller;
    VintrelToolsSource m_source;
    QCheckBox* m_packs;
    QCheckBox* m_composites;
    QCheckBox* m_groups;
    QCheckBox* m_strips;
    QCheckBox* m_stripAll;
    QCheckBox* m_headers;
    QComboBox* m_queue;
    QComboBox* m_stripDesign;
    QComboBox* m_headerDesign;
    bool m_headerAll = false; // kept from the setting; no control shows it
    std::vector<QString> m_queueKeys;
    std::vector<QString> m_stripKeys;
    std::vector<QString> m_headerKeys;
};
