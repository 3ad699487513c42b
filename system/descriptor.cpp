// The file size behind the descriptor owner (system/descriptor.h).
#include "system/descriptor.h"

#include <sys/stat.h>
#include <unistd.h>

namespace uipack::sys {

int64_t file_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (S_ISREG(st.st_mode))
        return int64_t(st.st_size);
    // A device has no st_size.
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const off_t end = at < 0 ? -1 : lseek(fd, 0, SEEK_END);
    if (end < 0 || lseek(fd, at, SEEK_SET) < 0)
        return -1;
    return int64_t(end);
}

} // namespace uipack::sys
