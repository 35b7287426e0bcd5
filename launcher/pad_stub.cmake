# Pads the linked stub with zero bytes to its fixed image length (overlay data, which the
# loader ignores), or fails when the program has outgrown it.
# Run as: cmake -DSTUB=<brodal.exe> -DSIZE=<bytes> -P pad_stub.cmake
file(SIZE "${STUB}" linked)
if(linked GREATER SIZE)
  math(EXPR over "${linked} - ${SIZE}")
  file(REMOVE "${STUB}")
  message(FATAL_ERROR "brodal.exe: ${linked} bytes linked, ${over} bytes over its ${SIZE}-byte image")
endif()
math(EXPR left "${SIZE} - ${linked}")
message(STATUS "brodal.exe: ${linked} bytes linked, ${left} bytes left of ${SIZE}")
# truncate extends a file with zero bytes.
execute_process(COMMAND truncate -s ${SIZE} "${STUB}" RESULT_VARIABLE failed)
file(SIZE "${STUB}" padded)
if(failed OR NOT padded EQUAL SIZE)
  file(REMOVE "${STUB}")
  message(FATAL_ERROR "brodal.exe: padding to ${SIZE} bytes failed")
endif()
