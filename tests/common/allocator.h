// A watching replacement for the C library's allocator, for tests of what a
// routine does when memory runs out and of what it leaves in the blocks it
// frees. A test program linked with this library (uipack_test_allocator)
// gets its malloc, calloc, realloc and free in the whole program, the
// library's own calls included; they behave as the C library's until a Watch
// starts. Sanitizer builds bring their own allocator: there nothing is
// replaced and available() is false.
#pragma once

namespace uipack_test::allocator {

// Whether the allocator of this program is the watching one.
bool available();

// Watches allocations from construction to stop() (or destruction): counts
// them, records each block handed out, and with fail_at >= 0 fails the
// allocation of that index (0: the next one). One at a time.
class Watch {
  public:
    explicit Watch(long fail_at = -1);
    ~Watch() { stop(); }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    // Ends the watch; returns net().
    long stop();
};

// Of the last (or current) watch: allocations minus frees, a free of a
// block from before the watch included.
long net();
// Blocks handed out during the watch and not freed in it.
long live();
// Blocks handed out during the watch and freed in it with a nonzero byte.
long dirty_frees();

} // namespace uipack_test::allocator
