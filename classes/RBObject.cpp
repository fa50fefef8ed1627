#include "classes/RBObject.h"

#include "host/HostServices.h"

RBObject::RBObject(const char* className) : instance(REALnewInstance(className)) {}

// The instance outlives the object only while the host destroys it, so
// nothing is done to it here.
RBObject::~RBObject() = default;
