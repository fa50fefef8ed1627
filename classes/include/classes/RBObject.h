// The base of every object that stands behind a host instance.
#pragma once

#include "host/REALplugin.h"

// Binds an object of the plug-in to the host instance made for it. The
// instance owns the object (its destructor wrapper deletes it); `instance`
// holds no reference of its own.
class RBObject {
 public:
  // Asks the host for a new instance of the named class; `instance` is null
  // when the host makes none.
  explicit RBObject(const char* className);
  virtual ~RBObject();
  // Writes the object's state into the instance data.
  virtual void UpdateData() = 0;

  RBObject(const RBObject&) = delete;
  RBObject& operator=(const RBObject&) = delete;

  REALobject instance;
};
