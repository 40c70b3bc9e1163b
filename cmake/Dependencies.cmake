# Third-party packages, all from Debian 12.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(yaml REQUIRED IMPORTED_TARGET yaml-0.1)
find_library(SODIUM_LIBRARY sodium REQUIRED)
find_library(ARGON2_LIBRARY argon2 REQUIRED)
add_library(sodium INTERFACE)
target_link_libraries(sodium INTERFACE ${SODIUM_LIBRARY})
add_library(argon2 INTERFACE)
target_link_libraries(argon2 INTERFACE ${ARGON2_LIBRARY})
# The heap of builds without the sanitizers (CMakeLists.txt); a build without
# it runs on the C library's malloc.
pkg_check_modules(jemalloc QUIET IMPORTED_TARGET jemalloc)
if(NOT jemalloc_FOUND AND NOT QORM_SANITIZE)
  message(WARNING "jemalloc was not found (Debian's libjemalloc-dev, which `scripts/setup run` installs): "
                  "qorm will run on the C library's malloc, which keeps much of what bursts of large requests "
                  "free resident (docs/deployment.md, \"Memory\")")
endif()

# Asio is used header-only with its coroutine support; no deprecated names.
# Its operations are allocated through operator new, not aligned_alloc,
# so that the program's own (src/qorm/operator_new.cpp) serves them too.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_CO_AWAIT
                        BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC BOOST_ASIO_DISABLE_BOOST_ALIGN)
