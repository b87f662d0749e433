// Counts, weak references and assignment of the handle record and its references.
#include "recording_objects.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using kavo::testing::recording_buffer;
using kavo::testing::recording_log;

// A buffer that keeps another object and counts its own destructions.
class probe_buffer : public recording_buffer {
public:
    probe_buffer(recording_log* log, std::atomic<int>* destructions) : recording_buffer(log), destructions_(destructions) {}
    // Atomic because in the race test the last strong reference may be dropped on a locker thread,
    // so this destructor can run there.
    ~probe_buffer() override { destructions_->fetch_add(1); }

    // Makes this probe an owner of another object; its count is given back when this probe is
    // destroyed.
    kavo::ref<kavo::buffer> inner;
    // A fixed value that tests read through a reference to check that the object behind it is
    // still intact.
    const uint32_t magic = 0x4b61766f;

private:
    // Not owned: the counter belongs to the fixture and must outlive every probe.
    std::atomic<int>* destructions_;
};

class ObjectModel : public ::testing::Test {
protected:
    // Returns the sole strong reference. The probe keeps pointers to this fixture's log and
    // counter, so a test must release every probe before it ends.
    kavo::ref<kavo::buffer> makeProbe() { return kavo::newObject<probe_buffer>(&log, &destructions); }

    recording_log log;
    std::atomic<int> destructions{0};
};

TEST_F(ObjectModel, NewObjectHasOneStrongAndOneWeakCountAndPointsToTheLoaderTable)
{
    kavo::ref<kavo::buffer> buffer = makeProbe();
    kavo::handle_record* record = buffer.record();
    // The weak count of 1 exists although no weak_reference was made: the strong references hold
    // it together, and it goes when the last of them is released.
    EXPECT_EQ(record->strongReferences(), 1u);
    EXPECT_EQ(record->weakReferences(), 1u);
    // The record's first word is the loader table's address, so a handle can be read as a pointer
    // to its table.
    EXPECT_EQ(*reinterpret_cast<kavo_entry_table_type**>(record), &kavo_entry_table);
    EXPECT_EQ(buffer->ownHandleRecord(), record);

    // detach hands that one count over unchanged.
    kavo_buffer* handle = buffer.detach();
    EXPECT_FALSE(buffer);
    EXPECT_EQ(kavo::recordOf(handle)->strongReferences(), 1u);
    EXPECT_EQ(kavoReleaseBuffer(handle), KAVO_SUCCESS);
    EXPECT_EQ(destructions, 1);
}

enum class step { retain, release };

struct count_case {
    const char* name;
    std::vector<step> steps;
    // One code per step: 0 when the call took effect, -3 when it was refused because the strong
    // count had already reached 0.
    std::vector<kavo_error_code> results;
    uint32_t strong;       // counts afterwards, seen through a weak reference that keeps the record
    uint32_t weak;
    int destructions;
};

TEST_F(ObjectModel, AddAndReleaseSequences)
{
    // Each case starts at strong 1 and weak 2, the second weak count being the watcher's. Three
    // adds and two releases give 1 + 3 - 2 = 2; one add and two releases go 2, 1, 0, which
    // destroys the object and leaves only the watcher's weak count.
    const count_case cases[] = {
        {"nothing", {}, {}, 1, 2, 0},
        {"add then release", {step::retain, step::release}, {0, 0}, 1, 2, 0},
        {"three adds, two releases", {step::retain, step::retain, step::retain, step::release, step::release},
         {0, 0, 0, 0, 0}, 2, 2, 0},
        {"add, release twice destroys at the second, a third is refused",
         {step::retain, step::release, step::release, step::release}, {0, 0, 0, -3}, 0, 1, 1},
        {"a dead object is never revived", {step::release, step::retain, step::retain, step::release},
         {0, -3, -3, -3}, 0, 1, 1},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.name);
        destructions = 0;
        kavo::ref<kavo::buffer> owner = makeProbe();
        // Taken before the steps run, since it keeps the record readable after the object is dead.
        kavo::weak_reference<kavo::buffer> watcher(owner);
        kavo_buffer* handle = owner.detach();
        std::vector<kavo_error_code> results;
        for (step s : c.steps)
            results.push_back(s == step::retain ? kavoAddBufferReference(handle) : kavoReleaseBuffer(handle));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(watcher.record()->strongReferences(), c.strong);
        EXPECT_EQ(watcher.record()->weakReferences(), c.weak);
        EXPECT_EQ(destructions, c.destructions);
        // The temporary reference from lock() ends with this statement, so it does not disturb the
        // counts read by the loop below.
        EXPECT_EQ(bool(watcher.lock()), c.strong > 0);
        // Gives back the counts a case left over, two in the three-adds case, so that no probe
        // outlives its round.
        while (watcher.record()->strongReferences() > 0)
            kavoReleaseBuffer(handle);
    }
}

