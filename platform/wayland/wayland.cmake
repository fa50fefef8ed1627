# The Wayland backend's protocol code, generated with wayland-scanner: the two
# wlroots protocols from our own XML (protocols/), xdg-output from Debian's
# wayland-protocols. Included by
# platform/CMakeLists.txt before the backend is added; sets
# QJV_WAYLAND_PROTOCOL_SOURCES (the interface tables, C) and
# QJV_WAYLAND_PROTOCOL_DIR (the generated client and server headers).
find_program(QJV_WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_check_modules(WAYLAND_PROTOCOLS REQUIRED wayland-protocols)
pkg_get_variable(QJV_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)

set(QJV_WAYLAND_PROTOCOL_DIR ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${QJV_WAYLAND_PROTOCOL_DIR})
set(QJV_WAYLAND_PROTOCOL_SOURCES)
set(QJV_WAYLAND_PROTOCOL_HEADERS)
foreach(xml
    ${CMAKE_CURRENT_LIST_DIR}/protocols/wlr-output-management-unstable-v1.xml
    ${CMAKE_CURRENT_LIST_DIR}/protocols/wlr-gamma-control-unstable-v1.xml
    ${QJV_WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml)
  get_filename_component(base ${xml} NAME_WE)
  set(out ${QJV_WAYLAND_PROTOCOL_DIR}/${base})
  add_custom_command(
    OUTPUT ${out}-protocol.c ${out}-client-protocol.h ${out}-server-protocol.h
    COMMAND ${QJV_WAYLAND_SCANNER} private-code ${xml} ${out}-protocol.c
    COMMAND ${QJV_WAYLAND_SCANNER} client-header ${xml} ${out}-client-protocol.h
    COMMAND ${QJV_WAYLAND_SCANNER} server-header ${xml} ${out}-server-protocol.h
    DEPENDS ${xml}
    COMMENT "wayland-scanner ${base}"
    VERBATIM)
  list(APPEND QJV_WAYLAND_PROTOCOL_SOURCES ${out}-protocol.c)
  list(APPEND QJV_WAYLAND_PROTOCOL_HEADERS ${out}-client-protocol.h ${out}-server-protocol.h)
endforeach()
# For other folders' targets that use the generated files (the tests'
# compositor): they depend on this target.
add_custom_target(qjv_wayland_protocols DEPENDS ${QJV_WAYLAND_PROTOCOL_SOURCES} ${QJV_WAYLAND_PROTOCOL_HEADERS})
# For the tests' compositor in another folder.
set_property(GLOBAL PROPERTY QJV_WAYLAND_PROTOCOL_SOURCES ${QJV_WAYLAND_PROTOCOL_SOURCES})
set_property(GLOBAL PROPERTY QJV_WAYLAND_PROTOCOL_DIR ${QJV_WAYLAND_PROTOCOL_DIR})
