/*
 * Checks a copy-on-write handle through SharedVector: when two handles share a body, when a write
 * separates them, and when the body dies. UseCount and SharesBodyWith show the sharing, and the
 * element counter in Counted shows lifetimes. The steps in each test build on the state left by
 * the ones before, so their order matters.
 */
#include "_common/include/CowPtr.h"

#include <QString>
#include <gtest/gtest.h>

namespace {

// Counts the live elements, so that a test can see a body's elements go.
struct Counted {
    static int alive;
    int value = 0;
    Counted() { ++alive; }
    Counted(int v) : value(v) { ++alive; }
    // Declaring this also suppresses the implicit move constructor, so moved elements are counted
    // here too.
    Counted(const Counted& other) : value(other.value) { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;

} // namespace

TEST(CowPtr, SharingAndDetaching)
{
    SharedVector<QString> a;
    a.push_back("x");
    SharedVector<QString> b = a;
    EXPECT_EQ(a.UseCount(), 2);
    EXPECT_TRUE(a.SharesBodyWith(b));

    b.GetForWrite().push_back("y");
    EXPECT_FALSE(a.SharesBodyWith(b));
    EXPECT_EQ(a.UseCount(), 1);
    EXPECT_EQ(b.UseCount(), 1);
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.size(), 2u);

    const QString* before = &b[0];
    b.GetForWrite()[0] = "z"; // not shared: changed in place
    EXPECT_EQ(&b[0], before);

    // With detaching off, a write through c goes into the shared body: b had 2 elements and now
    // sees 3.
    SharedVector<QString> c = b;
    c.SetDetach(false);
    c.GetForWrite().push_back("seen by b");
    EXPECT_EQ(b.size(), 3u);
}

TEST(CowPtr, LazyBodiesAndAssignment)
{
    SharedVector<QString> a;
    EXPECT_FALSE(a.HasBody());
    const std::vector<QString>& body = a.GetConst();
    EXPECT_TRUE(body.empty());
    EXPECT_TRUE(a.HasBody());
    EXPECT_EQ(&a.GetConst(), &body) << "a second read gives the same body";

    a = a;
    EXPECT_EQ(a.UseCount(), 1);
    SharedVector<QString> b = a;
    b = a;
    EXPECT_EQ(a.UseCount(), 2);
    b.SetDetach(false);
    // c has no body, so assigning it to b releases the body b shared with a, and the count drops
    // from 2 to 1.
    SharedVector<QString> c;
    b = c;
    EXPECT_FALSE(b.CanDetach()) << "assignment keeps the target's flag";
    EXPECT_EQ(a.UseCount(), 1);
}

TEST(CowPtr, LastHandleDestroysTheElements)
{
    {
        // The temporaries in the braces die at the end of this statement, leaving only the 2
        // elements in the body.
        SharedVector<Counted> a{Counted(1), Counted(2)};
        EXPECT_EQ(Counted::alive, 2);
        {
            SharedVector<Counted> b = a;
            // Asking for write access is enough to detach: the 2 shared elements are copied, which
            // makes 4 until b goes.
            b.GetForWrite();
            EXPECT_EQ(Counted::alive, 4);
        }
        EXPECT_EQ(Counted::alive, 2);
    }
    EXPECT_EQ(Counted::alive, 0);
}

// The detach flag shares the handle's one word with the body: every way of handing a body on
// keeps both apart, the flag where it belongs and the body whole.
TEST(CowPtr, FlagAndBodyTravelApart)
{
    static_assert(sizeof(CowPtr<std::vector<QString>>) == sizeof(void*), "a handle is one pointer wide");
    SharedVector<QString> kept{"a"};
    kept.SetDetach(false);
    SharedVector<QString> copy = kept;
    EXPECT_FALSE(copy.CanDetach()) << "a copy takes the flag of what it copies";
    EXPECT_TRUE(copy.SharesBodyWith(kept));
    SharedVector<QString> moved = std::move(copy);
    EXPECT_FALSE(moved.CanDetach());
    EXPECT_FALSE(copy.HasBody());
    EXPECT_FALSE(copy.CanDetach()) << "the moved-from handle keeps its flag";
    SharedVector<QString> target;
    target = std::move(moved);
    EXPECT_TRUE(target.CanDetach()) << "assignment keeps the target's flag";
    EXPECT_EQ(kept.UseCount(), 2);
    // The target may detach, so it gets its own copy and leaves kept as the only owner of the
    // one-element body.
    target.GetForWrite().push_back("b");
    EXPECT_EQ(kept.size(), 1u) << "the target detaches, its source does not";
    kept.GetForWrite().push_back("c");
    EXPECT_EQ(kept.size(), 2u);
    kept.SetDetach(true);
    EXPECT_EQ(kept.UseCount(), 1);
    EXPECT_EQ(kept[1], QStringLiteral("c"));
    kept.Reset();
    EXPECT_TRUE(kept.CanDetach());
    EXPECT_FALSE(kept.HasBody());
}
