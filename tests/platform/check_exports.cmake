# Fails unless every defined dynamic symbol of the platform library is a name
# that one of HEADERS declares (the public headers, and the calls of the
# framework beside the library): no internal function of the library, no
# instantiation of a library template.
execute_process(COMMAND ${NM} -D --defined-only --demangle ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

# The names the headers declare where they make them visible (between
# "#pragma GCC visibility push(default)" and "pop"): functions (a name
# before "(") and data (the last name of an extern line).
set(declared)
foreach(header ${HEADERS})
  file(READ ${header} whole)
  set(text "")
  string(REGEX MATCHALL "#pragma GCC visibility push\\(default\\)[^#]*(#[^p][^#]*)*#pragma GCC visibility pop"
         blocks "${whole}")
  foreach(block ${blocks})
    string(APPEND text "${block}\n")
  endforeach()
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*[ \t]*\\(" calls "${text}")
  foreach(call ${calls})
    string(REGEX REPLACE "[ \t]*\\($" "" name "${call}")
    list(APPEND declared ${name})
  endforeach()
  string(REGEX MATCHALL "extern [^;(\n]*" data "${text}")
  foreach(line ${data})
    string(REGEX REPLACE "^.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[ \t]*$" "\\1" name "${line}")
    list(APPEND declared ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES declared)

string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(strays)
set(count 0)
foreach(line ${lines})
  # "ADDRESS TYPE NAME"; the linker's own markers are not exports.
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" symbol "${line}")
  if(symbol MATCHES "^(_edata|_end|__bss_start)$")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  set(name "${symbol}")
  string(REGEX REPLACE "\\(.*$" "" name "${name}")
  string(REGEX REPLACE "\\[abi:[a-z0-9]+\\]" "" name "${name}")
  if(name MATCHES "::")
    # C++ names: only the library's own namespaces.
    if(NOT name MATCHES "^qjv::[a-z0-9]+::[A-Za-z_][A-Za-z0-9_]*$")
      string(APPEND strays "\n  ${symbol}")
      continue()
    endif()
    string(REGEX REPLACE "^.*::" "" name "${name}")
  endif()
  list(FIND declared "${name}" found)
  if(found EQUAL -1)
    string(APPEND strays "\n  ${symbol}")
  endif()
endforeach()

if(strays)
  message(FATAL_ERROR "the platform library exports names no public header declares:${strays}")
endif()
if(NOT out MATCHES " CGDisplayBounds\n" OR NOT out MATCHES " NewPtr\n")
  message(FATAL_ERROR "the platform library does not export its API:\n${out}")
endif()
message(STATUS "${count} exports, each declared by a public header")
