// The host against the test plug-in: what it registered, the services,
// calls, overload choice, property reads and reference counts.
#include <gtest/gtest.h>

#include <sstream>

#include "TestSupport.h"

namespace qjv::test {
namespace {

using Kind = TypeRef::Kind;

// Runs the plug-in host against a loaded test bundle, from registration and the services resolved
// by name to typed calls, property access, overload choice and object lifetime. Tests pick a
// method by its declaration text, call it through the host and mostly compare the result as text.
// The plug-in counts the objects it constructs and destroys; tests read such a counter first and
// check the change. An ObjRef owns one reference, so the reference counts and the host's number of
// live objects show whether each reference was given back.
TEST_F(PluginTest, RegistersClassesMethodsAndProperties) {
  EXPECT_EQ(host.DeclaredVersion(), 9);
  const ClassInfo& gadget = Class("gadget");  // names are found in any case
  const ClassInfo& part = Class("Part");
  EXPECT_EQ(gadget.name, "Gadget");
  // The data position is written into the definition, on a 16-byte boundary.
  EXPECT_EQ(gadget.definition->dataOffset, HostObject::kDataOffset);
  EXPECT_EQ(HostObject::kDataOffset % 16, 0u);

  // A result naming a class registered after this one resolves to it.
  const MethodSig& makePart = Method("Gadget", "MakePart(n As Integer) As Part");
  // The next line dereferences the result, so the test must stop here if there is none.
  ASSERT_TRUE(makePart.result);
  EXPECT_EQ(makePart.result->cls, &part);
  EXPECT_EQ(makePart.owner, &gadget);
  // Gadget and Part name each other in their results, so whichever is registered first refers to a
  // class not yet known at that moment.
  EXPECT_EQ(Method("Part", "Owner As Gadget").result->cls, &gadget);

  const MethodSig& store = Method("Gadget", "Store As MemoryBlock");
  // Store is a pair of getter and setter under one declaration; an ordinary method such as Me is
  // not marked as an accessor.
  EXPECT_TRUE(store.accessor);
  EXPECT_NE(store.setter, nullptr);
  EXPECT_FALSE(Method("Gadget", "Me As Gadget").accessor);
  // The search ignores case, so it also finds the overload declared in lower case as "add(x as
  // double)".
  EXPECT_EQ(gadget.FindMethods("ADD").size(), 3u);
  // An empty class name selects the global methods, which have no owning class.
  EXPECT_EQ(Method("", "Twice(n As Integer) As Integer").owner, nullptr);

  struct Expected {
    const char* name;
    Kind kind;
    bool readOnly;
    intptr_t offset;
  };
  // The fields lie without gaps: four values of 4 bytes at 0, 4, 8 and 12, then the Double at 16.
  // Flag takes a full 4 bytes although it is a Boolean.
  const Expected properties[] = {
      {"Count", Kind::Integer, true, 0}, {"Flag", Kind::Boolean, true, 4},  {"Tint", Kind::Color, true, 8},
      {"Level", Kind::Integer, false, 12}, {"Ratio", Kind::Double, true, 16},
  };
  for (const auto& e : properties) {
    SCOPED_TRACE(e.name);
    const PropertyInfo* p = gadget.FindProperty(e.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type.kind, e.kind);
    EXPECT_EQ(p->readOnly, e.readOnly);
    EXPECT_EQ(p->offset, e.offset);
  }
  EXPECT_EQ(gadget.FindProperty("count"), gadget.FindProperty("Count"));
  EXPECT_EQ(gadget.FindProperty("Nope"), nullptr);
}

// A second load must leave both counts alone; duplicate entries would also show up among the
// overloads that FindMethods returns.
TEST_F(PluginTest, LoadingTheSameBundleAgainRegistersNothingNew) {
  size_t classes = host.Classes().size();
  size_t globals = host.GlobalMethods().size();
  host.Load(QJV_TEST_PLUGIN);
  EXPECT_EQ(host.Classes().size(), classes);
  EXPECT_EQ(host.GlobalMethods().size(), globals);
}

TEST_F(PluginTest, DescribeListsClassesPropertiesAndMethods) {
  std::ostringstream out;
  DescribePlugin(out);
  for (const char* line : {"plug-in interface version 9\n", "class Gadget (",
                           "  property Count As Integer (read-only)\n", "  property Level As Integer\n",
                           // Type names spelled one way, whatever case the declaration used.
                           "  method add(x As Double) As Double\n", "  method Store As MemoryBlock (get and set)\n",
                           "reference: docs/classes.md",
                           "class Part (", "global methods\n", "  Twice(n As Integer) As Integer\n"}) {
    // The line breaks in the expected pieces matter: "property Level As Integer" directly followed
    // by one proves that Level is not marked read-only.
    EXPECT_NE(out.str().find(line), std::string::npos) << line << "\nin:\n" << out.str();
  }
}

TEST_F(PluginTest, ResolverServesEveryNameAndNothingElse) {
  for (const char* name : {"RegisterPluginVersion", "PluginRegisterClass", "PluginRegisterMethod", "PluginNewInstance",
                           "REALLockObject", "REALUnlockObject", "REALYieldToRB", "newMemoryBlock",
                           "memoryBlockGetPtr", "memoryBlockGetSize"}) {
    EXPECT_NE(PluginHost::Resolve(name), nullptr) << name;
  }
  // Names must match exactly: another case or a trailing blank finds nothing, unlike class and
  // method names, which are found in any case.
  for (const char* name : {"", "REALGetClassData", "reallockobject", "PluginNewInstance "}) {
    EXPECT_EQ(PluginHost::Resolve(name), nullptr) << name;
  }
  EXPECT_EQ(PluginHost::Resolve(nullptr), nullptr);
}

TEST_F(PluginTest, ServicesAnswerNullAndBadArguments) {
  // Resolve returns a bare address, so each cast has to name the service's real signature; the
  // compiler cannot check it.
  auto newBlock = reinterpret_cast<NewMemoryBlockProc>(PluginHost::Resolve("newMemoryBlock"));
  auto getPtr = reinterpret_cast<MemoryBlockGetPtrProc>(PluginHost::Resolve("memoryBlockGetPtr"));
  auto getSize = reinterpret_cast<MemoryBlockGetSizeProc>(PluginHost::Resolve("memoryBlockGetSize"));
  auto newInstance = reinterpret_cast<PluginNewInstanceProc>(PluginHost::Resolve("PluginNewInstance"));
  auto lock = reinterpret_cast<REALLockObjectProc>(PluginHost::Resolve("REALLockObject"));
  auto unlock = reinterpret_cast<REALUnlockObjectProc>(PluginHost::Resolve("REALUnlockObject"));

  // The service answers a negative size with null, whereas the host's own NewMemoryBlock throws an
  // OutOfBoundsException.
  EXPECT_EQ(newBlock(-1), nullptr);
  EXPECT_EQ(getPtr(nullptr), nullptr);
  EXPECT_EQ(getSize(nullptr), 0);
  EXPECT_EQ(newInstance(nullptr), nullptr);
  EXPECT_EQ(newInstance("NoSuchClass"), nullptr);
  lock(nullptr);
  unlock(nullptr);

  size_t live = host.LiveObjects();
  REALmemoryBlock block = newBlock(0);
  ASSERT_NE(block, nullptr);
  // An empty block still has an address, so a null pointer from this service means that there is
  // no block, not that its size is 0.
  EXPECT_NE(getPtr(block), nullptr);
  EXPECT_EQ(getSize(block), 0);
  // A new block arrives with one reference that belongs to the caller, so a single unlock frees
  // it. The live count at the end of the test would reveal a leak.
  unlock(reinterpret_cast<REALobject>(block));

  // An instance is not a block: no bytes to hand out.
  int32_t destroyed = Count("Destroyed As Integer");
  REALobject gadget = newInstance("Gadget");
  ASSERT_NE(gadget, nullptr);
  EXPECT_EQ(getPtr(reinterpret_cast<REALmemoryBlock>(gadget)), nullptr);
  EXPECT_EQ(getSize(reinterpret_cast<REALmemoryBlock>(gadget)), 0);
  unlock(gadget);
  EXPECT_EQ(Count("Destroyed As Integer"), destroyed + 1);
  EXPECT_EQ(host.LiveObjects(), live);
}

TEST_F(PluginTest, NewInstancesHaveZeroedAlignedDataAndRunTheirConstructor) {
  int32_t constructed = Count("Constructed As Integer");
  ObjRef gadget = host.NewInstance(Class("Gadget"));
  EXPECT_EQ(Count("Constructed As Integer"), constructed + 1);
  EXPECT_EQ(gadget.get()->RefCount(), 1);
  EXPECT_EQ(gadget.get()->Class(), &Class("Gadget"));
  EXPECT_FALSE(gadget.get()->IsMemoryBlock());
  // The data does not begin at the handle but dataOffset bytes after it, where the class
  // definition tells the plug-in to look.
  EXPECT_EQ(gadget.get()->Data(), static_cast<uint8_t*>(gadget.get()->Handle()) + Class("Gadget").definition->dataOffset);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(gadget.get()->Data()) % 16, 0u);
  EXPECT_EQ(Show(Prop(gadget, "Fresh")), "true");
  // The plug-in sees only handles, so the host must be able to get from a handle back to the same
  // object.
  EXPECT_EQ(HostObject::FromHandle(gadget.get()->Handle()), gadget.get());
}

TEST_F(PluginTest, PropertiesAreReadAtTheirOffsetsByType) {
  ObjRef gadget = NewGadget();
  const MethodSig& fill = Method("Gadget", "Fill(count As Integer, flag As Integer, tint As Color)");
  struct Case {
    int32_t count, flag;
    uint32_t tint;
    const char *countText, *flagText, *tintText, *ratioText, *doubledText;
  };
  // A Boolean is the whole 32-bit word: any set bit reads true.
  const Case cases[] = {
      {-7, 1, 0x123456, "-7", "true", "&c123456", "-3.5", "-14"},
      {0, 0, 0, "0", "false", "&c000000", "0", "0"},
      {1, 2, 0xFFFFFF, "1", "true", "&cFFFFFF", "0.5", "2"},
      {2147483647, 0x100, 0x0000FF, "2147483647", "true", "&c0000FF", "1.07374e+09", "-2"},
      {5, static_cast<int32_t>(0x80000000u), 0, "5", "true", "&c000000", "2.5", "10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.countText);
    host.Call(fill, gadget.get(), {c.count, c.flag, Color{c.tint}});
    EXPECT_EQ(Show(Prop(gadget, "Count")), c.countText);
    EXPECT_EQ(Show(Prop(gadget, "Flag")), c.flagText);
    EXPECT_EQ(Show(Prop(gadget, "Tint")), c.tintText);
    EXPECT_EQ(Show(Prop(gadget, "Ratio")), c.ratioText);
    EXPECT_EQ(Show(Prop(gadget, "Doubled")), c.doubledText);  // through a getter function
  }
}

TEST_F(PluginTest, PropertyWritesAndRefusals) {
  ObjRef gadget = NewGadget();
  const ClassInfo& cls = Class("Gadget");
  host.SetProperty(gadget.get(), *cls.FindProperty("Level"), int32_t{-9});  // through its setter function
  EXPECT_EQ(Show(Prop(gadget, "Level")), "-9");

  // Fails if f throws nothing or a HostError of another kind; any other exception leaves the
  // helper and fails the test.
  auto expectError = [](const char* kind, auto&& f) {
    try {
      f();
      ADD_FAILURE() << "no " << kind;
    } catch (const HostError& e) {
      EXPECT_EQ(e.kind, kind) << e.what();
    }
  };
  // Three different refusals: Count is read-only, Level takes no Boolean in place of an Integer,
  // and a property cannot be read from a null object.
  expectError("UnsupportedOperationException", [&] { host.SetProperty(gadget.get(), *cls.FindProperty("Count"), 1); });
  expectError("TypeMismatchException", [&] { host.SetProperty(gadget.get(), *cls.FindProperty("Level"), true); });
  expectError("NilObjectException", [&] { host.GetProperty(nullptr, *cls.FindProperty("Count")); });
  // A property of another class never reads this object's data.
  ObjRef part = std::get<ObjRef>(On(gadget, "MakePart(n As Integer) As Part", {1}));
  expectError("TypeMismatchException", [&] { host.GetProperty(part.get(), *cls.FindProperty("Count")); });
  // With 64 bytes the block is large enough for a read of Count at offset 0, so the refusal has to
  // come from its lack of a class.
  ObjRef block = host.NewMemoryBlock(64);
  expectError("TypeMismatchException", [&] { host.GetProperty(block.get(), *cls.FindProperty("Count")); });
}

TEST_F(PluginTest, CallsPassAndReturnEveryType) {
  ObjRef gadget = NewGadget();
  // Sets count to 100, on which the one-argument Add builds: 100 + 5 is the 105 expected below.
  On(gadget, "Fill(count As Integer, flag As Integer, tint As Color)", {100, 0, Color{0}});
  struct Case {
    const char* declaration;
    std::vector<Value> args;
    const char* expected;
  };
  // Add with two arguments wraps: -2147483648 plus -1 gives 2147483647. The Double overload adds
  // 0.5, so 1.25 becomes 1.75, and Mix subtracts the color from white: FFFFFF less 102030 is
  // EFDFCF. A size or number of -1 makes the plug-in return a null object, which the host turns
  // into Nil and not into an error.
  const Case cases[] = {
      {"Add(a As Integer) As Integer", {5}, "105"},
      {"Add(a As Integer, b As Integer) As Integer", {-2147483647 - 1, -1}, "2147483647"},
      {"add(x as double) as double", {1.25}, "1.75"},
      {"add(x as double) as double", {2}, "2.5"},  // an Integer where a Double is asked for
      {"Half(x As Double) As Double", {-3.0}, "-1.5"},
      {"Same(b As Boolean) As Integer", {true}, "1"},  // a Boolean crosses as the byte 1 or 0
      {"Same(b As Boolean) As Integer", {false}, "0"},
      {"IsOdd(n As Integer) As Boolean", {3}, "true"},
      {"IsOdd(n As Integer) As Boolean", {-4}, "false"},
      {"RawBool(n As Integer) As Boolean", {2}, "true"},  // any nonzero byte is true
      {"RawBool(n As Integer) As Boolean", {256}, "false"},  // only the byte counts
      {"Mix(c As Color) As Color", {Color{0x102030}}, "&cEFDFCF"},
      {"BlockSize(m As MemoryBlock) As Integer", {Nil{}}, "0"},
      {"BlockSize(m As MemoryBlock) As Integer", {host.NewMemoryBlock(12)}, "12"},
      {"Block(size As Integer) As MemoryBlock", {-1}, "Nil"},
      {"Block(size As Integer) As MemoryBlock", {3}, "MemoryBlock(3)"},
      {"MakePart(n As Integer) As Part", {-1}, "Nil"},
      {"MakePart(n As Integer) As Part", {2}, "Part"},
      {"Me As Gadget", {}, "Gadget"},
      {"Tick", {}, "Nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declaration);
    EXPECT_EQ(Show(On(gadget, c.declaration, c.args)), c.expected);
  }
  // Global methods are called without an object.
  EXPECT_EQ(Show(Global("Twice(n As Integer) As Integer", {-21})), "-42");
  EXPECT_EQ(Show(Global("NoGadget As Gadget")), "Nil");
}

TEST_F(PluginTest, CallErrors) {
  ObjRef gadget = NewGadget();
  ObjRef part = std::get<ObjRef>(On(gadget, "MakePart(n As Integer) As Part", {1}));
  const MethodSig& add = Method("Gadget", "Add(a As Integer) As Integer");
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* kind;
  };
  // Conversion works in one direction only: 1.0 is refused for an Integer, while an Integer is
  // accepted for a Double. The String case shows that a method may be registered with a parameter
  // type that the host then refuses to pass. The temporary block used as self lives until its call
  // has ended, so the raw pointer stays valid.
  const Case cases[] = {
      {"nil self", [&] { host.Call(add, nullptr, {1}); }, "NilObjectException"},
      {"self of another class", [&] { host.Call(add, part.get(), {1}); }, "TypeMismatchException"},
      {"a block as self", [&] { host.Call(add, host.NewMemoryBlock(4).get(), {1}); }, "TypeMismatchException"},
      {"wrong argument type", [&] { host.Call(add, gadget.get(), {std::string("1")}); }, "TypeMismatchException"},
      {"Double for Integer", [&] { host.Call(add, gadget.get(), {1.0}); }, "TypeMismatchException"},
      {"too many arguments", [&] { host.Call(add, gadget.get(), {1, 2}); }, "TypeMismatchException"},
      {"too few arguments", [&] { host.Call(add, gadget.get(), {}); }, "TypeMismatchException"},
      {"object of the wrong class",
       [&] { host.Call(Method("Gadget", "BlockSize(m As MemoryBlock) As Integer"), gadget.get(), {gadget}); },
       "TypeMismatchException"},
      {"a String parameter", [&] { On(gadget, "Takes(s As String)", {std::string("x")}); },
       "UnsupportedOperationException"},
      {"assigning a method that is no pair", [&] { host.CallSetter(add, gadget.get(), 1); },
       "UnsupportedOperationException"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const HostError& e) {
      EXPECT_EQ(e.kind, c.kind) << e.what();
    }
  }
}

TEST_F(PluginTest, OverloadsAreChosenByCountThenTypes) {
  // Resolves class names through the host, so that "F(g As Gadget)" refers to the registered class
  // and can match a real instance.
  auto lookup = [&](const std::string& n) { return host.FindClass(n); };
  std::vector<MethodSig> sigs;
  for (const char* text : {"F(a As Integer)", "F(a As Double)", "F(a As Integer, b As Boolean)", "F(g As Gadget)",
                           "F(m As MemoryBlock)", "F(c As Color)", "F(s As String)", "F(a As Double, b As Double)"}) {
    sigs.push_back(ParseDeclaration(text, lookup));
  }
  std::vector<const MethodSig*> all;
  // The pointers are taken only after sigs is complete, because a growing vector moves its
  // elements and would leave earlier pointers dangling.
  for (const auto& s : sigs) all.push_back(&s);

  ObjRef gadget = NewGadget();
  ObjRef part = std::get<ObjRef>(On(gadget, "MakePart(n As Integer) As Part", {1}));
  ObjRef block = host.NewMemoryBlock(1);
  struct Case {
    const char* what;
    std::vector<Value> args;
    const char* chosen;  // null: none fits
  };
  // The number of arguments decides first, then the types. {1, 2} fits the count of (Integer,
  // Boolean), but 2 is no Boolean, so both values widen to Double. {1} takes the Integer overload
  // although Double would fit as well. Nil suits Gadget and MemoryBlock alike, and the one listed
  // first wins. A Boolean does not widen to a number.
  const Case cases[] = {
      {"Integer", {1}, "F(a As Integer)"},
      {"Double", {1.5}, "F(a As Double)"},
      {"Integer and Boolean", {1, true}, "F(a As Integer, b As Boolean)"},
      {"two Integers widen to Doubles", {1, 2}, "F(a As Double, b As Double)"},
      {"Integer and Double", {1, 2.0}, "F(a As Double, b As Double)"},
      {"an instance of the class", {gadget}, "F(g As Gadget)"},
      {"a block", {block}, "F(m As MemoryBlock)"},
      {"Nil fits the first object parameter", {Nil{}}, "F(g As Gadget)"},
      {"Color", {Color{1}}, "F(c As Color)"},
      {"String", {std::string("s")}, "F(s As String)"},
      {"an instance of another class", {part}, nullptr},
      {"Boolean", {true}, nullptr},
      {"no arguments", {}, nullptr},
      {"three arguments", {1, 2, 3}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MethodSig* chosen = PluginHost::ChooseOverload(all, c.args);
    if (!c.chosen) {
      // The text after << is evaluated only when the check fails, that is when chosen is not null,
      // so the dereference is sound.
      EXPECT_EQ(chosen, nullptr) << chosen->declaration;
    } else {
      ASSERT_NE(chosen, nullptr);
      EXPECT_EQ(chosen->declaration, c.chosen);
    }
  }
  // Without an Integer overload an Integer goes to the Double one.
  EXPECT_EQ(PluginHost::ChooseOverload({&sigs[5], &sigs[1]}, {7})->declaration, "F(a As Double)");
  // The plug-in's own overloads.
  auto adds = Class("Gadget").FindMethods("Add");
  EXPECT_EQ(PluginHost::ChooseOverload(adds, {1})->declaration, "Add(a As Integer) As Integer");
  EXPECT_EQ(PluginHost::ChooseOverload(adds, {1.0})->declaration, "add(x as double) as double");
  EXPECT_EQ(PluginHost::ChooseOverload(adds, {1, 1})->declaration, "Add(a As Integer, b As Integer) As Integer");
}

TEST_F(PluginTest, DestructorRunsOnceAtTheLastRelease) {
  size_t live = host.LiveObjects();
  int32_t destroyed = Count("Destroyed As Integer");
  {
    // The inner scope releases the last reference before the counters are read below.
    ObjRef gadget = NewGadget();
    EXPECT_EQ(gadget.get()->RefCount(), 1);  // the reference PluginNewInstance gave
    ObjRef copy = gadget;
    ObjRef me = std::get<ObjRef>(On(gadget, "Me As Gadget"));  // locked by the plug-in, adopted by the host
    // One reference each for gadget, copy and me.
    EXPECT_EQ(gadget.get()->RefCount(), 3);
    copy.Reset();
    // Assigning an empty ObjRef gives up the reference just as Reset does.
    me = ObjRef();
    EXPECT_EQ(gadget.get()->RefCount(), 1);
    EXPECT_EQ(Count("Destroyed As Integer"), destroyed);
    // A move hands the reference over without adding one, so the count stays at 1 and moved
    // becomes the sole owner.
    ObjRef moved = std::move(gadget);
    EXPECT_EQ(moved.get()->RefCount(), 1);
  }
  // The destructor locked, unlocked and yielded while dying: still once.
  EXPECT_EQ(Count("Destroyed As Integer"), destroyed + 1);
  EXPECT_EQ(host.LiveObjects(), live);
}

TEST_F(PluginTest, AnObjectHeldByAnotherLivesUntilThatOneGoes) {
  size_t live = host.LiveObjects();
  int32_t destroyed = Count("Destroyed As Integer");
  int32_t partsDestroyed = Count("PartsDestroyed As Integer");
  ObjRef gadget = NewGadget();
  // A plain pointer watches the gadget without adding to its count. It is valid only as long as
  // some reference remains, here the one the part holds.
  HostObject* raw = gadget.get();
  ObjRef part = std::get<ObjRef>(On(gadget, "MakePart(n As Integer) As Part", {3}));
  EXPECT_EQ(part.get()->RefCount(), 1);
  // One reference belongs to this test and one to the part, which keeps the gadget that made it.
  EXPECT_EQ(raw->RefCount(), 2);
  // Drops the test's own reference; the gadget now lives through the part alone, so its destructor
  // must not have run yet.
  gadget.Reset();
  EXPECT_EQ(Count("Destroyed As Integer"), destroyed);
  EXPECT_EQ(Show(Prop(part, "Number")), "3");
  {
    ObjRef owner = std::get<ObjRef>(On(part, "Owner As Gadget"));
    EXPECT_EQ(owner.get(), raw);
    // The part's reference plus owner; the latter ends with this scope, which leaves one again.
    EXPECT_EQ(raw->RefCount(), 2);
  }
  // Sets off a chain: the part's last reference goes, its destructor lets go of the gadget, and
  // that one is destroyed too. From here on raw must not be used.
  part.Reset();
  EXPECT_EQ(Count("PartsDestroyed As Integer"), partsDestroyed + 1);
  EXPECT_EQ(Count("Destroyed As Integer"), destroyed + 1);
  EXPECT_EQ(host.LiveObjects(), live);
}

TEST_F(PluginTest, BlocksAreCountedLikeObjects) {
  size_t live = host.LiveObjects();
  ObjRef gadget = NewGadget();
  ObjRef block = std::get<ObjRef>(On(gadget, "Block(size As Integer) As MemoryBlock", {5}));
  ASSERT_TRUE(block.get()->IsMemoryBlock());
  // A block is a host object without a class, which is how it differs from an instance.
  EXPECT_EQ(block.get()->Class(), nullptr);
  EXPECT_EQ(block.get()->RefCount(), 1);
  EXPECT_EQ(block.get()->Size(), 5);
  // The plug-in filled the block with 0 to 4, so the bytes it wrote are the ones the host reads.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(block.get()->Data()[i], i);

  const MethodSig& store = Method("Gadget", "Store As MemoryBlock");
  EXPECT_EQ(Show(host.Call(store, gadget.get(), {})), "Nil");
  host.CallSetter(store, gadget.get(), block);  // the plug-in keeps a reference
  EXPECT_EQ(block.get()->RefCount(), 2);
  {
    ObjRef back = std::get<ObjRef>(host.Call(store, gadget.get(), {}));
    EXPECT_EQ(back.get(), block.get());
    // Reading the pair hands out a reference of its own: block, the plug-in's stored one and back
    // make three.
    EXPECT_EQ(block.get()->RefCount(), 3);
  }
  // Assigning Nil makes the plug-in release the block it had stored, so only the test's reference
  // is left.
  host.CallSetter(store, gadget.get(), Nil{});
  EXPECT_EQ(block.get()->RefCount(), 1);
  host.CallSetter(store, gadget.get(), block);
  gadget.Reset();  // its destructor drops the stored block
  EXPECT_EQ(block.get()->RefCount(), 1);
  block.Reset();
  EXPECT_EQ(host.LiveObjects(), live);

  EXPECT_EQ(host.NewMemoryBlock(0).get()->Size(), 0);
  try {
    host.NewMemoryBlock(-1);
    ADD_FAILURE() << "a negative size was accepted";
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind, "OutOfBoundsException");
  }
  // Neither the temporary empty block nor the refused one may leave an object behind.
  EXPECT_EQ(host.LiveObjects(), live);
}

TEST_F(PluginTest, YieldRunsTheHookAndHoldsItsErrorForTheCall) {
  int yields = 0;
  // The hook refers to a local variable, so it has to be removed before this test returns.
  host.SetYieldHook([&] { ++yields; });
  ObjRef gadget = NewGadget();
  On(gadget, "Tick");
  EXPECT_EQ(yields, 1);
  gadget.Reset();  // the destructor yields too
  EXPECT_EQ(yields, 2);

  // A throwing hook does not unwind through the plug-in: the call finishes
  // and the error comes out of Call.
  host.SetYieldHook([&] {
    ++yields;
    throw std::runtime_error("interrupted");
  });
  gadget = NewGadget();
  EXPECT_THROW(On(gadget, "Tick"), std::runtime_error);
  // An error held back for one call must be cleared once reported, or this next call would throw
  // it again. The new gadget's count is 0, hence 0 + 1.
  EXPECT_EQ(Show(On(gadget, "Add(a As Integer) As Integer", {1})), "1");  // nothing left over
  int32_t destroyed = Count("Destroyed As Integer");
  // The destructor yields and the hook throws, but no Call is running that could pass the error
  // on.
  EXPECT_NO_THROW(gadget.Reset());  // outside a call the error is dropped
  EXPECT_EQ(Count("Destroyed As Integer"), destroyed + 1);
  host.SetYieldHook(nullptr);
  // Two yields under each hook: one from Tick and one from the destructor.
  EXPECT_EQ(yields, 4);
}

}  // namespace
}  // namespace qjv::test
