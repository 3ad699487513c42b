#include "common/tempdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace uipack_test {

void TempDir::SetUp() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/uipack-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy; dir_ is set
    // only once that has succeeded, and stays empty otherwise.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
}

void TempDir::TearDown() {
    if (!dir_.empty())
        remove_tree(dir_);
}

std::string TempDir::write(const std::string &name, const Bytes &content) const {
    std::string p = path(name);
    write_file(p, content);
    return p;
}

std::string TempDir::write(const std::string &name, const std::string &content) const {
    return write(name, Bytes(content.begin(), content.end()));
}

bool exists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const Bytes &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(content.data()), std::streamsize(content.size()));
    ASSERT_TRUE(out.good()) << path;
}

Bytes pseudo_random(size_t n, uint64_t seed) {
    Bytes out(n);
    // The + 1 gives seed 0 the state 1; xorshift never leaves state 0.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = uint8_t(x >> 24);
    }
    return out;
}

std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void remove_tree(const std::string &path) {
    struct stat st;
    // With lstat a symlink to a directory is unlinked itself and its target left alone.
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // A test may have taken away the permissions needed to list and empty the directory.
        chmod(path.c_str(), 0700);
        for (const std::string &n : list_dir(path))
            remove_tree(path + "/" + n);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

int bind_socket(const std::string &path) {
    sockaddr_un addr{};
    // The longest path accepted is one byte shorter than sun_path, leaving room for the NUL copied
    // below.
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(s);
        s = -1;
    }
    return s;
}

FifoDrain::FifoDrain(const std::string &path) : FifoDrain(path, SIZE_MAX, nullptr) {}

FifoDrain::FifoDrain(const std::string &path, size_t after, std::function<void()> then) {
    // A non-blocking read end opens without a writer; the write end then finds a reader and does
    // not block either. Clearing the flags afterwards makes the thread's reads wait for data.
    reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(reader_, 0) << path;
    writer_ = open(path.c_str(), O_WRONLY);
    EXPECT_GE(writer_, 0) << path;
    EXPECT_EQ(fcntl(reader_, F_SETFL, 0), 0);
    thread_ = std::thread([this, after, then] {
        uint8_t buf[4096];
        ssize_t n;
        bool done = false;
        for (;;) {
            // Never reads past the threshold before then() has run: with after = 5000, a full read
            // of 4096 is followed by one of at most 904. With SIZE_MAX the threshold is not
            // reached, so the null then is not called.
            const size_t want = done ? sizeof buf : std::min(sizeof buf, after - got_.size());
            if ((n = read(reader_, buf, want)) <= 0)
                break;
            got_.insert(got_.end(), buf, buf + n);
            if (!done && got_.size() >= after) {
                done = true;
                then();
            }
        }
    });
}

const Bytes &FifoDrain::finish() {
    // The own writer must close first, or the reader would never see the end and join would hang.
    // Each step checks its state, so a second call, as from the destructor, does nothing more.
    if (writer_ >= 0) {
        close(writer_);
        writer_ = -1;
    }
    if (thread_.joinable())
        thread_.join();
    if (reader_ >= 0) {
        close(reader_);
        reader_ = -1;
    }
    return got_;
}

HeldByChild::HeldByChild(const std::string &path, bool unlink_it) {
    int ready[2];
    if (pipe(ready) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        if (open(path.c_str(), O_RDONLY) < 0 || (unlink_it && unlink(path.c_str()) != 0))
            _exit(1);
        close(ready[0]);
        close(ready[1]); // ready: the file is open (and has no name)
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c;
    // The child writes nothing: end of file comes when it closes its ends or exits on failure, in
    // which case link_ stays empty.
    EXPECT_EQ(read(ready[0], &c, 1), 0);
    close(ready[0]);
    // Linux appends this suffix to the link text of an open file whose name is gone.
    const std::string shown = unlink_it ? path + " (deleted)" : path;
    for (int fd = 3; fd < 64 && link_.empty(); ++fd) {
        const std::string p = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd);
        char text[PATH_MAX] = {};
        if (readlink(p.c_str(), text, sizeof text - 1) > 0 && text == shown)
            link_ = p;
    }
}

HeldByChild::~HeldByChild() {
    // kill with -1 would signal every process it may reach; waitpid then reaps the child.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

} // namespace uipack_test
