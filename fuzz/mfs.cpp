// The in-memory file tree under random sequences of adds, directory
// changes, deletions, closes and re-inits, against a model of its rules:
// after every step each result, the current directory's listing (names,
// types, ids, sizes, attributes, data blocks, the links of "." and ".."),
// currentName and lastId agree with the model. Data blocks go to the tree
// or back to the harness as the rules say, so a block released twice or
// never shows as a sanitizer report.
#include "input.h"
#include "scratch.h"

#include <uipack/system.h>

#include <cstring>
#include <string>
#include <vector>

using uipack_fuzz::Input;
using uipack_fuzz::Scratch;

namespace {

struct Entry {
    std::string name;
    bool directory;
    int32_t id;
    int dir;    // a directory entry's own chain (-1 for the root entry)
    void *data; // a file's block
    int32_t size, attributes;
};

// A directory's chain: the root's starts with "/", every other with "."
// and "..".
struct Dir {
    std::vector<Entry> chain;
    int parent;       // -1 for the root
    std::string name; // "/" for the root
};

struct Model {
    bool open = false;
    std::vector<Dir> dirs;
    int current = 0;
    std::string current_name;
    uint32_t last_id = 0;

    int32_t next_id() { return int32_t(++last_id); }
    void init() {
        dirs.assign(1, Dir{{}, -1, "/"});
        last_id = 0;
        dirs[0].chain.push_back({"/", true, next_id(), -1, nullptr, 0, 0});
        current = 0;
        current_name = "/";
        open = true;
    }
    void close() {
        open = false;
        dirs.clear();
    }
    Entry *find(const std::string &name) {
        for (Entry &e : dirs[current].chain)
            if (e.name == name)
                return &e;
        return nullptr;
    }
    bool add(const std::string &name, bool directory, void *data, int32_t size, int32_t attr) {
        if (!open || name.empty() || name.size() >= 255 || name == "." || name == ".." ||
            find(name) != nullptr)
            return false;
        if (!directory) {
            dirs[current].chain.push_back({name, false, next_id(), -1, data, size, attr});
            return true;
        }
        const int d = int(dirs.size());
        const int32_t id = next_id();
        dirs.push_back(Dir{{}, current, name});
        dirs[d].chain.push_back({".", true, next_id(), d, nullptr, 0, attr});
        // ".." leads back to the chain the directory was made in.
        dirs[d].chain.push_back({"..", true, next_id(), current, nullptr, 0, attr});
        dirs[current].chain.push_back({name, true, id, d, nullptr, 0, attr});
        return true;
    }
    bool change(const std::string &name) {
        if (!open)
            return false;
        for (const Entry &e : dirs[current].chain) {
            if (name == "." && e.name == ".")
                return true;
            if (name == ".." && e.name == "..") {
                current = e.dir;
                current_name = dirs[current].name;
                return true;
            }
            if (e.directory && e.name == name) {
                if (e.dir >= 0) {
                    current = e.dir;
                    current_name = e.name;
                }
                return true;
            }
        }
        return false;
    }
    // The deleted file's block, which goes back to the caller; *found
    // says whether one was deleted.
    void *remove(const char *name, bool *found) {
        *found = false;
        const size_t len = std::strcspn(name, "/");
        if (!open || len == 0)
            return nullptr;
        std::vector<Entry> &chain = dirs[current].chain;
        for (size_t i = 0; i < chain.size(); ++i) {
            if (chain[i].directory || std::strncmp(chain[i].name.c_str(), name, len) != 0)
                continue;
            void *data = chain[i].data;
            chain.erase(chain.begin() + long(i));
            *found = true;
            return data;
        }
        return nullptr;
    }
};

// Mostly names that collide, ".", ".." and "/"; sometimes short names of
// a small alphabet; now and then names around the 254-character limit.
std::string name(Input &in) {
    static const char *const fixed[] = {"a", "b", "ab", "abc", ".", "..", "/", "a/b"};
    const uint8_t t = in.byte();
    if (t < 128)
        return fixed[t % 8];
    if (t >= 248)
        return std::string(250 + (t - 248), 'n');
    std::string s;
    for (int i = (t - 128) % 6; i > 0; --i)
        s += "ab./"[in.byte() % 4];
    return s;
}

void check(QzkMfs &ctx, const Model &m) {
    QzkMfsNode *e = QzkMFSFindFirst(&ctx);
    if (!m.open) {
        if (e != nullptr)
            Scratch::die("a closed tree lists an entry");
        return;
    }
    if (uint32_t(ctx.lastId) != m.last_id)
        Scratch::die("lastId disagrees with the model");
    if (strnlen(ctx.currentName, sizeof ctx.currentName) == sizeof ctx.currentName ||
        m.current_name != ctx.currentName)
        Scratch::die("currentName disagrees with the model");
    const Dir &d = m.dirs[size_t(m.current)];
    for (const Entry &want : d.chain) {
        if (e == nullptr)
            Scratch::die("the listing ends before the model's chain");
        if (strnlen(e->name, sizeof e->name) == sizeof e->name || want.name != e->name ||
            e->type != (want.directory ? 1 : 0) || e->id != want.id || e->time == nullptr)
            Scratch::die("a listed entry disagrees with the model");
        if (!want.directory &&
            (e->data != want.data || e->size != want.size || e->attributes != want.attributes))
            Scratch::die("a file's data, size or attributes were not kept");
        if (want.directory && (e->data != nullptr || e->size != 0))
            Scratch::die("a directory holds data");
        if (want.name == "." && (e->owner == nullptr || e != e->owner->link))
            Scratch::die("a \".\" entry is not its directory's link");
        if (want.name == ".." && e->link == nullptr)
            Scratch::die("a \"..\" entry has no parent chain");
        e = QzkMFSNextFile(e);
    }
    if (e != nullptr)
        Scratch::die("the listing goes on past the model's chain");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    QzkMfs ctx;
    std::memset(&ctx, 0xCC, sizeof ctx);
    Model m;
    if (QzkMFSInit(&ctx) != 1)
        Scratch::die("QzkMFSInit failed");
    m.init();
    check(ctx, m);
    for (int step = 0; step < 200 && !in.empty(); ++step) {
        const uint8_t op = in.byte();
        switch (op % 6) {
        case 0:
        case 1: {
            const std::string n = name(in);
            const bool directory = op % 6 == 1;
            // Type values other than 1 make files.
            int16_t type = int16_t(int8_t(in.byte()));
            if (directory)
                type = 1;
            else if (type == 1)
                type = 7;
            const uint8_t block = in.byte();
            void *blk = block % 4 == 0 ? nullptr : QzkCreateMemory(block);
            const int32_t sz = int32_t(block) * 1000 - 7, attr = int32_t(op) << 20 | block;
            const int16_t got = QzkMFSAdd(&ctx, n.c_str(), blk, sz, type, attr);
            const bool want = m.add(n, directory, blk, sz, attr);
            if (got != (want ? 1 : 0))
                Scratch::die("QzkMFSAdd disagrees with the model");
            if (!want || directory)
                QzkDestroyMemory(blk); // not taken by the tree
            break;
        }
        case 2: {
            const std::string n = name(in);
            if (QzkMFSChangeDirectory(&ctx, n.c_str()) != (m.change(n) ? 1 : 0))
                Scratch::die("QzkMFSChangeDirectory disagrees with the model");
            break;
        }
        case 3: {
            const std::string n = name(in);
            bool found = false;
            void *blk = m.remove(n.c_str(), &found);
            if (QzkMFSDelete(&ctx, n.c_str(), int16_t(op)) != (found ? 1 : 0))
                Scratch::die("QzkMFSDelete disagrees with the model");
            QzkDestroyMemory(blk); // a deleted file's block is the caller's again
            break;
        }
        case 4:
            if (QzkMFSClose(&ctx) != 1)
                Scratch::die("QzkMFSClose did not answer 1");
            m.close();
            break;
        case 5:
            if (!m.open) {
                if (QzkMFSInit(&ctx) != 1)
                    Scratch::die("QzkMFSInit failed");
                m.init();
            } else if (QzkMFSClose(&ctx) != 1 || QzkMFSClose(&ctx) != 1) {
                Scratch::die("closing twice did not answer 1");
            } else {
                m.close();
            }
            break;
        }
        check(ctx, m);
    }
    QzkMFSClose(&ctx);
    return 0;
}
