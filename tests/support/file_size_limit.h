#pragma once

#include <sys/resource.h>

#include <csignal>

namespace nubo::testing {

// While it lives, every write that would grow a file fails with EFBIG, as on a full disk, even for root
// (whom a full disk would not stop). Single-threaded tests only: the limit is the whole process's.
class NoFileGrowth {
public:
  NoFileGrowth() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = saved_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoFileGrowth() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  NoFileGrowth(const NoFileGrowth&) = delete;
  NoFileGrowth& operator=(const NoFileGrowth&) = delete;

private:
  struct rlimit saved_ {};
  void (*oldHandler_)(int) = nullptr;
};

} // namespace nubo::testing
