# What keeps a full build within its time on two cores (README, "Set-up"):
# unity builds of the targets listed below, precompiled headers for Qt and
# GoogleTest shared by every target that uses them, the test programs' own
# code at -Og with line tables for debug information, linked with lld.
# Each is an option, on by default; -DZELVSC_UNITY_BUILD=OFF -DZELVSC_PCH=OFF
# -DZELVSC_TEST_OG=OFF -DZELVSC_TEST_LINE_TABLES=OFF builds each file alone
# from its own includes with the build type's flags (a quicker rebuild of one
# file, and the check that every file includes what it uses), and
# -DZELVSC_LINKER=default links the tests with the compiler's own linker.
# zelvsc_speed_up_build() runs once, after every target is defined.
option(ZELVSC_UNITY_BUILD "Unity builds of the targets known to build that way" ON)
option(ZELVSC_PCH "Shared precompiled headers for Qt and GoogleTest (GCC)" ON)
option(ZELVSC_TEST_OG "Test programs' own code at -Og in optimised builds" ON)
option(ZELVSC_TEST_LINE_TABLES "Test programs' own code with line tables only (-g1) in RelWithDebInfo" ON)
set(ZELVSC_LINKER "auto" CACHE STRING "Linker of the test programs: auto (lld when the compiler can use it), lld, or default (the compiler's own)")
set_property(CACHE ZELVSC_LINKER PROPERTY STRINGS auto lld default)

# The linker of the test programs. GNU ld takes about four times as long as
# lld for them (each links the Qt, gSOAP and GoogleTest code it uses, with
# its debug information): 1.7 s against 0.4 s for a window test. lld is used
# when the compiler links with it (-fuse-ld=lld: GCC 9 and later, clang);
# "auto" falls back to the compiler's own linker when it cannot, "lld"
# insists. The installed programs, the reader plugin and the build's tools
# keep the compiler's own linker: lld records ld.so as needed in a program
# whose position-independent static libraries reach thread-local data (the
# call to __tls_get_addr is relaxed away, the library stays listed), and
# every shipped program links only the libraries it calls.
if(NOT ZELVSC_LINKER MATCHES "^(auto|lld|default)$")
  message(FATAL_ERROR "ZELVSC_LINKER is auto, lld or default, not '${ZELVSC_LINKER}'")
endif()

# Unity builds: each target's sources compiled as one file in batches of
# eight, so that headers are read and shared inline code is generated once a
# batch. A target is listed only once its files build together and no file
# scope name of one file (anonymous namespace, static) also names another
# thing in another file of the target: two such helpers fail to compile
# together, and two overloads of one name could silently change which one a
# call takes. A file that cannot share its batch gets the source property
# SKIP_UNITY_BUILD_INCLUSION; a target that cannot, leaves this list. A
# batch is one member of a static library: a program that calls one file of
# it links the whole batch, and what that batch calls. A library whose
# programs must link no more than they call stays out (zel_platform_devinst:
# zelvscd would link pcsc-lite, which it never calls).
set(zelvsc_unity_targets
  # The manager and its framework.
  zel_framework zel_ui zel_document zel_res zel_app
  # Core layers.
  zel_tracefile zel_platform_registry zel_devio zel_platform_pcsc zel_readers
  zelvscd_core zelvsc-replay
  # Tests.
  test_ui test_framework test_docfile test_document test_devio test_driver
  test_base test_monitorrun devinst_test)

# The test programs' own code (the files that see GoogleTest) is compiled at
# -Og in an optimised build (RelWithDebInfo, Release): most of a test file's
# time goes into optimising the code GoogleTest's macros expand to, and -Og
# keeps the checks and the debug information for about 40 % less. What the
# tests exercise, the libraries, daemon, plugin and programs and the test
# support libraries (the lab, the daemon harness, the window), keeps the build
# type's flags. -Og knows less of a value's range than -O2, and GCC 12 then
# warns that the four-digit device number of daemon_process_test.cpp could
# be cut short in its 8-byte buffer (snprintf bounds it; the test numbers a
# handful of devices): that warning is off for that file at -Og.
set(zelvsc_test_og_quiet tests/zelvscd/daemon_process_test.cpp -Wno-format-truncation)
#
# Their debug information is line tables only (-g1) in RelWithDebInfo: a
# backtrace, a sanitizer report and a debugger still name every test
# function, file and line, but not the test's local variables. Full debug
# information of GoogleTest's expanded macros is about a third of a test
# file's compile time and two thirds of its object file (tracefile's
# read_test.cpp: 4.7 s and 4.7 MB with -g, 3.2 s and 1.5 MB with -g1).
# What the tests exercise keeps the build type's full -g.

