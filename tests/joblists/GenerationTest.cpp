// Change counts of the job's lists: the document skips saving a list whose count did not move
// since its last save, so a path that changes a list without a new count loses the change.
#include "joblists/CompositesList.h"
#include "joblists/FoldersList.h"
#include "joblists/GroupsList.h"
#include "joblists/ItemRelationships.h"
#include "joblists/ItemsList.h"
#include "joblists/MatchTable.h"
#include "joblists/ObjectLinks.h"
#include "joblists/PictureLists.h"

#include "../details/ArchiveTesting.h"

#include <functional>
#include <set>
#include <string>

using namespace testing_archive;

namespace {

// One list of each kind, with at least one entry in each, so that every edit, unlink and removal
// in the table of changes has something to act on.
struct Lists {
    CItemsList items;
    CFoldersList folders;
    CMatchTable match;
    CObjectLinksOneOne oneOne;
    CObjectLinksOneMany oneMany;
    CObjectLinksManyMany manyMany;
    CItemRelationships relationships;
    CCompositesList composites;
    CGroupsList groups;
    CGraphics graphics;
    CMasks masks;
    CBackgrounds backgrounds;

    // The ids here are the ones used by kChanges and lookAtEverything. Changing "1", "10", "100",
    // "50", "60" or "G1" means changing them there as well, or those calls would miss their entry.
    Lists()
    {
        graphics.Set("G1", PictureRecord{"logo.svg", {}, 0});
        masks.Set("M1", PictureRecord{});
        backgrounds.Set("B1", PictureRecord{});
        ItemRecord item;
        item.id = CObjectID("1");
        item.label = "Ann";
        items.Add(item);
        FolderRecord folder;
        folder.id = CObjectID("10");
        folder.name = "Class";
        folders.Add(folder);
        MatchRow row;
        row.id = CObjectID("100");
        row.number = 5;
        row.entry.kind = 1;
        // Ties the row to item "1", so the walk over FindBySubject("1") has a row to visit.
        row.entry.subjectId = CObjectID("1");
        match.AddRow(row);
        oneOne.Link("1", "2");
        oneMany.Link("1", "10");
        manyMany.Link("1", "10");
        const QString name = "sister";
        relationships.Add("1", "2", &name);
        CComposite composite;
        composite.name = "Class photo";
        composite.items.lists[1].push_back("1");
        composites.Put("50", composite);
        GroupRecord group;
        group.name = "Group";
        groups.Add("60", group);
    }
};

// Writes list and reads the bytes back into it.
template <class List>
void reread(List& list)
{
    // The bytes are complete before the read begins, so the list can be overwritten from its own
    // content. The content ends up as it was, yet the read must still count as a change.
    const QByteArray bytes = bytesOf([&](vek::Archive& a) { list.Write(a); });
    read(bytes, [&](vek::Archive& a) { list.Read(a); });
}

// One way of changing one list. The generation function takes a const reference, so looking at the
// count cannot itself go through a writing overload.
struct Case {
    const char* name;
    std::function<std::uint64_t(const Lists&)> generation;
    std::function<void(Lists&)> change;
};

// Makes a small function that returns the count of the named member; the member is pasted in as
// text, so it works although the lists have unrelated types.
#define GEN(member) [](const Lists& l) { return l.member.GetGeneration(); }

// A new method that changes a list needs a row here to be covered. Rows do not depend on each
// other, because the test builds fresh lists for each one; that is why a Clear can stand before a
// Read of the same list.
const Case kChanges[] = {
    {"items Add", GEN(items), [](Lists& l) { l.items.Add(ItemRecord()); }},
    {"items Edit", GEN(items), [](Lists& l) { l.items.Edit("1")->retouch = true; }},
    {"items Clear", GEN(items), [](Lists& l) { l.items.Clear(); }},
    {"items Read", GEN(items), [](Lists& l) { reread(l.items); }},
    {"items Read with source", GEN(items),
     [](Lists& l) {
         // This overload takes the buffer as well as the archive, so the archive must be opened
         // over the same bytes that are passed as the source.
         QByteArray bytes = bytesOf([&](vek::Archive& a) { l.items.Write(a); });
         vek::ArchiveMemory archive(bytes.data(), std::uint32_t(bytes.size()));
         l.items.Read(archive, bytes);
     }},
    {"folders Add", GEN(folders), [](Lists& l) { l.folders.Add(FolderRecord()); }},
    {"folders Edit", GEN(folders), [](Lists& l) { l.folders.Edit("10")->name = "x"; }},
    {"folders Clear", GEN(folders), [](Lists& l) { l.folders.Clear(); }},
    {"folders Read", GEN(folders), [](Lists& l) { reread(l.folders); }},
    {"match AddRow", GEN(match), [](Lists& l) { l.match.AddRow(MatchRow()); }},
    {"match Edit", GEN(match), [](Lists& l) { l.match.Edit("100")->poses = "x"; }},
    {"match SetFlag", GEN(match), [](Lists& l) { l.match.SetFlag(true); }},
    {"match Clear", GEN(match), [](Lists& l) { l.match.Clear(); }},
    {"match Read", GEN(match), [](Lists& l) { reread(l.match); }},
    {"one-one Link", GEN(oneOne), [](Lists& l) { l.oneOne.Link("3", "4"); }},
    {"one-one Unlink", GEN(oneOne), [](Lists& l) { l.oneOne.Unlink("1"); }},
    {"one-one Clear", GEN(oneOne), [](Lists& l) { l.oneOne.Clear(); }},
    {"one-one Read", GEN(oneOne), [](Lists& l) { reread(l.oneOne); }},
    {"one-one assigned", GEN(oneOne), [](Lists& l) { l.oneOne = CObjectLinksOneOne(); }},
    {"one-many Link", GEN(oneMany), [](Lists& l) { l.oneMany.Link("2", "10"); }},
    {"one-many UnlinkChild", GEN(oneMany), [](Lists& l) { l.oneMany.UnlinkChild("1"); }},
    {"one-many UnlinkParent", GEN(oneMany), [](Lists& l) { l.oneMany.UnlinkParent("10"); }},
    {"one-many Clear", GEN(oneMany), [](Lists& l) { l.oneMany.Clear(); }},
    {"one-many Read", GEN(oneMany), [](Lists& l) { reread(l.oneMany); }},
    {"many-many Link", GEN(manyMany), [](Lists& l) { l.manyMany.Link("2", "10"); }},
    {"many-many Unlink", GEN(manyMany), [](Lists& l) { l.manyMany.Unlink("1", "10"); }},
    {"many-many Clear", GEN(manyMany), [](Lists& l) { l.manyMany.Clear(); }},
    {"many-many Read", GEN(manyMany), [](Lists& l) { reread(l.manyMany); }},
    {"relationships Add", GEN(relationships), [](Lists& l) { l.relationships.Add("3", "2", nullptr); }},
    {"relationships Clear", GEN(relationships), [](Lists& l) { l.relationships.Clear(); }},
    {"relationships Read", GEN(relationships), [](Lists& l) { reread(l.relationships); }},
    {"composites Put", GEN(composites), [](Lists& l) { l.composites.Put("51", CComposite()); }},
    {"composites Put over", GEN(composites), [](Lists& l) { l.composites.Put("50", CComposite()); }},
    {"composites Edit", GEN(composites), [](Lists& l) { l.composites.Edit("50")->name = "x"; }},
    {"composites Clear", GEN(composites), [](Lists& l) { l.composites.Clear(); }},
    {"composites Read", GEN(composites), [](Lists& l) { reread(l.composites); }},
    {"groups Add", GEN(groups), [](Lists& l) { l.groups.Add("61", GroupRecord()); }},
    {"groups Edit", GEN(groups), [](Lists& l) { l.groups.Edit("60")->name = "x"; }},
    {"groups Clear", GEN(groups), [](Lists& l) { l.groups.Clear(); }},
    {"groups Read", GEN(groups), [](Lists& l) { reread(l.groups); }},
    {"graphics Set", GEN(graphics), [](Lists& l) { l.graphics.Set("G2", PictureRecord()); }},
    {"graphics Set over", GEN(graphics), [](Lists& l) { l.graphics.Set("G1", PictureRecord()); }},
    {"graphics Get for writing", GEN(graphics), [](Lists& l) { l.graphics.Get("G1").text = "x"; }},
    {"graphics Remove", GEN(graphics), [](Lists& l) { l.graphics.Remove("G1"); }},
    {"graphics Clear", GEN(graphics), [](Lists& l) { l.graphics.Clear(); }},
    {"graphics Read", GEN(graphics), [](Lists& l) { reread(l.graphics); }},
    {"masks Remove", GEN(masks), [](Lists& l) { l.masks.Remove("M1"); }},
    {"masks Read", GEN(masks), [](Lists& l) { reread(l.masks); }},
    {"backgrounds Remove", GEN(backgrounds), [](Lists& l) { l.backgrounds.Remove("B1"); }},
    {"backgrounds Clear", GEN(backgrounds), [](Lists& l) { l.backgrounds.Clear(); }},
};

// Everything that only looks: writing included.
void lookAtEverything(const Lists& l)
{
    // One sink takes the output of every list in turn; its content is never looked at. Because the
    // lists come in as const, graphics.Get picks the reading overload here, while the same call on
    // a changeable list counts as a change.
    vek::ArchiveMemory sink;
    (void)l.items.Get("1");
    (void)l.items.GetAt(0);
    (void)l.items.FindByName("ann");
    // The cursor is replaced by the next one until it is no longer valid, so the loop also holds
    // for an empty list.
    for (auto c = l.items.GetFirst(CItemsList::LabelOrder); c.valid; c = l.items.GetNext(c))
        (void)c.GetItem();
    l.items.Write(sink);
    (void)l.folders.Get("10");
    (void)l.folders.GetAt(0);
    l.folders.Write(sink);
    (void)l.match.Get("100");
    for (auto c = l.match.FindBySubject("1"); c.valid; c = l.match.GetNext(c))
        (void)c.GetRow();
    l.match.Write(sink);
    (void)l.oneOne.GetLinked("1");
    l.oneOne.Write(sink);
    (void)l.oneMany.GetAncestors("1");
    (void)l.oneMany.GetChildren("10");
    l.oneMany.Write(sink);
    (void)l.manyMany.GetLinked("10");
    l.manyMany.Write(sink);
    (void)l.relationships.Get("1", "2");
    l.relationships.Write(sink);
    (void)l.composites.GetConst("50");
    (void)l.composites.GetIDs();
    (void)l.composites.FindByName("Class photo");
    l.composites.Write(sink);
    (void)l.groups.Get("60");
    l.groups.Write(sink);
    (void)l.graphics.Get("G1");
    (void)l.graphics.Contains("G1");
    (void)l.graphics.GetIDs();
    l.graphics.Write(sink);
    l.masks.Write(sink);
    l.backgrounds.Write(sink);
}

std::vector<std::uint64_t> allGenerations(const Lists& l)
{
    // The order is relied on: the editor test picks lists by position, with 0 items, 1 folders, 2
    // match, 7 composites and 8 groups. Insert a new list at the end, or adjust those positions.
    return {l.items.GetGeneration(),         l.folders.GetGeneration(),    l.match.GetGeneration(),
            l.oneOne.GetGeneration(),        l.oneMany.GetGeneration(),    l.manyMany.GetGeneration(),
            l.relationships.GetGeneration(), l.composites.GetGeneration(), l.groups.GetGeneration(),
            l.graphics.GetGeneration(),      l.masks.GetGeneration(),      l.backgrounds.GetGeneration()};
}

} // namespace

