// The in-memory file tree: shape of the chains, ids, changing directory,
// prefix deletion, and release of everything on close (the sanitizer run's
// leak checker sees every entry, time record, data block and list node).
#include <uipack/system.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Gives each test its own freshly initialised tree and closes it afterwards, so a test may leave
// entries and attached data blocks behind. A test that closes the tree itself still passes the
// teardown, because a repeated close also returns 1.
class Mfs : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(QzkMFSInit(&fs_), 1); }
    void TearDown() override { EXPECT_EQ(QzkMFSClose(&fs_), 1); }

    // Walks only the chain of the current directory, so the result changes with
    // QzkMFSChangeDirectory. The names are copied out, which lets a result outlive the entries it
    // came from.
    Names listing() {
        Names out;
        for (QzkMfsNode *e = QzkMFSFindFirst(&fs_); e; e = QzkMFSNextFile(e))
            out.push_back(e->name);
        return out;
    }
    // Exact match within the current directory, unlike the prefix match of QzkMFSDelete. Gives
    // null when nothing matches, and several callers dereference the result at once, so ask only
    // for names known to be there.
    QzkMfsNode *find(const char *name) {
        for (QzkMfsNode *e = QzkMFSFindFirst(&fs_); e; e = QzkMFSNextFile(e))
            if (std::strcmp(e->name, name) == 0)
                return e;
        return nullptr;
    }
    // A block passed as data must come from the library's allocator: closing the tree releases it
    // if the entry still exists, while deleting the entry leaves the block to the caller.
    int16_t add_file(const char *name, void *data = nullptr, int32_t size = 0) {
        return QzkMFSAdd(&fs_, name, data, size, 0, 0);
    }
    // One call creates three entries, the directory plus its "." and "..", and so uses up three
    // ids.
    int16_t add_dir(const char *name) { return QzkMFSAdd(&fs_, name, nullptr, 0, 1, 0x1ED); }
    // Counts the flat list that spans all directories, including "." and "..", where listing()
    // sees just one chain.
    size_t all_entries() const {
        size_t n = 0;
        for (QzkListNode *l = fs_.nodes; l; l = l->next)
            ++n;
        return n;
    }

    QzkMfs fs_;
};

TEST_F(Mfs, InitHoldsOnlyTheRoot) {
    // Unary plus in the checks below hands the macro a copy of the field's value instead of a
    // reference to the field.
    EXPECT_EQ(listing(), Names{"/"});
    QzkMfsNode *root = QzkMFSFindFirst(&fs_);
    EXPECT_EQ(+root->type, 1);
    EXPECT_EQ(+root->id, 1);
    EXPECT_EQ(+root->owner, root);
    EXPECT_EQ(+root->link, nullptr);
    EXPECT_EQ(+fs_.root, root);
    EXPECT_EQ(+fs_.lastId, 1);
    EXPECT_EQ(+fs_.reserved, 0u);
    EXPECT_STREQ(fs_.currentName, "/");
    ASSERT_NE(+root->time, nullptr);
}

