// RetraceProc: the handle of an installed retrace procedure, allocated from
// the Memory Manager.
#include "rl/RLRetrace.h"

#include "platform/CoreServices.h"

RetraceProc::RetraceProc(RLDisplay* owner, void (*procedure)(SInt32), SInt32 refCon)
    : procedure(procedure), refCon(refCon), owner(owner) {}

void RetraceProc::RetraceFunction() {
  if (procedure != nullptr) procedure(refCon);
}

// Clears the procedure, so that nothing is called through a dying handle.
RetraceProc::~RetraceProc() { procedure = nullptr; }

void* RetraceProc::operator new(size_t size) {
  void* block = NewPtr(static_cast<Size>(size));
  if (block == nullptr) throw static_cast<long>(kRLOutOfMemory);
  return block;
}

void RetraceProc::operator delete(void* block) noexcept {
  if (block != nullptr) DisposePtr(static_cast<Ptr>(block));
}
