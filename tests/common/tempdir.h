// Test support shared by every file test: a fresh temporary directory per
// test, removed with everything in it afterwards, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace uipack_test {

using Bytes = std::vector<uint8_t>;

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Absolute path of name inside the temporary directory.
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    const std::string &dir() const { return dir_; }

    std::string write(const std::string &name, const Bytes &content) const;
    std::string write(const std::string &name, const std::string &content) const;

  private:
    std::string dir_;
};

bool exists(const std::string &path);
Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &content);
// Deterministic pseudo-random bytes (xorshift), the same on every host.
Bytes pseudo_random(size_t n, uint64_t seed);
// Entries of a directory, "." and ".." left out, sorted.
std::vector<std::string> list_dir(const std::string &dir);
// Removes a file or a whole tree.
void remove_tree(const std::string &path);
// Collects everything written into the fifo at path, on a thread of its own.
// It holds a writer of its own until finish(), so that the reader does not
// take the time before the writer under test opens the fifo for the end.
class FifoDrain {
  public:
    explicit FifoDrain(const std::string &path);
    // As above, and once the first `after` bytes have arrived, runs then()
    // before reading on: a reader that changes the world part way.
    FifoDrain(const std::string &path, size_t after, std::function<void()> then);
    ~FifoDrain() { finish(); }
    FifoDrain(const FifoDrain &) = delete;
    FifoDrain &operator=(const FifoDrain &) = delete;
    // What arrived, once every writer has closed.
    const Bytes &finish();

  private:
    int reader_ = -1, writer_ = -1;
    Bytes got_;
    std::thread thread_;
};

// A child process that holds the file at path open for reading (and with
// unlink_it removes its name) until destroyed: another process's descriptor.
class HeldByChild {
  public:
    explicit HeldByChild(const std::string &path, bool unlink_it = false);
    ~HeldByChild();
    HeldByChild(const HeldByChild &) = delete;
    HeldByChild &operator=(const HeldByChild &) = delete;
    // The child's link /proc/PID/fd/N to the file; "" when it failed.
    const std::string &link() const { return link_; }

  private:
    pid_t pid_ = -1;
    std::string link_;
};

// A Unix socket bound at path (a file type no open can write), or -1.
int bind_socket(const std::string &path);

// Runs fn with writes beyond limit bytes failing (EFBIG, SIGXFSZ ignored): a
// full disk that stops root too, to make a write fail half way. Returns what
// fn returns.
template <class F> auto with_file_size_limit(rlim_t limit, F fn) {
    struct sigaction ignore = {}, old_action;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action);
    rlimit old_limit, lowered;
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    lowered = old_limit;
    lowered.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    auto result = fn();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);
    return result;
}

} // namespace uipack_test
