// Makes files come and go in an inbox folder as fast as it can, as a hostile local user might,
// for a number of seconds, and prints how many rounds it made:
//   inbox_churn FOLDER SECONDS
// Each round makes a hidden file and one named as a message (holding no message), and removes
// both.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: inbox_churn FOLDER SECONDS\n");
        return 2;
    }
    const std::string folder = argv[1];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    long rounds = 0;
    const std::string hidden = folder + "/.new-churn";
    const std::string named = folder + "/01797900000000000000-0123456789abcdef0123456789abcdef.msg";
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string &path : {hidden, named}) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
            if (fd < 0) {
                std::perror(path.c_str());
                return 1;
            }
            (void)!::write(fd, "x", 1);
            ::close(fd);
            ::unlink(path.c_str());
        }
        ++rounds;
    }
    std::printf("%ld\n", rounds);
    return 0;
}
