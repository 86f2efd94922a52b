# Workspace services of the Linux layer: desktop entries through GIO, the window manager over
# XCB, /proc. Included by this folder's CMakeLists.txt.
pkg_check_modules(QF_WORKSPACE REQUIRED IMPORTED_TARGET gio-unix-2.0 xcb)

# The matching rules hold no OS calls: they test without a desktop.
add_library(qf_linux_workspace_rules STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ApplicationMatching.cpp
)
target_include_directories(qf_linux_workspace_rules PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qf_linux_workspace_rules PRIVATE qf_warnings)

target_sources(qf_platform_host PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DesktopEntries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X11Windows.cpp
)
target_link_libraries(qf_platform_host PRIVATE qf_linux_workspace_rules PkgConfig::QF_WORKSPACE)
