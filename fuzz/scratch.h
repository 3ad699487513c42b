// Private scratch space of one fuzzing process: a temporary directory of its
// own, removed when the process exits, holding the file with the current
// input and, for harnesses that write, an output directory emptied after
// every run.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace uipack_fuzz {

inline void remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (struct dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..")
                    names.push_back(n);
            }
            closedir(d);
            for (const std::string &n : names)
                remove_tree(path + "/" + n);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

inline std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

class Scratch {
  public:
    static Scratch &get() {
        static Scratch scratch;
        return scratch;
    }
    const std::string &dir() const { return dir_; }
    // The input file, holding exactly data. It is overwritten and then cut
    // to length rather than emptied first, which on some file systems would
    // force a flush on every run.
    const char *write_input(const uint8_t *data, size_t size) {
        int fd = open(input_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            die("cannot create the input file");
        for (size_t done = 0; done < size;) {
            ssize_t n = pwrite(fd, data + done, size - done, off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                die("cannot write the input file");
            done += size_t(n);
        }
        if (ftruncate(fd, off_t(size)) != 0)
            die("cannot cut the input file to length");
        close(fd);
        return input_.c_str();
    }
    // An empty output directory (created on first use).
    const std::string &output_dir() {
        if (mkdir(output_.c_str(), 0700) != 0 && errno != EEXIST)
            die("cannot create the output directory");
        return output_;
    }
    void clean_output() {
        for (const std::string &n : entries(output_))
            remove_tree(output_ + "/" + n);
    }
    [[noreturn]] static void die(const char *what) {
        fprintf(stderr, "fuzz harness: %s\n", what);
        abort();
    }

  private:
    Scratch() {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/uipack-fuzz-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            die("cannot create a scratch directory");
        dir_ = buf.data();
        input_ = dir_ + "/input";
        output_ = dir_ + "/out";
        atexit([] { remove_tree(Scratch::get().dir_); });
    }
    std::string dir_, input_, output_;
};

} // namespace uipack_fuzz
