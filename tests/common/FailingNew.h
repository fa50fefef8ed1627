// One failed allocation inside a test process: while armed on a thread, the
// Nth call of operator new made on that thread throws std::bad_alloc (the
// nothrow forms return null). Linking tests/common/FailingNew.cpp into a test
// program replaces its operator new and delete.
#pragma once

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

}  // namespace qjv::test