TEST_F(Mfs, AddGivesIdsInCreationOrderAndLinksTheChains) {
    // The zone must be set before the entries are added: they are stamped with local time, and the
    // check further down compares against gmtime_r. Nothing restores it, so it stays in force for
    // later tests in the same process.
    setenv("TZ", "UTC0", 1);
    tzset();
    int *block = static_cast<int *>(QzkCreateMemory(sizeof(int)));
    ASSERT_EQ(add_file("a", block, 4), 1);
    ASSERT_EQ(add_dir("d"), 1);
    EXPECT_EQ(listing(), (Names{"/", "a", "d"}));
    QzkMfsNode *a = find("a"), *d = find("d");
    EXPECT_EQ(+a->id, 2);
    EXPECT_EQ(+a->type, 0);
    EXPECT_EQ(+a->data, block);
    EXPECT_EQ(+a->size, 4);
    EXPECT_EQ(+d->id, 3);
    EXPECT_EQ(+d->size, 0);
    EXPECT_EQ(+d->attributes, 0x1ED);
    // From a directory entry, link leads down to its own chain, which starts at ".", while next
    // leads to its sibling. The link of ".." leads back up to the parent's chain.
    QzkMfsNode *dot = d->link;
    ASSERT_NE(dot, nullptr);
    QzkMfsNode *dotdot = dot->next;
    ASSERT_NE(dotdot, nullptr);
    EXPECT_STREQ(dot->name, ".");
    EXPECT_STREQ(dotdot->name, "..");
    EXPECT_EQ(+dot->id, 4);
    EXPECT_EQ(+dotdot->id, 5);
    EXPECT_EQ(+dot->owner, d);
    EXPECT_EQ(+dotdot->owner, d);
    EXPECT_EQ(+dot->link, nullptr);
    EXPECT_EQ(+dotdot->link, +fs_.root);
    EXPECT_EQ(+dotdot->next, nullptr);
    EXPECT_EQ(+dot->attributes, 0x1ED);
    // Root 1, "a" 2, "d" 3, "." 4 and ".." 5.
    EXPECT_EQ(+fs_.lastId, 5);
    EXPECT_EQ(all_entries(), 5u);

    // Stamped with the local time of creation.
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    EXPECT_EQ(+d->time->year, tm.tm_year + 1900);
    EXPECT_GE(+d->time->month, 1);
    EXPECT_LE(+d->time->month, 12);

    // A type other than 1 makes a file.
    ASSERT_EQ(QzkMFSAdd(&fs_, "seven", nullptr, 9, 7, 0), 1);
    EXPECT_EQ(+find("seven")->type, 0);
}

TEST_F(Mfs, AddRefusesExistingAndUnfitNames) {
    ASSERT_EQ(add_file("a"), 1);
    ASSERT_EQ(add_dir("d"), 1);
    const std::string longest(254, 'n'), too_long(255, 'n');
    struct Case {
        std::string name;
        int16_t type;
    } refused[] = {
        {"a", 0}, {"a", 1}, {"d", 0}, {"/", 1}, {"", 0}, {".", 1}, {"..", 1}, {too_long, 0},
    };
    // A taken name is refused whatever the type, so a directory cannot share a name with a file.
    // "." and ".." are refused even here at the root, whose chain holds no such entries.
    for (const Case &c : refused)
        EXPECT_EQ(QzkMFSAdd(&fs_, c.name.c_str(), nullptr, 0, c.type, 0), 0) << c.name;
    // "d" is the last entry of the chain: also found.
    EXPECT_EQ(listing(), (Names{"/", "a", "d"}));
    // Refused adds use up no id: the last one is still that of the ".." made with "d".
    EXPECT_EQ(+fs_.lastId, 5);
    EXPECT_EQ(add_file(longest.c_str()), 1);
    EXPECT_EQ(QzkMFSAdd(nullptr, "x", nullptr, 0, 0, 0), 0);
    EXPECT_EQ(QzkMFSAdd(&fs_, nullptr, nullptr, 0, 0, 0), 0);
}

TEST_F(Mfs, ChangeDirectoryMovesOneLevel) {
    ASSERT_EQ(add_file("a"), 1);
    ASSERT_EQ(add_dir("d"), 1);

    // At the root: files, "." and ".." and unknown names give 0; "/" stays.
    for (const char *name : {"a", ".", "..", "x"}) {
        EXPECT_EQ(QzkMFSChangeDirectory(&fs_, name), 0) << name;
        EXPECT_EQ(listing(), (Names{"/", "a", "d"})) << name;
    }
    EXPECT_EQ(QzkMFSChangeDirectory(&fs_, "/"), 1);
    EXPECT_EQ(QzkMFSFindFirst(&fs_), +fs_.root);
    EXPECT_STREQ(fs_.currentName, "/");
    // Lands at the end of the root's chain, after "d", as the last root listing below shows.
    EXPECT_EQ(add_file("b"), 1); // still usable

    ASSERT_EQ(QzkMFSChangeDirectory(&fs_, "d"), 1);
    EXPECT_STREQ(fs_.currentName, "d");
    EXPECT_EQ(listing(), (Names{".", ".."}));
    ASSERT_EQ(add_file("inner"), 1);
    ASSERT_EQ(add_dir("e"), 1);
    EXPECT_EQ(listing(), (Names{".", "..", "inner", "e"}));
    // Succeeds here although it gave 0 at the root, because this chain has a "." entry.
    EXPECT_EQ(QzkMFSChangeDirectory(&fs_, "."), 1);
    EXPECT_STREQ(fs_.currentName, "d");
    EXPECT_EQ(listing(), (Names{".", "..", "inner", "e"}));
    // The name "a" may exist again in another directory.
    EXPECT_EQ(add_file("a"), 1);

    ASSERT_EQ(QzkMFSChangeDirectory(&fs_, "e"), 1);
    EXPECT_STREQ(fs_.currentName, "e");
    ASSERT_EQ(QzkMFSChangeDirectory(&fs_, ".."), 1);
    // Going up stores the name of the directory reached, not the ".." that was asked for.
    EXPECT_STREQ(fs_.currentName, "d");
    EXPECT_EQ(listing(), (Names{".", "..", "inner", "e", "a"}));
    ASSERT_EQ(QzkMFSChangeDirectory(&fs_, ".."), 1);
    EXPECT_STREQ(fs_.currentName, "/");
    EXPECT_EQ(listing(), (Names{"/", "a", "d", "b"}));
    EXPECT_EQ(QzkMFSChangeDirectory(&fs_, nullptr), 0);
    EXPECT_EQ(QzkMFSChangeDirectory(nullptr, "d"), 0);
}