TEST_F(ObjectModel, LastReleaseWithoutWeakReferencesFreesObjectAndRecord)
{
    // The sanitizer build proves the record is freed exactly once.
    kavo_buffer* handle = makeProbe().detach();
    EXPECT_EQ(kavoReleaseBuffer(handle), KAVO_SUCCESS);
    EXPECT_EQ(destructions, 1);
}

TEST_F(ObjectModel, AssignmentKeepsCountsRight)
{
    kavo::ref<kavo::buffer> a = makeProbe();
    kavo::handle_record* record = a.record();

    // Assigning through the alias is self-assignment: releasing the old count before taking the
    // new one would drop 1 to 0 and destroy the object.
    kavo::ref<kavo::buffer>& alias = a;
    a = alias;
    EXPECT_EQ(record->strongReferences(), 1u);

    kavo::ref<kavo::buffer> b = a;
    EXPECT_EQ(record->strongReferences(), 2u);
    b = a;
    EXPECT_EQ(record->strongReferences(), 2u);

    kavo::ref<kavo::buffer> moved = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(record->strongReferences(), 2u);
    // A self-move must keep the reference, neither emptying it nor changing the count.
    moved = std::move(moved);
    EXPECT_EQ(record->strongReferences(), 2u);
    EXPECT_TRUE(moved);

    // reset to the pointer already held releases once: the caller added the count it adopts.
    record->retain();
    // The retain made the count 3; reset adopts that count and drops the one already held, which
    // gives 2.
    moved.reset(record);
    EXPECT_EQ(record->strongReferences(), 2u);
    moved.reset();
    EXPECT_EQ(record->strongReferences(), 1u);
    EXPECT_EQ(destructions, 0);
}

TEST_F(ObjectModel, AssigningFromAReferenceInsideTheOldObject)
{
    kavo::ref<kavo::buffer> outer = makeProbe();
    outer.as<probe_buffer>()->inner = makeProbe();
    kavo::handle_record* innerRecord = outer.as<probe_buffer>()->inner.record();

    // The source lives inside the object that the assignment releases (and destroys).
    outer = outer.as<probe_buffer>()->inner;
    // Only the outer probe died. Its inner member released its count on the way, after outer had
    // taken one of its own, so the second probe is left with exactly 1.
    EXPECT_EQ(destructions, 1);
    EXPECT_EQ(outer.record(), innerRecord);
    EXPECT_EQ(innerRecord->strongReferences(), 1u);
    EXPECT_EQ(outer.as<probe_buffer>()->magic, 0x4b61766fu);
}

