# Prints what a build with the -D settings given would use, and fails as
# configuring would, without configuring anything:
#   cmake -DZEVADAZ_HANDOUT=ON -DZEVADAZ_LOGIN_SERVER_URL=... -P cmake/check-settings.cmake
cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/settings.cmake)
if(NOT zevadaz_refusal STREQUAL "")
  message(FATAL_ERROR "${zevadaz_refusal}")
endif()