TEST_F(Mfs, DeleteRemovesTheFirstFileWithThatPrefix) {
    // Data blocks stay with the caller on delete.
    void *abc_data = QzkCreateMemory(16);
    void *ab_data = QzkCreateMemory(16);
    ASSERT_EQ(add_file("a"), 1);
    ASSERT_EQ(add_dir("d"), 1);
    ASSERT_EQ(add_file("abc", abc_data, 16), 1);
    ASSERT_EQ(add_file("ab", ab_data, 16), 1);
    // Seven at this point: the root, "a", "d" with its two dot entries, "abc" and "ab".
    const size_t entries = all_entries();

    EXPECT_EQ(QzkMFSDelete(&fs_, "d", 0), 0); // directories are never deleted
    EXPECT_EQ(QzkMFSDelete(&fs_, "x", 0), 0);
    EXPECT_EQ(QzkMFSDelete(&fs_, "", 0), 0);
    // Nothing stands before the '/', so this counts as an empty name and does not reach "a".
    EXPECT_EQ(QzkMFSDelete(&fs_, "/a", 0), 0);
    EXPECT_EQ(QzkMFSDelete(&fs_, nullptr, 0), 0);
    EXPECT_EQ(QzkMFSDelete(&fs_, "/", 0), 0);
    EXPECT_EQ(listing(), (Names{"/", "a", "d", "abc", "ab"}));

    // "a", "abc" and "ab" all begin with "a"; the earliest in the chain goes.
    EXPECT_EQ(QzkMFSDelete(&fs_, "a", 0), 1);
    EXPECT_EQ(listing(), (Names{"/", "d", "abc", "ab"}));
    // Only the text before a '/' counts, and only that many characters.
    EXPECT_EQ(QzkMFSDelete(&fs_, "ab/zz", 0), 1);
    // The name was cut to "ab", and "abc" went because it stands earlier in the chain, even though
    // an entry named exactly "ab" exists.
    EXPECT_EQ(listing(), (Names{"/", "d", "ab"}));
    QzkDestroyMemory(abc_data);
    EXPECT_EQ(all_entries(), entries - 2);
    // A deleted entry has to leave the flat list as well as its directory's chain.
    for (QzkListNode *l = fs_.nodes; l; l = l->next)
        EXPECT_NE(std::string(static_cast<QzkMfsNode *>(l->item)->name), "abc");

    // The last entry of a chain, then in a subdirectory.
    EXPECT_EQ(QzkMFSDelete(&fs_, "ab", 0), 1);
    QzkDestroyMemory(ab_data);
    EXPECT_EQ(listing(), (Names{"/", "d"}));
    ASSERT_EQ(QzkMFSChangeDirectory(&fs_, "d"), 1);
    ASSERT_EQ(add_file("f", QzkCreateMemory(3), 3), 1); // released by close
    ASSERT_EQ(add_file("g"), 1);
    EXPECT_EQ(QzkMFSDelete(&fs_, "g", 0), 1);
    EXPECT_EQ(listing(), (Names{".", "..", "f"}));
}