TEST_F(ObjectModel, ReferencesFromRawRecords)
{
    kavo::ref<kavo::buffer> owner = makeProbe();
    kavo::handle_record* record = owner.record();

    // The constructor adds nothing, so two references share one count until the retain below; a
    // release in between would destroy the object.
    kavo::ref<kavo::buffer> adopted(record);   // takes over a count that somebody added
    record->retain();
    EXPECT_EQ(record->strongReferences(), 2u);
    kavo::ref<kavo::buffer> copy = adopted;
    EXPECT_EQ(record->strongReferences(), 3u);

    // Unlike the constructor, retainFrom adds its own count, here from 3 to 4.
    kavo::ref<kavo::buffer> retained = kavo::ref<kavo::buffer>::retainFrom(record);
    EXPECT_EQ(record->strongReferences(), 4u);
    EXPECT_EQ(retained, owner);

    // The raw handle carries a count of its own, which the caller must give back through
    // kavoReleaseBuffer.
    kavo_buffer* handed = owner.newReference();
    EXPECT_EQ(record->strongReferences(), 5u);
    EXPECT_EQ(kavoReleaseBuffer(handed), KAVO_SUCCESS);

    // Keeps the record alive past the four resets, so that the raw pointer can still be read
    // afterwards.
    kavo::weak_reference<kavo::buffer> watcher(owner);
    owner.reset();
    adopted.reset();
    copy.reset();
    retained.reset();
    EXPECT_EQ(destructions, 1);
    // A raw record whose object is dead gives an empty reference, never a dangling one.
    EXPECT_FALSE(kavo::ref<kavo::buffer>::retainFrom(record));
    EXPECT_FALSE(watcher.lock());
    EXPECT_EQ(record->strongReferences(), 0u);
}

TEST_F(ObjectModel, WeakReferenceCopiesHoldTheirOwnCount)
{
    kavo::ref<kavo::buffer> owner = makeProbe();
    kavo::handle_record* record = owner.record();
    kavo::weak_reference<kavo::buffer> first(owner);
    {
        kavo::weak_reference<kavo::buffer> second = first;
        kavo::weak_reference<kavo::buffer> third;
        third = second;
        third = third;
        // One weak count for the strong side plus first, second and third; the self-assignment
        // added none, and the move below only transfers third's.
        EXPECT_EQ(record->weakReferences(), 4u);
        kavo::weak_reference<kavo::buffer> fourth = std::move(third);
        EXPECT_FALSE(third);
        EXPECT_EQ(record->weakReferences(), 4u);
    }
    EXPECT_EQ(record->weakReferences(), 2u);
    owner.reset();
    // The strong side's weak count went with the object, leaving only first's.
    EXPECT_EQ(record->weakReferences(), 1u);
    // Dropping the last weak reference frees the record (checked by the sanitizer build).
    first.reset();
    EXPECT_EQ(destructions, 1);
}

TEST_F(ObjectModel, LockRacesTheLastRelease)
{
    constexpr int rounds = 200;
    constexpr int lockers = 4;
    for (int round = 0; round < rounds; ++round) {
        kavo::ref<kavo::buffer> owner = makeProbe();
        kavo::weak_reference<kavo::buffer> watcher(owner);
        std::atomic<bool> go{false};
        std::atomic<int> badReads{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < lockers; ++t) {
            threads.emplace_back([&] {
                // Holds the lockers back so that their locks overlap with the release below.
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < 50; ++i) {
                    // Either empty or a full strong reference, which keeps the object alive during
                    // the read below.
                    kavo::ref<kavo::buffer> locked = watcher.lock();
                    // A strong count of 0 is final, so further attempts could not succeed.
                    if (!locked)
                        break;
                    if (locked.as<probe_buffer>()->magic != 0x4b61766fu)
                        badReads.fetch_add(1);
                }
            });
        }
        go = true;
        owner.reset();
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(badReads, 0);
        EXPECT_FALSE(watcher.lock());
        // Checked after the joins, when no locked reference remains. The counter runs on across
        // rounds, so exactly one destruction per round gives round + 1.
        EXPECT_EQ(destructions, round + 1);
    }
}

TEST_F(ObjectModel, ConcurrentAddsAndReleasesBalance)
{
    kavo::ref<kavo::buffer> owner = makeProbe();
    // Borrowed without adding a count. Owner's own count keeps the total at 1 or more, so no add
    // is refused and no release destroys the object.
    kavo_buffer* handle = owner.handle();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([handle] {
            for (int i = 0; i < 2000; ++i) {
                kavoAddBufferReference(handle);
                kavoReleaseBuffer(handle);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Each thread's 2000 pairs cancel out; a lost update would leave a count other than 1 or
    // destroy the object early.
    EXPECT_EQ(owner.record()->strongReferences(), 1u);
    EXPECT_EQ(destructions, 0);
}

} // namespace
