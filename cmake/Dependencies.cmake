# Every outside library comes from Debian 12 packages (see scripts/install-deps).
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS json stacktrace_backtrace)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(date REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(date CONFIG REQUIRED)

pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# The text of PDF and HTML help documents.
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
# The installer unpacks the database archive; workbooks are read as zip archives of XML.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
# Workbooks are written with libxlsxwriter.
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)

if(MORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MORVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Boost.Beast and Boost.Asio are header-only; Boost.JSON and the stack
# traces are compiled libraries.
add_library(morvane_boost INTERFACE)
target_link_libraries(morvane_boost INTERFACE Boost::headers Boost::json Threads::Threads)
target_compile_definitions(morvane_boost INTERFACE BOOST_ASIO_NO_DEPRECATED)
