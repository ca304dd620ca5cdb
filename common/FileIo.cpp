#include "FileIo.h"

#include <cerrno>
#include <unistd.h>

bool WriteAll(int fd, const std::string &data)
{
    for (size_t written = 0; written < data.size();) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += size_t(n);
    }
    return true;
}

std::string ReadAtMost(int fd, size_t limit)
{
    std::string content(limit + 1, '\0');
    size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    content.resize(got);
    return content;
}