TEST(ListGenerations, EveryChangeGivesANewValueNeverSeenBefore)
{
    // Kept across all rows, so a value may not repeat between lists, kinds of list or rounds. The
    // first row adds 12 values for the new lists and 1 for the change; the second must then bring
    // 13 more, none of them among those. Counters that start from the same number in each list
    // would fail at once.
    std::set<std::uint64_t> seen;
    for (const Case& c : kChanges) {
        Lists lists;
        for (std::uint64_t value : allGenerations(lists))
            EXPECT_TRUE(seen.insert(value).second) << c.name << ": a new list repeats a value";
        // Taken after the lists were filled, so only the change under test lies between the two
        // values.
        const std::uint64_t before = c.generation(lists);
        c.change(lists);
        const std::uint64_t after = c.generation(lists);
        EXPECT_NE(after, before) << c.name;
        // The comparison above catches a count that stood still; this one also catches a count
        // that moved back to a value used earlier, by this list or another.
        EXPECT_TRUE(seen.insert(after).second) << c.name << ": the value came back";
    }
}

TEST(ListGenerations, LookingChangesNothing)
{
    // Being const, the lists can only be reached through their reading methods, and filling them
    // in the constructor is already over when the first counts are taken.
    const Lists lists;
    const std::vector<std::uint64_t> before = allGenerations(lists);
    lookAtEverything(lists);
    EXPECT_EQ(allGenerations(lists), before);

    // A copy is another list: it does not carry the value of the original.
    const CObjectLinksOneMany copy = lists.oneMany;
    EXPECT_NE(copy.GetGeneration(), lists.oneMany.GetGeneration());
}

