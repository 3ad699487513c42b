// Crash-safe replacement of a file: the one way the library writes a file
// that may already exist.
//
// The new content goes into a file created exclusively (O_EXCL, mode 0600
// less the umask) in the target's own directory; only once every byte is
// written and flushed is it renamed over the target. Until then, and on any
// failure, the target is untouched and the temporary file is removed. A
// symbolic link at the target is replaced, not written through.
#pragma once

#include <cstdint>

namespace uipack::sys {

class FileReplacer {
  public:
    FileReplacer() = default;
    FileReplacer(const FileReplacer &) = delete;
    FileReplacer &operator=(const FileReplacer &) = delete;
    // Removes the temporary file unless commit() succeeded.
    ~FileReplacer();

    // Creates the temporary file beside target. false when target is null or
    // empty, names a directory, or its directory is missing or not writable.
    bool open(const char *target);
    // Descriptor of the temporary file, -1 before open().
    int fd() const { return fd_; }
    // Writes all n bytes (looping over short writes). false on failure.
    bool write_all(const void *data, uint64_t n);
    // Asks the kernel to start writing back length bytes from offset, so that
    // the flush in commit() has less left to wait for. Only a hint.
    void start_writeback(uint64_t offset, uint64_t length);
    // Flushes, closes and renames over the target. false on failure, after
    // which the temporary file is gone and the target untouched.
    bool commit();
    // Closes and removes the temporary file (also done by the destructor).
    void abort();

  private:
    int fd_ = -1;
    char *temp_ = nullptr;   // temporary path (heap, released on abort/commit)
    char *target_ = nullptr; // copy of the target path
};

// Replaces target with exactly the n bytes at data, as above. 1 or 0.
int16_t replace_file(const char *target, const void *data, uint64_t n);

} // namespace uipack::sys
