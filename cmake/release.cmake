# Lays a built qiv out as a release site serves it, the way `qiv update`
# fetches it:
#   <OUT>/latest/qiv-<os>-<arch>[.exe]          the executable
#   <OUT>/latest/qiv-<os>-<arch>[.exe].sha256   "<sha256>  <asset>", as sha256sum writes it
# The os and arch are those the build compiled for, read from its build folder,
# in the words the executable itself uses when it looks for its release.
#
#   cmake -DBUILD=<build folder> -DOUT=<release folder> -P cmake/release.cmake
if(NOT BUILD OR NOT OUT)
  message(FATAL_ERROR "release: give -DBUILD=<build folder> and -DOUT=<release folder>")
endif()
file(GLOB system_files "${BUILD}/CMakeFiles/*/CMakeSystem.cmake")
list(LENGTH system_files n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "release: ${BUILD} is not one configured build folder")
endif()
# A cross build's system file loads its toolchain file, which wants the
# library folder; only the system's name and processor are read here.
set(QIV_SYSROOT "${BUILD}")
include(${system_files})

string(TOLOWER "${CMAKE_SYSTEM_NAME}" os)
if(NOT os MATCHES "^(linux|darwin|windows|freebsd)$")
  message(FATAL_ERROR "release: no asset name for the system ${CMAKE_SYSTEM_NAME}")
endif()
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" cpu)
if(cpu MATCHES "^(x86_64|amd64|x64)$")
  set(arch amd64)
elseif(cpu MATCHES "^(aarch64|arm64)$")
  set(arch arm64)
elseif(cpu MATCHES "^(i[3-6]86|x86)$")
  set(arch 386)
elseif(cpu MATCHES "^arm")
  set(arch arm)
elseif(cpu STREQUAL "riscv64")
  set(arch riscv64)
else()
  message(FATAL_ERROR "release: no asset name for the processor ${CMAKE_SYSTEM_PROCESSOR}")
endif()

set(asset "qiv-${os}-${arch}")
set(binary "${BUILD}/qiv")
if(os STREQUAL "windows")
  string(APPEND asset ".exe")
  string(APPEND binary ".exe")
endif()
if(NOT EXISTS "${binary}")
  message(FATAL_ERROR "release: ${binary} has not been built")
endif()

set(dir "${OUT}/latest")
file(MAKE_DIRECTORY "${dir}")
# The digest is written last, so a half-copied folder never pairs a new
# executable with an old digest that happens to be lying around.
file(REMOVE "${dir}/${asset}.sha256")
file(COPY_FILE "${binary}" "${dir}/${asset}")
file(CHMOD "${dir}/${asset}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
file(SHA256 "${dir}/${asset}" digest)
file(WRITE "${dir}/${asset}.sha256" "${digest}  ${asset}\n")
message(STATUS "release: ${dir}/${asset}")
message(STATUS "release: ${dir}/${asset}.sha256 ${digest}")