TEST_F(Mfs, DeleteLinkedListDropsOnlyTheListNode) {
    ASSERT_EQ(add_file("a"), 1);
    ASSERT_EQ(add_file("b"), 1);
    QzkListNode *list = nullptr;
    // Builds a second list over the same entries, so nodes can be dropped from it while the tree's
    // own list stays whole. The ids are 1 for the root, 2 for "a" and 3 for "b".
    for (QzkListNode *l = fs_.nodes; l; l = l->next)
        list = QzkAddLinkedList(list, l->item);
    QzkListNode *first = list;
    list = QzkMFSDeleteLinkedList(list, 2); // middle
    EXPECT_EQ(list, first);
    list = QzkMFSDeleteLinkedList(list, 99); // none
    EXPECT_EQ(list, first);
    // Removing the head changes the start of the list, so the returned pointer must replace the
    // old one.
    list = QzkMFSDeleteLinkedList(list, 1); // head
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(+static_cast<QzkMfsNode *>(list->item)->id, 3);
    list = QzkMFSDeleteLinkedList(list, 3); // the last one
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(QzkMFSDeleteLinkedList(nullptr, 1), nullptr);
    EXPECT_EQ(listing(), (Names{"/", "a", "b"})); // the entries are untouched
}

TEST_F(Mfs, ClosedContextAnswersNothingAndReopens) {
    ASSERT_EQ(add_dir("d"), 1);
    ASSERT_EQ(add_file("f", QzkCreateMemory(8), 8), 1);
    // Closing from inside a subdirectory must still release the root's chain, including the block
    // attached to "f".
    ASSERT_EQ(QzkMFSChangeDirectory(&fs_, "d"), 1);
    EXPECT_EQ(QzkMFSClose(&fs_), 1);
    EXPECT_EQ(+fs_.nodes, nullptr);
    EXPECT_EQ(+fs_.current, nullptr);
    EXPECT_EQ(+fs_.root, nullptr);
    EXPECT_EQ(+fs_.lastId, 5); // kept, as is currentName
    EXPECT_STREQ(fs_.currentName, "d");

    // Closing twice is allowed, and the calls after it report failure or null instead of following
    // the cleared pointers.
    EXPECT_EQ(QzkMFSClose(&fs_), 1);
    EXPECT_EQ(QzkMFSFindFirst(&fs_), nullptr);
    EXPECT_EQ(QzkMFSAdd(&fs_, "x", nullptr, 0, 0, 0), 0);
    EXPECT_EQ(QzkMFSChangeDirectory(&fs_, ".."), 0);
    EXPECT_EQ(QzkMFSDelete(&fs_, "x", 0), 0);
    EXPECT_EQ(QzkMFSClose(nullptr), 1);

    ASSERT_EQ(QzkMFSInit(&fs_), 1);
    EXPECT_EQ(listing(), Names{"/"});
    // Initialising again restarts the ids, although close had kept the old last value.
    EXPECT_EQ(+fs_.lastId, 1);
}

TEST_F(Mfs, ManyEntriesAreAllReleased) {
    char name[16];
    for (int i = 0; i < 300; ++i) {
        std::snprintf(name, sizeof name, "n%d", i);
        // Multiples of 3 become directories, giving 100 of them and 200 files.
        ASSERT_EQ(i % 3 ? add_file(name, QzkCreateMemory(1 + i), i) : add_dir(name), 1);
    }
    // Steps through 1, 7, 13 up to 295, none a multiple of 3, so each is a file. Deletion goes by
    // prefix, yet "n1" removes itself and not "n10", because the shorter name was added first.
    for (int i = 1; i < 300; i += 6) {
        std::snprintf(name, sizeof name, "n%d", i);
        // Fetched before the delete, since the entry that holds the pointer is gone afterwards and
        // the block is then the caller's to release.
        void *data = find(name)->data;
        ASSERT_EQ(QzkMFSDelete(&fs_, name, 0), 1) << name;
        QzkDestroyMemory(data);
    }
    // The root, three entries for each of 100 directories, and 200 files less the 50 deleted: 451.
    EXPECT_EQ(all_entries(), 1u + 100 * 3 + 200 - 50);
}

} // namespace
