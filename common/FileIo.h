// Whole writes and bounded reads on file descriptors, carried on when a signal interrupts them:
// what the inboxes, the message command and the set-up all need.
#pragma once

#include <cstddef>
#include <string>

// Writes all of data; false when the descriptor takes no more.
bool WriteAll(int fd, const std::string &data);
// Reads to the end, but never more than limit + 1 bytes: a result longer than limit says that
// there is more than limit to read.
std::string ReadAtMost(int fd, size_t limit);
