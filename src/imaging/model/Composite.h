// The design composite: an ordered stack of engine objects, each with a name, a frame in the
// composite's coordinates and a content placement, plus a table of named shared objects.
// Item 0 is the bottom of the stack (drawn first).
#pragma once

#include "imaging/model/Image.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <unordered_map>
#include <vector>

namespace vekImage {

// The content placement of an item. Flag 1: the content takes `frame` (in the composite's
// coordinates, normally equal to the item's frame). Flag 0: the content fills the item's frame
// (`frame` is then the relative unit frame and is not used for placing).
struct ContentPlacement {
    std::int32_t flag = 0;
    TVekFrame frame{VekUnitRelative, 0.0, 0.0, 1.0, 1.0, 0.0};

    static ContentPlacement fillsItem() { return {}; }
    static ContentPlacement at(const TVekFrame& frame) { return {1, frame}; }

    friend bool operator==(const ContentPlacement&, const ContentPlacement&) = default;
};

// The design-composite interface. Keys name an item: the item's object itself (VT_UNKNOWN or
// VT_DISPATCH), its name (VT_BSTR, without regard to case) or its index (any integer type).
// A key that names no item raises an EngineError E_INVALIDARG.
class IComposite : public virtual IImage {
public:
    // Adds the object on top of the stack. A text key names the item when `name` is empty; an
    // object key must be the object being added or empty. Adding the composite to itself or
    // to something it contains raises E_INVALIDARG. Returns the new item's index.
    virtual int Add(const com::Variant& key, const QString& name, const TVekFrame& frame,
                    const ContentPlacement& placement, const ImagePtr& object) = 0;
    // `InsertIntoComposite`: an object already in the composite is returned as it is; another
    // object is added on top, filling the whole composite, under the key's text as its name.
    virtual ImagePtr Insert(const com::Variant& key, const ImagePtr& object) = 0;
    virtual void Remove(const com::Variant& key) = 0;
    virtual void RemoveAll() = 0;
    // Stacking order; moving beyond either end leaves the item where it is.
    virtual void MoveDown(const com::Variant& key) = 0;
    virtual void MoveUp(const com::Variant& key) = 0;
    virtual void MoveToBottom(const com::Variant& key) = 0;
    virtual void MoveToTop(const com::Variant& key) = 0;
    virtual int Count() const = 0;
    // The item keeps its name, frame and placement and gets the new object.
    virtual void Replace(const com::Variant& key, const ImagePtr& object) = 0;
    virtual TVekFrame GetItemFrame(const com::Variant& key) const = 0;
    virtual void SetItemFrame(const com::Variant& key, const TVekFrame& frame) = 0;
    virtual ContentPlacement GetItemPlacement(const com::Variant& key) const = 0;
    virtual void SetItemPlacement(const com::Variant& key, const ContentPlacement& placement) = 0;

    virtual ImagePtr GetItem(const com::Variant& key) const = 0;
    virtual QString GetItemName(const com::Variant& key) const = 0;
    virtual void SetItemName(const com::Variant& key, const QString& name) = 0;
    // -1 when the key names no item (never raises for a missing item).
    virtual int IndexOf(const com::Variant& key) const = 0;

    // Named shared objects: registered under a name (and a second text), found by FindElement.
    virtual void SetNamedObject(const com::Variant& name, const QString& text, const ImagePtr& object) = 0;
    virtual ImagePtr GetNamedObject(const QString& name) const = 0;

    // A named object registered under exactly this name, else the first item of that name,
    // else the first item whose name matches it as a wildcard pattern ("*", "?"); looks into
    // nested composites after this one's own items. Null when none.
    virtual ImagePtr FindElement(const QString& nameOrPattern) const = 0;
    // Every item (nested ones included, depth first) whose name matches the pattern.
    virtual QList<ImagePtr> FindElements(const QString& pattern) const = 0;
    // Gives the item an object: a placeholder takes it as content, an image hole as its image,
    // any other item is replaced by it.
    virtual void SetElementContent(const com::Variant& key, const ImagePtr& object) = 0;

    // A frame of this composite's coordinates in another unit: relative (fractions of the
    // composite's size) or the composite's own absolute unit.
    virtual TVekFrame MapFrameToUnits(const TVekFrame& frame, std::int32_t units) const = 0;
    // An item's frame placed into `target` (the frame the composite itself is drawn in).
    virtual TVekFrame MapItemFrame(const TVekFrame& itemFrame, const TVekFrame& target) const = 0;
};

class Composite : public ImageBase, public IComposite {
public:
    Composite();
    Composite(const Composite& other);
    ~Composite() override;

    static std::shared_ptr<Composite> create() { return std::make_shared<Composite>(); }

    QUuid classId() const override;
    ImagePtr clone() const override;
    void layout(ImageLayout& layout, const TVekFrame& frame, const ParseItemPtr& parent) override;
    void draw(const DrawContext& context, const TVekFrame& frame) override;
    QRect drawnBounds(const DrawContext& context, const TVekFrame& frame) const override;

