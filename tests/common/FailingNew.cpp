/*
 * Sends the replaced operator new forms through one malloc-based function, which counts calls on
 * an armed thread and throws at the chosen one. The counters are shared by the process but the
 * armed flag is per thread, so unarmed threads neither advance nor trip the count. A separate
 * helper forks a child to run a body and collects its status and stderr.
 */
#include "FailingNew.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>

namespace {

std::atomic<long> failingCall{0};
std::atomic<long> countedCalls{0};
thread_local bool armedHere = false;

void* TakeBlock(std::size_t size) {
  // fetch_add returns the old count: with 3 armed, the third call gets 2 + 1 and throws. Later
  // calls are counted but succeed.
  if (armedHere && countedCalls.fetch_add(1) + 1 == failingCall.load()) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for exhaustion here.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

namespace qjv::test {

void ArmNewFailure(long n) {
  countedCalls.store(0);
  failingCall.store(n);
  armedHere = true;
}

bool DisarmNewFailure() {
  armedHere = false;
  // Calls after the failed one also count, hence >= and not ==.
  return countedCalls.load() >= failingCall.load();
}

Unarmed::Unarmed() : was_(armedHere) { armedHere = false; }
Unarmed::~Unarmed() { armedHere = was_; }

ChildEnd InChild(const std::string& said, const std::function<void()>& body) {
  // Otherwise the child would inherit pending output and could write it twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    if (std::freopen(said.c_str(), "w", stderr) == nullptr) std::_Exit(4);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    body();
    std::_Exit(0);
  }
  ChildEnd end;
  if (::waitpid(child, &end.status, 0) != child) return {};
  std::ifstream lines(said);
  end.said.assign(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>());
  return end;
}

}  // namespace qjv::test

void* operator new(std::size_t size) { return TakeBlock(size); }
void* operator new[](std::size_t size) { return TakeBlock(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return TakeBlock(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return TakeBlock(size);
  } catch (...) {
    return nullptr;
  }
}
// The blocks come from malloc (TakeBlock): free is their match. GCC,
// inlining under ThreadSanitizer, takes the replaced operators for the
// library's and warns of a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
