# One interface target carries the language level, the warnings and the strict Qt defines;
# every target of the project links it.
add_library(quorvel_options INTERFACE)

target_compile_features(quorvel_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)

# C++ only: the Windows build also compiles a resource script, whose compiler knows none of them.
# MSVC reads sources in the system's code page unless told they are UTF-8, as they are.
if(MSVC)
  target_compile_options(quorvel_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:/utf-8>)
else()
  target_compile_options(quorvel_options INTERFACE
    "$<$<COMPILE_LANGUAGE:CXX>:-Wall;-Wextra;-Wold-style-cast;-Woverloaded-virtual;-Wnon-virtual-dtor>")
endif()

target_compile_definitions(quorvel_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QUORVEL_VERSION="${PROJECT_VERSION}")

# libFuzzer targets (clang only): every library gets the fuzzer's coverage instrumentation,
# and the fuzz/ targets link its driver.
if(QUORVEL_FUZZ)
  target_compile_options(quorvel_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

if(QUORVEL_SANITIZE)
  set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(quorvel_options INTERFACE ${sanitizers})
  target_link_options(quorvel_options INTERFACE ${sanitizers})
endif()
