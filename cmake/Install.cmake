# What `cmake --install` puts under the prefix: the same layout as the build
# folder, so qjv finds the bundle beside bin/ and the platform library finds
# the frameworks beside lib/.
#
#   bin/qjv
#   QJVDisplay.bundle/Contents/{Info.plist,MacOS/QJVDisplay}
#   Frameworks/ApplicationServices.framework/ApplicationServices
#   lib/libqjvplatform.so, lib/libqjvrl.a, lib/libqjvcpp.a
#   include/platform/*.h, include/rl/*.h, include/qjv/*.h   (each compiles on its own)
#   lib/pkgconfig/qjvdisplay.pc, lib/pkgconfig/qjvdisplay-cpp.pc
#   lib/cmake/QJVDisplay/QJVDisplayConfig.cmake, ...ConfigVersion.cmake
#   share/man/man1/qjv.1, share/bash-completion/completions/qjv
include(CMakePackageConfigHelpers)

install(TARGETS qjv RUNTIME DESTINATION bin)
set_target_properties(qjv PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS qjvplatform_shared LIBRARY DESTINATION lib)
install(TARGETS qjvrl qjvcpp ARCHIVE DESTINATION lib)
install(TARGETS ApplicationServicesFramework LIBRARY DESTINATION Frameworks/ApplicationServices.framework)
install(TARGETS QJVDisplay LIBRARY DESTINATION QJVDisplay.bundle/Contents/MacOS)
install(FILES ${CMAKE_SOURCE_DIR}/bundle/Info.plist DESTINATION QJVDisplay.bundle/Contents)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/include/platform ${CMAKE_SOURCE_DIR}/rl/include/rl
                  ${CMAKE_SOURCE_DIR}/cpp/include/qjv
        DESTINATION include FILES_MATCHING PATTERN "*.h")

# pkg-config and CMake package files, relocatable: both find the prefix
# from where they are installed.
configure_file(${CMAKE_SOURCE_DIR}/cmake/qjvdisplay.pc.in ${CMAKE_BINARY_DIR}/packaging/qjvdisplay.pc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/qjvdisplay-cpp.pc.in ${CMAKE_BINARY_DIR}/packaging/qjvdisplay-cpp.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/qjvdisplay.pc ${CMAKE_BINARY_DIR}/packaging/qjvdisplay-cpp.pc
        DESTINATION lib/pkgconfig)
configure_file(${CMAKE_SOURCE_DIR}/cmake/QJVDisplayConfig.cmake.in
               ${CMAKE_BINARY_DIR}/packaging/QJVDisplayConfig.cmake @ONLY)
# The version file refuses a package of the other ABI (pointer size).
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/QJVDisplayConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/QJVDisplayConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/QJVDisplayConfigVersion.cmake
        DESTINATION lib/cmake/QJVDisplay)

install(FILES ${QJV_OUT}/share/man/man1/qjv.1 DESTINATION share/man/man1)
install(FILES ${CMAKE_SOURCE_DIR}/docs/classes.md ${CMAKE_SOURCE_DIR}/docs/basic.md ${CMAKE_SOURCE_DIR}/docs/tools.md
              ${CMAKE_SOURCE_DIR}/docs/simulated-screens.md ${CMAKE_SOURCE_DIR}/docs/cpp.md DESTINATION share/doc/qjvdisplay)
install(FILES ${QJV_OUT}/share/bash-completion/completions/qjv DESTINATION share/bash-completion/completions)
