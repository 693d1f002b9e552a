# The program's own threads under ThreadSanitizer: a build of its own (scripts/test.sh makes
# it in build-tsan/) holding only the tests below and the units they reach, every one
# instrumented, so that it stays a minute's work beside the main build. A report fails
# the test (halt_on_error, exit code 66); tests/model/tsan.supp names the system libraries
# the checker cannot see into. Qt is not instrumented either: a test belongs here when its
# threads meet through the standard library's locks and atomics, not through Qt's queued
# calls, whose locks the checker does not see.
add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g -O1)
add_link_options(-fsanitize=thread)
find_package(ZLIB REQUIRED)
enable_testing()
set(KV_TSAN_OPTIONS "TSAN_OPTIONS=halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=${CMAKE_SOURCE_DIR}/tests/model/tsan.supp")

# One thread-checked test program: its sources, then LINK its libraries and ENV more of its
# environment (NAME=value each).
function(kv_tsan_test name)
  cmake_parse_arguments(T "" "" "LINK;ENV" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LINK} GTest::gtest)
  target_compile_definitions(${name} PRIVATE KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set(env ${T_ENV} "${KV_TSAN_OPTIONS}")
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${env}")
endfunction()

# The cabinet writer: its compression thread against the archive's reader and writer.
add_library(kv_archive_tsan STATIC
  platform/Cabinet.cpp platform/CabinetStream.cpp platform/CabinetStream.h platform/StringList.cpp
  model/AdmFiles.cpp model/BackupLeftovers.cpp model/STCab.cpp)
target_include_directories(kv_archive_tsan PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kv_archive_tsan PUBLIC Qt6::Core Qt6::Gui PkgConfig::GCAB ZLIB::ZLIB)

kv_tsan_test(tsan_test_backup_archive
  tests/model/test_backup_archive.cpp tests/support/TestServer.cpp tests/support/CoreTestMain.cpp
  LINK kv_archive_tsan)

# The statements' wait box: the thread that carries a window's statement against the
# window's thread, which waits, turns the event loop and refuses a statement given inside.
add_library(kv_waitbox_tsan STATIC widgets/StatementWaitBox.cpp widgets/RunInputGuard.cpp
  widgets/WindowCloses.cpp platform/SqlWords.cpp)
target_include_directories(kv_waitbox_tsan PUBLIC ${CMAKE_SOURCE_DIR})
# The input guard reads the window manager's close requests from the X connection.
if(NOT TARGET PkgConfig::XCB)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
endif()
target_link_libraries(kv_waitbox_tsan PUBLIC Qt6::Widgets PkgConfig::XCB)

kv_tsan_test(tsan_test_statement_wait_box
  tests/widgets/test_statement_wait_box.cpp tests/support/WidgetTestMain.cpp
  LINK kv_waitbox_tsan Qt6::Test ENV QT_QPA_PLATFORM=offscreen)

# The client layer: connections made and let go on several threads at once, the stall
# watch's probe logins and the look-up that ends a session, over one bookkeeping of the
# server's runs.
file(GLOB kv_client_tsan_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/client/*.cpp ${CMAKE_SOURCE_DIR}/platform/*.cpp)
add_library(kv_client_tsan STATIC ${kv_client_tsan_srcs})
target_include_directories(kv_client_tsan PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kv_client_tsan PUBLIC Qt6::Core SQLite::SQLite3 ICU::uc ICU::i18n PkgConfig::NETTLE
                      PkgConfig::GCAB ZLIB::ZLIB ${CMAKE_DL_LIBS})

kv_tsan_test(tsan_test_server_threads
  tests/client/test_server_threads.cpp tests/support/TestServer.cpp tests/support/CoreTestMain.cpp
  LINK kv_client_tsan)
