// A single failed allocation, for the out-of-memory sweeps: loaded with
// LD_PRELOAD, its operator new throws std::bad_alloc (the nothrow forms
// return null) at the Nth call of the process, N given by QJV_FAIL_NEW_AT,
// and at that call only, saying so on stderr. With QJV_FAIL_NEW_COUNT set it
// says on stderr, as the process exits normally, how many calls there were
// until then (exit handlers that run later may make more). Calls are counted
// from the start of main: an allocation that fails in a static initialiser
// (a library's globals) ends any C++ program, and no program can report it.
// Built for the tests only; never installed.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> calls{0};
std::atomic<bool> inMain{false};
std::atomic<long> failAt{-1};  // -1: not read yet; 0: never

long FailAt() {
  long at = failAt.load(std::memory_order_relaxed);
  if (at < 0) {
    // getenv allocates nothing.
    const char* value = std::getenv("QJV_FAIL_NEW_AT");
    at = value != nullptr ? std::atol(value) : 0;
    if (at < 0) at = 0;
    failAt.store(at, std::memory_order_relaxed);
  }
  return at;
}

// True for the one call that is to fail.
bool Fails() {
  if (!inMain.load(std::memory_order_relaxed)) return false;
  const long call = calls.fetch_add(1, std::memory_order_relaxed) + 1;
  const long at = FailAt();
  return at != 0 && call == at;
}

void* Allocate(std::size_t size, std::size_t alignment) {
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* block = nullptr;
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void* New(std::size_t size, std::size_t alignment) {
  if (Fails()) {
    // Said, so that a sweep knows the call was reached: the count said at
    // exit misses the calls of exit handlers that run after it.
    static const char line[] = "qjv-fail-new: this call fails\n";
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
    throw std::bad_alloc();
  }
  for (;;) {
    if (void* block = Allocate(size, alignment)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* NewNothrow(std::size_t size, std::size_t alignment) noexcept {
  try {
    return New(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

struct Report {
  ~Report() {
    if (std::getenv("QJV_FAIL_NEW_COUNT") == nullptr) return;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "qjv-fail-new: %ld calls\n", calls.load());
    if (n > 0) (void)!::write(STDERR_FILENO, line, static_cast<size_t>(n));
  }
} report;

constexpr std::size_t kPlain = alignof(std::max_align_t);

using Main = int (*)(int, char**, char**);
Main realMain = nullptr;

int CountedMain(int argc, char** argv, char** environment) {
  inMain.store(true);
  return realMain(argc, argv, environment);
}

}  // namespace

// The C library's start, which calls main after the static initialisers:
// main is called through CountedMain, which starts the count.
extern "C" int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*rtldFini)(), void* stackEnd) {
  using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
  auto start = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "__libc_start_main"));
  realMain = main;
  return start(CountedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

void* operator new(std::size_t size) { return New(size, kPlain); }
void* operator new[](std::size_t size) { return New(size, kPlain); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return NewNothrow(size, kPlain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return NewNothrow(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t a) { return New(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return New(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return NewNothrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return NewNothrow(size, static_cast<std::size_t>(a));
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
