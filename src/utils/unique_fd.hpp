#pragma once

#include <cerrno>
#include <unistd.h>

namespace vantel::utils {

// An open file descriptor, closed on every way out; -1 holds nothing.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const { return fd_; }
    // Closes what is held and holds `fd` instead.
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    // Closes now; answers the error of close(2) (0 when none, or when nothing was open).
    int close() {
        if (fd_ < 0) {
            return 0;
        }
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
};

} // namespace vantel::utils