TEST(ListGenerations, ClearingAnEmptyListTwiceGivesTwoValues)
{
    CItemsList items;
    // The list is empty before and after both calls, so Clear may not skip the new count on the
    // ground that nothing was there to remove.
    items.Clear();
    const std::uint64_t first = items.GetGeneration();
    items.Clear();
    EXPECT_NE(items.GetGeneration(), first);
}

TEST(ListGenerations, AnEditorKeptAcrossASaveMovesTheGenerationAtEachWrite)
{
    // A grid keeps its editor; the save in between remembers the value it wrote.
    Lists l;
    // Each Edit runs once, while this vector is built and before any count is remembered. The
    // later calls only go through the stored editors, so a count that moved only in Edit itself
    // would fail. The lists are declared first and so outlive the editors taken from them.
    const std::vector<std::function<void()>> writes = {
        [editor = l.items.Edit("1")] { editor->label = "A"; },
        [editor = l.folders.Edit("10")] { editor->name = "B"; },
        [editor = l.match.Edit("100")] { editor->poses = "C"; },
        [editor = l.composites.Edit("50")] { editor->name = "D"; },
        [editor = l.groups.Edit("60")] { editor->name = "E"; },
    };
    // The second round writes the same texts again through the same editors. The count must move
    // even so: it follows each write access, not a difference in content, and an editor that
    // reported only its first write would fail here.
    for (int round = 0; round < 2; ++round) {
        // Plays the part of the save: taken anew in each round, it is what the next writes are
        // compared with.
        const std::vector<std::uint64_t> saved = allGenerations(l);
        for (const auto& write : writes)
            write();
        const std::vector<std::uint64_t> now = allGenerations(l);
        // Positions in allGenerations of the five lists whose editors are held above; the other
        // lists are not written to here.
        for (std::size_t list : {0u, 1u, 2u, 7u, 8u})
            EXPECT_NE(now[list], saved[list]) << "list " << list << ", round " << round;
    }
}
