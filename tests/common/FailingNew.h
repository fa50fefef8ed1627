// One failed allocation inside a test process: while armed on a thread, the
// Nth call of operator new made on that thread throws std::bad_alloc (the
// nothrow forms return null). Linking tests/common/FailingNew.cpp into a test
// program replaces its operator new and delete.
#pragma once

#include <functional>
#include <string>

namespace qjv::test {

// Counts the calls from 0 again and arms this thread for the Nth to fail.
void ArmNewFailure(long n);
// Disarms this thread; true when the armed call was reached.
bool DisarmNewFailure();

// Keeps this thread's allocations out of the count while it lives: for a
// test's own bookkeeping (a fake server's record of what it was asked),
// which is never made to fail.
class Unarmed {
 public:
  Unarmed();
  ~Unarmed();
  Unarmed(const Unarmed&) = delete;
  Unarmed& operator=(const Unarmed&) = delete;

 private:
  bool was_;
};

// What a child process of InChild ended with: its wait status (-1 when no
// child could be made) and what it wrote to stderr.
struct ChildEnd {
  int status = -1;
  std::string said;
};

// Runs `body` in a child process of its own, which it ends itself (with
// _Exit: the sweeps' children leave no exit handler to run), with stderr
// going unbuffered to the file `said`; the lines are read back once it ends,
// to be shown when it failed.
ChildEnd InChild(const std::string& said, const std::function<void()>& body);

}  // namespace qjv::test