# Precompiled headers. Most of a test file's compile time is spent reading
# GoogleTest's and Qt's headers; each header set is compiled once, in a host
# target of its own, and reused by every target whose compilation already
# sees those libraries:
#
#   zel_pch_qt        Qt Widgets: the libraries and programs on Qt Widgets
#   zel_pch_qt_gtest  Qt Widgets and GoogleTest: the window tests
#   zel_pch_gtest     GoogleTest: the test programs without Qt
#
# GCC takes a precompiled header only when it was built with the code
# generation flags of the file that uses it (-fPIC or -fPIE above all): each
# host is built as its users are (Qt gives its users -fPIC; a program without
# Qt is -fPIE), and a target that gets other flags from a library it links
# (pkg-config's -pthread, say) or has options of its own is left out. An
# imported target of another folder cannot be read from here: the targets
# whose flags come from one are named in zelvsc_pch_skip. A header
# that does not fit after all is not used, and -Winvalid-pch says so: the file
# still builds, from the headers. clang refuses a header built with other
# definitions instead, so under clang nothing is precompiled.
# Left out: bench_monitor and bench_replay (pcsc-lite's pkg-config flags give
# them -pthread); test_util, test_docfile and zel_test_pdf, as GCC 12 reports
# false warnings inside libstdc++ (-Wstringop-overread and -Warray-bounds in
# its string code, -Wmaybe-uninitialized in its regex code under the
# sanitizers) for a file of each when its headers come precompiled (not when
# they are read), and the build stays free of warnings.
set(zelvsc_pch_skip bench_monitor bench_replay test_util test_docfile zel_test_pdf)

set(zelvsc_pch_std <algorithm> <chrono> <cstdint> <cstring> <functional> <memory> <optional>
  <string> <string_view> <utility> <vector>)
set(zelvsc_pch_qt <QApplication> <QWidget> <QString> <QImage> <QTimer> <QAction> <QPainter>)
set(zelvsc_pch_gtest <gtest/gtest.h> <atomic> <filesystem> <fstream> <thread>)