    int Add(const com::Variant& key, const QString& name, const TVekFrame& frame,
            const ContentPlacement& placement, const ImagePtr& object) override;
    ImagePtr Insert(const com::Variant& key, const ImagePtr& object) override;
    void Remove(const com::Variant& key) override;
    void RemoveAll() override;
    void MoveDown(const com::Variant& key) override;
    void MoveUp(const com::Variant& key) override;
    void MoveToBottom(const com::Variant& key) override;
    void MoveToTop(const com::Variant& key) override;
    int Count() const override { return int(m_items.size()); }
    void Replace(const com::Variant& key, const ImagePtr& object) override;
    TVekFrame GetItemFrame(const com::Variant& key) const override;
    void SetItemFrame(const com::Variant& key, const TVekFrame& frame) override;
    ContentPlacement GetItemPlacement(const com::Variant& key) const override;
    void SetItemPlacement(const com::Variant& key, const ContentPlacement& placement) override;
    ImagePtr GetItem(const com::Variant& key) const override;
    QString GetItemName(const com::Variant& key) const override;
    void SetItemName(const com::Variant& key, const QString& name) override;
    int IndexOf(const com::Variant& key) const override;
    void SetNamedObject(const com::Variant& name, const QString& text, const ImagePtr& object) override;
    ImagePtr GetNamedObject(const QString& name) const override;
    ImagePtr FindElement(const QString& nameOrPattern) const override;
    QList<ImagePtr> FindElements(const QString& pattern) const override;
    void SetElementContent(const com::Variant& key, const ImagePtr& object) override;
    TVekFrame MapFrameToUnits(const TVekFrame& frame, std::int32_t units) const override;
    TVekFrame MapItemFrame(const TVekFrame& itemFrame, const TVekFrame& target) const override;
    std::vector<const IImage*> containedObjects() const override;

    // The items in stack order, read in one pass by whoever compares a whole design at once
    // (the designer's undo ring does so on every change).
    struct Item {
        ImagePtr object;
        QString name;
        TVekFrame frame;
        ContentPlacement placement;
    };
    const std::vector<Item>& items() const { return m_items; }

    // The items that changed since the composite's change serial was `serial` (an object's own
    // change, a name, a frame, a placement, a replaced object), as indexes in stack order, each
    // once. None when that cannot be told: the stack itself changed since (items added, removed
    // or reordered, contents loaded), the log no longer reaches back that far, or changes of
    // what the composite holds are not relayed. For whoever keeps copies of a large design and
    // would otherwise compare every item at every change.
    std::optional<std::vector<int>> ChangedItemsSince(std::uint64_t serial) const;

    // The steps every copy of a composite so far took to find whether an object met before was
    // copied already (one per object looked up), so that a test can hold a copy's work to the
    // number of objects it copies.
    static std::uint64_t copySearchSteps();

protected:
    std::uint32_t contentVersion() const override { return 1; }
    void saveContent(QDataStream& out) const override;
    void loadContent(QDataStream& in, std::uint32_t version) override;
    bool listensUncounted(const IImage* object) const override { return m_listening && holdsDirectly(object); }
    void heardChange(IImage& source) override;

private:
    struct Named {
        QString name;
        QString text;
        ImagePtr object;
    };

    int indexOfKey(const com::Variant& key) const;
    int requireIndex(const com::Variant& key) const;
    void checkInsertable(const ImagePtr& object) const;
    bool contains(const IImage* object) const;
    void attach(const ImagePtr& object);
    void detach(const ImagePtr& object);
    bool holdsDirectly(const IImage* object) const;
    void resolveLinks(const std::vector<Named>& named) const;
    TVekFrame contentFrame(const Item& item) const;
    void findAll(const QString& pattern, QList<ImagePtr>& out, int depth) const;
    ImagePtr findElement(const QString& nameOrPattern, int depth) const;
    // The name index: every named item's position under its case-folded name, positions of one
    // name in stack order, so that a page naming a thousand cells finds, fills and removes them
    // without comparing names item by item.
    void indexName(const QString& name, int index);
    void unindexName(const QString& name, int index);
    void rebuildNameIndex();
    void swapItems(int a, int b);
    int indexOfName(const QString& name) const;

    // The change log: written before the change is reported, so that a listener of the
    // composite reads it whole whichever order the listeners of the changed object are told in.
    void logItem(int index);
    void logStack();
    void logEntry(const IImage* object, int index);
    struct LogEntry {
        std::uint64_t serial;     // the composite's change serial when it happened
        const IImage* object;     // an object that reported a change of its own, or null
        int index;                // else the item whose name, frame, placement or object changed
    };

    std::vector<Item> m_items;
    std::vector<LogEntry> m_log;
    std::uint64_t m_logFloor = 0;       // serials below it are no longer told by the log
    bool m_unheard = false;             // an object was attached while changes were not relayed
    // Item index of each object, built when the log is first read after the stack changed.
    mutable std::unordered_map<const IImage*, int> m_logIndex;
    mutable bool m_logIndexBuilt = false;
    mutable bool m_logIndexShared = false;   // an object held by two items
    QHash<QString, std::vector<int>> m_nameIndex;
    std::vector<Named> m_named;
    bool m_listening = false; // something was attached while relaying was on
};

} // namespace vekImage
