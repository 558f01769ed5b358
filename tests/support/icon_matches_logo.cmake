# Draws the icon anew and compares it with the committed one: the executable must not go out
# with an icon of a logo the window no longer paints.
# cmake -DMAKE_ICON=... -DCOMMITTED=... -DDRAWN=... -P icon_matches_logo.cmake
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND "${MAKE_ICON}" "${DRAWN}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "make-icon failed: ${result}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${COMMITTED}" "${DRAWN}" RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${COMMITTED} differs from the logo drawn now; run scripts/make-windows-icon.sh and commit it")
endif()
