#pragma once
// Ownership of file descriptors: each one closed exactly once, by its one owner.

namespace ostra::base {

// Owns a file descriptor: closed when the object goes, never twice. Moving hands the
// descriptor over; there is no copy.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes what it holds (if anything) and takes fd.
    void reset(int fd = -1);
    // Closes now and says how that went (close's 0, or -1 with errno set): the close of a
    // written file is where a late write error shows. Nothing is left to close afterwards.
    int close();

private:
    int fd_ = -1;
};

// A pipe with both ends close-on-exec, so only what a spawn hands on reaches a child. False,
// with errno set, when it cannot be made.
bool OpenPipe(Fd& readEnd, Fd& writeEnd);

}  // namespace ostra::base
