# Configures the project afresh with a plain http address and passes only
# when configuring fails with the message that names it.
file(REMOVE_RECURSE "${BINARY_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -G "${GENERATOR}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}"
          -DZEVADAZ_LOGIN_SERVER_URL=http://login.example.org
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${BINARY_DIR}")
if(result EQUAL 0)
  message(FATAL_ERROR "configuring accepted http://login.example.org")
endif()
string(REGEX REPLACE "[ \n]+" " " err "${err}")
if(NOT err MATCHES "ZEVADAZ_LOGIN_SERVER_URL must be an https:// URL \\(did you mean https://login.example.org\\?\\), got \"http://login.example.org\"")
  message(FATAL_ERROR "no clear message:\n${err}")
endif()
