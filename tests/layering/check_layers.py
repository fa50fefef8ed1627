#!/usr/bin/env python3
"""Fails when a source file includes a header its layer may not see.

The plug-in's parts (rl/, classes/, host/) see the platform's public API only
and nothing of runtime/; runtime/ and tools/ see the platform's public API
only, and runtime/ sees nothing of the plug-in but its interface,
host/REALplugin.h; rl/ sees nothing of the parts above it, and the platform
nothing above itself. An include is resolved the way the compiler would (the
including file's folder, then the public include/ folders) and, failing
that, by the file names in the tree, so a bare name that could only be a
private header of another layer counts too.

    check_layers.py SOURCE_ROOT    check the tree, list each violation
    check_layers.py --self-test    check the checker on small fixture trees
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]([^>"]+)[>"]', re.M)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
PUBLIC_ROOTS = ("platform/include", "rl/include", "host/include", "classes/include",
                "runtime/lang/include", "runtime/host/include", "runtime/basic/include")


def platform_internal(path):
    return path.startswith("platform/") and not path.startswith("platform/include/")


def plugin_part(path):
    return path.split("/", 1)[0] in ("rl", "classes", "host")


# (layer of the including file, test on the included file, what is wrong)
RULES = [
    (plugin_part, platform_internal, "a platform internal"),
    (plugin_part, lambda p: p.startswith("runtime/"), "the runtime"),
    (lambda p: p.startswith(("runtime/", "tools/")), platform_internal, "a platform internal"),
    (lambda p: p.startswith("runtime/"),
     lambda p: p.split("/", 1)[0] in ("rl", "classes") or (p.startswith("host/") and
                                                           p != "host/include/host/REALplugin.h"),
     "the plug-in beyond host/REALplugin.h"),
    (lambda p: p.startswith("rl/"), lambda p: p.split("/", 1)[0] in ("host", "classes"), "a layer above rl"),
    (lambda p: p.startswith("platform/"),
     lambda p: p.split("/", 1)[0] in ("rl", "host", "classes", "runtime"), "a layer above the platform"),
]


def sources(root):
    for top in ("platform", "rl", "host", "classes", "runtime", "tools"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, including, name, by_basename):
    """The tree paths the include may reach: the one the compiler takes when
    it is found in the file's folder or a public include folder; else the
    files of that name in the including file's own part of the tree (its
    private include folders), or failing those, anywhere in the tree."""
    here = os.path.dirname(including)
    for base in (here,) + PUBLIC_ROOTS:
        candidate = os.path.normpath(os.path.join(base, name)).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)):
            return [candidate]
    if os.path.isfile(os.path.join(root, name)):
        return [name]
    named = [p for p in by_basename.get(os.path.basename(name), []) if p.endswith("/" + name)]
    own = [p for p in named if p.split("/", 1)[0] == including.split("/", 1)[0]]
    return own or named


def violations(root):
    files = sorted(sources(root))
    by_basename = {}
    for path in files:
        by_basename.setdefault(os.path.basename(path), []).append(path)
    found = []
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            name = match.group(1)
            for target in resolve(root, path, name, by_basename):
                for layer, forbidden, what in RULES:
                    if layer(path) and forbidden(target):
                        found.append(f'{path}:{line}: includes "{name}" ({target}), {what}')
                        break
    return found


def self_test():
    # Each case: files of a small tree, and the violations expected in it.
    cases = [
        ("public headers and own private ones are fine",
         {"rl/src/A.cpp": '#include "platform/CoreGraphics.h"\n#include "A.h"\n', "rl/src/A.h": "",
          "platform/include/platform/CoreGraphics.h": "", "runtime/main.cpp": '#include "platform/CoreGraphics.h"\n'},
         []),
        ("a bare name of a platform private header",
         {"classes/Display.cpp": '#include "DisplayServer.h"\n', "platform/src/DisplayServer.h": ""},
         ['classes/Display.cpp:1: includes "DisplayServer.h" (platform/src/DisplayServer.h), a platform internal']),
        ("a path into a backend folder, from the runtime",
         {"runtime/main.cpp": '\n#include "platform/x11/x11_calc.h"\n', "platform/x11/x11_calc.h": ""},
         ['runtime/main.cpp:2: includes "platform/x11/x11_calc.h" (platform/x11/x11_calc.h), a platform internal']),
        ("the plug-in including the runtime",
         {"host/PluginMain.cpp": '#include "runtime/host/PluginHost.h"\n',
          "runtime/host/include/runtime/host/PluginHost.h": ""},
         ['host/PluginMain.cpp:1: includes "runtime/host/PluginHost.h" '
          '(runtime/host/include/runtime/host/PluginHost.h), the runtime']),
        ("the runtime sees the plug-in interface only",
         {"runtime/host/PluginHost.cpp": '#include "host/REALplugin.h"\n#include "host/PluginShell.h"\n',
          "host/include/host/REALplugin.h": "", "host/include/host/PluginShell.h": ""},
         ['runtime/host/PluginHost.cpp:2: includes "host/PluginShell.h" (host/include/host/PluginShell.h), '
          'the plug-in beyond host/REALplugin.h']),
        ("a file of the same name in the including folder wins",
         {"rl/src/ScreenDevices.cpp": '#include "ScreenDevices.h"\n', "rl/src/ScreenDevices.h": "",
          "platform/src/ScreenDevices.h": ""},
         []),
        ("a bare name is looked for in the file's own part first",
         {"platform/sim/SimBackend.cpp": '#include "ScreenDevices.h"\n', "platform/src/ScreenDevices.h": "",
          "rl/include/rl/ScreenDevices.h": ""},
         []),
    ]
    failed = 0
    for title, tree, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, text in tree.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            got = violations(root)
        if got != expected:
            failed += 1
            print(f"FAIL {title}:\n  expected {expected}\n  got      {got}")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = violations(argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
