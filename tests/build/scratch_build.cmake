# Builds the project from its sources in a scratch directory the way a user
# or a packager would, and checks what comes out.
#   cmake -DSRC=... -DWORK=... -DMODE=cmake|make -DVERSION=... -P scratch_build.cmake
# cmake: the Unix Makefiles generator with GoogleTest hidden and the
#        flags of distribution builds (no warning allowed), then
#        cmake --install with DESTDIR.
# make:  make install PREFIX=/usr DESTDIR=... through the Makefile.
# Either way the programs, and no test, are built, and exactly the programs,
# the manual pages, README.md, NEWS, LICENSE and the completion scripts are
# installed.
cmake_minimum_required(VERSION 3.20)
# A make that runs this test must not hand its job server to the builds.
unset(ENV{MAKEFLAGS})
unset(ENV{MFLAGS})
unset(ENV{MAKELEVEL})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(build ${WORK}/build)
set(root ${WORK}/root)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "cmake")
  # With the hardening flags of distribution builds, which warn about
  # results that are thrown away.
  run(${CMAKE_COMMAND} -S ${SRC} -B ${build} -G "Unix Makefiles" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
      "-DCMAKE_CXX_FLAGS=-O2 -D_FORTIFY_SOURCE=2")
  string(REGEX MATCHALL "[^\n]*tests are off[^\n]*" said "${output}")
  list(LENGTH said lines)
  if(NOT lines EQUAL 1)
    message(FATAL_ERROR "the configure does not say once that tests are off:\n${output}")
  endif()
  run(${CMAKE_COMMAND} --build ${build} -j 4)
  string(REGEX MATCHALL "[^\n]*warning:[^\n]*" warnings "${output}")
  if(warnings)
    message(FATAL_ERROR "the build warns:\n${output}")
  endif()
  set(ENV{DESTDIR} ${root})
  run(${CMAKE_COMMAND} --install ${build} --prefix /usr)
  unset(ENV{DESTDIR})
elseif(MODE STREQUAL "make")
  find_program(MAKE_PROGRAM NAMES make gmake REQUIRED)
  run(${MAKE_PROGRAM} -C ${SRC} install BUILD=${build} PREFIX=/usr DESTDIR=${root} JOBS=4)
else()
  message(FATAL_ERROR "MODE must be cmake or make")
endif()

file(GLOB_RECURSE tests RELATIVE ${build} ${build}/test_* ${build}/*/test_*)
if(tests)
  message(FATAL_ERROR "tests were built: ${tests}")
endif()

file(GLOB_RECURSE installed RELATIVE ${root}/usr ${root}/*)
list(SORT installed)
set(expected bin/lampo bin/lampo-small bin/lampox
    share/bash-completion/completions/lampo share/bash-completion/completions/lampo-small
    share/bash-completion/completions/lampox
    share/doc/lampo/LICENSE share/doc/lampo/NEWS share/doc/lampo/README.md
    share/man/man1/lampo-small.1 share/man/man1/lampo.1 share/man/man1/lampox.1)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed: ${installed}\nexpected: ${expected}")
endif()
foreach(program lampo lampo-small lampox)
  execute_process(COMMAND ${root}/usr/bin/${program} --version RESULT_VARIABLE status OUTPUT_VARIABLE out)
  string(STRIP "${out}" out)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "${program} ${VERSION}")
    message(FATAL_ERROR "${program} --version: ${status} '${out}'")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