# Every buildsystem target defined in a folder and the folders below it.
function(zelvsc_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zelvsc_targets_below(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The targets whose usage requirements reach a target's compilation: its link
# libraries and, through them, their public ones (link-only entries such as a
# static library's private dependencies give the compilation nothing). <foreign>
# is set when one of them, Qt and GoogleTest aside, adds compile options.
function(zelvsc_compile_deps target out foreign)
  set(seen)
  set(options FALSE)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue)
  endif()
  while(queue)
    list(POP_FRONT queue dep)
    if(dep MATCHES "^(::@|\\$<)" OR NOT TARGET ${dep})
      continue()
    endif()
    get_target_property(aliased ${dep} ALIASED_TARGET)
    if(aliased)
      set(dep ${aliased})
    endif()
    if(dep IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${dep})
    get_target_property(dep_options ${dep} INTERFACE_COMPILE_OPTIONS)
    if(dep_options AND NOT dep MATCHES "^(Qt6|GTest)::")
      set(options TRUE)
    endif()
    get_target_property(next ${dep} INTERFACE_LINK_LIBRARIES)
    if(next)
      list(APPEND queue ${next})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
  set(${foreign} ${options} PARENT_SCOPE)
endfunction()

# An object library that builds one precompiled header from an empty file.
function(zelvsc_pch_host name)
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Builds the precompiled header of ${name}.\n")
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()

# The target an alias names (itself when it is none); empty when there is no
# such target.
function(zelvsc_aliased target out)
  set(real)
  if(TARGET ${target})
    get_target_property(real ${target} ALIASED_TARGET)
    if(NOT real)
      set(real ${target})
    endif()
  endif()
  set(${out} ${real} PARENT_SCOPE)
endfunction()

function(zelvsc_use_precompiled_headers)
  if(NOT ZELVSC_PCH OR CMAKE_DISABLE_PRECOMPILE_HEADERS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  zelvsc_aliased(Qt6::Widgets qt_widgets)
  zelvsc_aliased(GTest::gtest gtest)

  # Options every target gets (add_compile_options) are the hosts' too.
  get_property(common_options DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
  zelvsc_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(users_qt)
  set(users_qt_gtest)
  set(users_gtest)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY|SHARED_LIBRARY)$")
      continue()
    endif()
    get_target_property(own_headers ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(own_options ${target} COMPILE_OPTIONS)
    get_target_property(sources ${target} SOURCES)
    if(NOT own_options)
      set(own_options)
    endif()
    if(target IN_LIST zelvsc_pch_skip OR own_headers OR reused OR NOT own_options STREQUAL common_options OR NOT sources MATCHES "\\.cpp")
      continue()
    endif()
    zelvsc_compile_deps(${target} deps foreign_options)
    if(foreign_options)
      continue()
    endif()
    set(with_widgets FALSE)
    set(with_qt FALSE)
    set(with_gtest FALSE)
    foreach(dep IN LISTS deps)
      if(dep STREQUAL qt_widgets)
        set(with_widgets TRUE)
      endif()
      if(dep MATCHES "^Qt6::")
        set(with_qt TRUE)
      endif()
      if(dep STREQUAL gtest)
        set(with_gtest TRUE)
      endif()
    endforeach()
    if(with_widgets AND with_gtest)
      list(APPEND users_qt_gtest ${target})
    elseif(with_widgets)
      list(APPEND users_qt ${target})
    elseif(with_gtest AND NOT with_qt AND type STREQUAL "EXECUTABLE")
      list(APPEND users_gtest ${target})
    endif()
  endforeach()

  if(users_qt)
    zelvsc_pch_host(zel_pch_qt Qt6::Widgets)
    target_precompile_headers(zel_pch_qt PRIVATE ${zelvsc_pch_std} ${zelvsc_pch_qt})
  endif()
  if(users_qt_gtest)
    zelvsc_pch_host(zel_pch_qt_gtest Qt6::Widgets GTest::gtest)
    target_compile_options(zel_pch_qt_gtest PRIVATE ${zelvsc_test_options})
    target_precompile_headers(zel_pch_qt_gtest PRIVATE ${zelvsc_pch_std} ${zelvsc_pch_gtest} ${zelvsc_pch_qt})
  endif()
  if(users_gtest)
    # A program's code generation (-fPIE), which no library of the build has.
    zelvsc_pch_host(zel_pch_gtest GTest::gtest)
    set_target_properties(zel_pch_gtest PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(zel_pch_gtest PRIVATE -fPIE ${zelvsc_test_options})
    target_precompile_headers(zel_pch_gtest PRIVATE ${zelvsc_pch_std} ${zelvsc_pch_gtest})
  endif()
  foreach(kind qt qt_gtest gtest)
    foreach(target IN LISTS users_${kind})
      target_precompile_headers(${target} REUSE_FROM zel_pch_${kind})
    endforeach()
  endforeach()
endfunction()

# The files that see GoogleTest: the test programs (and the shared main() of
# the window tests).
function(zelvsc_use_test_options)
  if(NOT TARGET GTest::gtest)
    return()
  endif()
  get_target_property(gtest GTest::gtest ALIASED_TARGET)
  if(NOT gtest)
    set(gtest GTest::gtest)
  endif()
  zelvsc_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    zelvsc_compile_deps(${target} deps foreign_options)
    if(gtest IN_LIST deps)
      if(zelvsc_test_options)
        target_compile_options(${target} PRIVATE ${zelvsc_test_options})
      endif()
      if(type STREQUAL "EXECUTABLE" AND zelvsc_test_linker)
        target_link_options(${target} PRIVATE ${zelvsc_test_linker})
      endif()
    endif()
  endforeach()
  set(quiet ${zelvsc_test_og_quiet})
  while(quiet)
    list(POP_FRONT quiet file option)
    get_filename_component(dir ${PROJECT_SOURCE_DIR}/${file} DIRECTORY)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${file})
      set_property(SOURCE ${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${dir} APPEND PROPERTY COMPILE_OPTIONS ${option})
    endif()
  endwhile()
endfunction()

function(zelvsc_speed_up_build)
  set(zelvsc_test_options)
  if(ZELVSC_TEST_OG AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    list(APPEND zelvsc_test_options -Og)
  endif()
  if(ZELVSC_TEST_LINE_TABLES AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    list(APPEND zelvsc_test_options -g1)
  endif()
  set(zelvsc_test_linker)
  if(NOT ZELVSC_LINKER STREQUAL "default")
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld ZELVSC_CAN_USE_LLD)
    if(ZELVSC_CAN_USE_LLD)
      set(zelvsc_test_linker -fuse-ld=lld)
    elseif(ZELVSC_LINKER STREQUAL "lld")
      message(FATAL_ERROR "ZELVSC_LINKER=lld, but ${CMAKE_CXX_COMPILER} cannot link with lld (Debian: apt-get install lld)")
    endif()
  endif()
  if(ZELVSC_UNITY_BUILD)
    foreach(target IN LISTS zelvsc_unity_targets)
      if(TARGET ${target})
        set_property(TARGET ${target} PROPERTY UNITY_BUILD ON)
      endif()
    endforeach()
  endif()
  # The header sets are chosen before the test options are added (a target
  # with options of its own shares no header); the hosts get them too.
  zelvsc_use_precompiled_headers()
  zelvsc_use_test_options()
endfunction()
