# The deployment settings: their defaults, their checks, and the summary of
# what the binary will use. CMakeLists.txt includes this; so does
# cmake/check-settings.cmake, which scripts/package-macos and scripts/run
# run before they build anything, with the same -D settings.

# The shipped defaults, kept apart too: the Mac smoke check builds with them.
set(ZEVADAZ_DEFAULT_PACKAGE_SERVER_URL "https://pkgs.tailscale.com")
set(ZEVADAZ_DEFAULT_LATEST_PACKAGE_URL "https://pkgs.tailscale.com/stable/tailscale-latest.pkg")
set(ZEVADAZ_DEFAULT_FALLBACK_PACKAGE_URL "https://pkgs.tailscale.com/stable/Tailscale-latest-macos.pkg")
set(ZEVADAZ_DEFAULT_MANUAL_DOWNLOAD_URL "https://tailscale.com/download/macos")
set(ZEVADAZ_DEFAULT_LOGIN_SERVER_URL "https://login.radod.example")
set(ZEVADAZ_DEFAULT_DASHBOARD_URL "https://dashboard.radod.example")
set(ZEVADAZ_DEFAULT_PACKAGE_TEAM_ID "W5364U7YZB")
set(ZEVADAZ_DEFAULT_CA_BUNDLE "")
set(ZEVADAZ_DEFAULT_APP_CLIENT_PATH "/Applications/Tailscale.app/Contents/MacOS/Tailscale")
set(ZEVADAZ_DEFAULT_WIZARD_SECOND_MS "1000")
set(ZEVADAZ_DEFAULT_REFUSE_ROOT ON)
set(ZEVADAZ_DEFAULT_SUPPORT_CONTACT "")
set(ZEVADAZ_DEFAULT_ROOT_PATH "/usr/bin:/bin:/usr/sbin:/sbin")

# A cache variable in a project; run as a script, a plain variable, as given
# with -D or else its default.
macro(zevadaz_setting name type default doc)
  if(CMAKE_SCRIPT_MODE_FILE)
    if(NOT DEFINED ${name})
      set(${name} "${default}")
    endif()
  else()
    set(${name} "${default}" CACHE ${type} "${doc}")
  endif()
endmacro()

zevadaz_setting(ZEVADAZ_PACKAGE_SERVER_URL STRING "${ZEVADAZ_DEFAULT_PACKAGE_SERVER_URL}"
    "Root of the client vendor's package server; its HEAD proves the internet is reachable")
zevadaz_setting(ZEVADAZ_LATEST_PACKAGE_URL STRING "${ZEVADAZ_DEFAULT_LATEST_PACKAGE_URL}"
    "The vendor's latest stable macOS installer package")
# The name the vendor's own download links use; asked for when the first has no such file.
zevadaz_setting(ZEVADAZ_FALLBACK_PACKAGE_URL STRING "${ZEVADAZ_PACKAGE_SERVER_URL}/stable/Tailscale-latest-macos.pkg"
    "The package, asked for when ZEVADAZ_LATEST_PACKAGE_URL answers 403, 404 or 410 (empty: none)")
zevadaz_setting(ZEVADAZ_MANUAL_DOWNLOAD_URL STRING "${ZEVADAZ_DEFAULT_MANUAL_DOWNLOAD_URL}"
    "The vendor's macOS download page, shown when the download fails")
zevadaz_setting(ZEVADAZ_LOGIN_SERVER_URL STRING "${ZEVADAZ_DEFAULT_LOGIN_SERVER_URL}"
    "The organisation's coordination server")
zevadaz_setting(ZEVADAZ_DASHBOARD_URL STRING "${ZEVADAZ_DEFAULT_DASHBOARD_URL}"
    "The organisation's dashboard, shown at the end")
zevadaz_setting(ZEVADAZ_PACKAGE_TEAM_ID STRING "${ZEVADAZ_DEFAULT_PACKAGE_TEAM_ID}"
    "Apple developer team ID that must have signed the package before it is installed")
zevadaz_setting(ZEVADAZ_SUPPORT_CONTACT STRING "${ZEVADAZ_DEFAULT_SUPPORT_CONTACT}"
    "Whom employees ask for help after a failed run, as text (\"the IT help desk (help@radod.org)\"); empty: none")
zevadaz_setting(ZEVADAZ_CA_BUNDLE FILEPATH "${ZEVADAZ_DEFAULT_CA_BUNDLE}"
    "Empty: the system trust store. A PEM file: trust only the CAs in it (test builds)")
# Test-only settings; the shipped binary keeps the defaults.
zevadaz_setting(ZEVADAZ_APP_CLIENT_PATH STRING "${ZEVADAZ_DEFAULT_APP_CLIENT_PATH}"
    "Location of the client inside the installed app")
zevadaz_setting(ZEVADAZ_WIZARD_SECOND_MS STRING "${ZEVADAZ_DEFAULT_WIZARD_SECOND_MS}"
    "Milliseconds in one second of the wizard's waits")
# Empty only in the tests and the rehearsal, whose stand-ins come first on PATH.
zevadaz_setting(ZEVADAZ_ROOT_PATH STRING "${ZEVADAZ_DEFAULT_ROOT_PATH}"
    "PATH of the commands the installation runs as root (empty: the caller's)")
# OFF only where the program must run as root: the tests and the rehearsal here.
zevadaz_setting(ZEVADAZ_REFUSE_ROOT BOOL "${ZEVADAZ_DEFAULT_REFUSE_ROOT}"
    "Refuse to run as root (the program asks for an administrator's password itself)")
# ON for what is handed out: the organisation's own addresses are then required.
zevadaz_setting(ZEVADAZ_HANDOUT BOOL OFF
    "A binary to hand out: refuse to configure without the organisation's own addresses")

set(zevadaz_settings PACKAGE_SERVER_URL LATEST_PACKAGE_URL FALLBACK_PACKAGE_URL MANUAL_DOWNLOAD_URL
    LOGIN_SERVER_URL DASHBOARD_URL PACKAGE_TEAM_ID SUPPORT_CONTACT CA_BUNDLE APP_CLIENT_PATH WIZARD_SECOND_MS ROOT_PATH
    REFUSE_ROOT HANDOUT)

# The settings as they now stand, a line "  NAME value" each, joined by line
# ends: the summary below, and what "zevadaz-idero --version" shows.
function(zevadaz_settings_lines out)
  set(lines "")
  foreach(setting ${zevadaz_settings})
    set(name "ZEVADAZ_${setting}                              ")
    string(SUBSTRING "${name}" 0 30 name)
    if(NOT lines STREQUAL "")
      string(APPEND lines "\n")
    endif()
    string(APPEND lines "  ${name} ${ZEVADAZ_${setting}}")
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# What the binary will use, on standard output, whatever is wrong with it.
zevadaz_settings_lines(zevadaz_lines)
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "zevadaz-idero will use:\n${zevadaz_lines}")

# Stops with `text`, and how to clear the value that was kept.
function(zevadaz_refuse setting text)
  message(FATAL_ERROR "${text}\nTo clear a cached value: configure with cmake --fresh, or with -U ZEVADAZ_${setting}.")
endfunction()

foreach(setting ${zevadaz_settings})
  set(value "${ZEVADAZ_${setting}}")
  if(value MATCHES "^[ \t\r\n]" OR value MATCHES "[ \t\r\n]$")
    zevadaz_refuse(${setting} "ZEVADAZ_${setting} begins or ends with white space: [${value}] (between the brackets).")
  endif()
endforeach()

foreach(setting PACKAGE_SERVER_URL LATEST_PACKAGE_URL FALLBACK_PACKAGE_URL MANUAL_DOWNLOAD_URL LOGIN_SERVER_URL
                DASHBOARD_URL)
  set(value "${ZEVADAZ_${setting}}")
  if(setting STREQUAL "FALLBACK_PACKAGE_URL" AND value STREQUAL "")
    continue()
  endif()
  if(NOT value MATCHES "^https://[^/ \t\"\\\\]+")
    zevadaz_refuse(${setting} "ZEVADAZ_${setting} must be an https:// URL, got \"${value}\"")
  endif()
  if(value MATCHES "[ \t\"\\\\]")
    zevadaz_refuse(${setting} "ZEVADAZ_${setting} must not contain spaces, quotes or backslashes: \"${value}\"")
  endif()
endforeach()
if(NOT ZEVADAZ_ROOT_PATH MATCHES "^(/[A-Za-z0-9._/-]*(:/[A-Za-z0-9._/-]*)*)?$")
  zevadaz_refuse(ROOT_PATH "ZEVADAZ_ROOT_PATH must be absolute directories joined by colons (letters, digits, . _ - /), got \"${ZEVADAZ_ROOT_PATH}\"")
endif()
if(ZEVADAZ_SUPPORT_CONTACT MATCHES "[\t\r\n]")
  zevadaz_refuse(SUPPORT_CONTACT "ZEVADAZ_SUPPORT_CONTACT must be one line of text, without tabs")
endif()
string(LENGTH "${ZEVADAZ_PACKAGE_TEAM_ID}" team_length)
if(NOT ZEVADAZ_PACKAGE_TEAM_ID MATCHES "^[A-Z0-9]+$" OR NOT team_length EQUAL 10)
  zevadaz_refuse(PACKAGE_TEAM_ID "ZEVADAZ_PACKAGE_TEAM_ID must be an Apple team ID (10 capital letters and digits), got \"${ZEVADAZ_PACKAGE_TEAM_ID}\"")
endif()
if(ZEVADAZ_CA_BUNDLE MATCHES "[\"\\\\]")
  zevadaz_refuse(CA_BUNDLE "ZEVADAZ_CA_BUNDLE must not contain quotes or backslashes")
endif()
# A CA file made for a build (the tests make theirs) may come after configuring.
string(FIND "${ZEVADAZ_CA_BUNDLE}" "${CMAKE_BINARY_DIR}/" in_build)
if(NOT CMAKE_SCRIPT_MODE_FILE AND in_build EQUAL 0)
  # made later, by the build's own tests or rehearsal
elseif(NOT ZEVADAZ_CA_BUNDLE STREQUAL "")
  if(NOT EXISTS "${ZEVADAZ_CA_BUNDLE}" OR IS_DIRECTORY "${ZEVADAZ_CA_BUNDLE}")
    zevadaz_refuse(CA_BUNDLE "ZEVADAZ_CA_BUNDLE must name a readable file, got \"${ZEVADAZ_CA_BUNDLE}\"")
  endif()
endif()
if(NOT ZEVADAZ_APP_CLIENT_PATH MATCHES "^/[^\"\\\\]+\\.app/Contents/MacOS/Tailscale$")
  zevadaz_refuse(APP_CLIENT_PATH "ZEVADAZ_APP_CLIENT_PATH must be <absolute path>.app/Contents/MacOS/Tailscale, without quotes or backslashes, got \"${ZEVADAZ_APP_CLIENT_PATH}\"")
endif()
if(NOT ZEVADAZ_WIZARD_SECOND_MS MATCHES "^[1-9][0-9]*$")
  zevadaz_refuse(WIZARD_SECOND_MS "ZEVADAZ_WIZARD_SECOND_MS must be a positive whole number")
endif()

# What is handed out must reach the organisation's own servers: not the
# defaults, and no host of the names reserved for examples and tests.
if(ZEVADAZ_HANDOUT)
  foreach(setting LOGIN_SERVER_URL DASHBOARD_URL)
    set(value "${ZEVADAZ_${setting}}")
    if(setting STREQUAL "LOGIN_SERVER_URL")
      set(example "-DZEVADAZ_LOGIN_SERVER_URL=https://login.your-organisation.com")
    else()
      set(example "-DZEVADAZ_DASHBOARD_URL=https://dashboard.your-organisation.com")
    endif()
    string(REGEX REPLACE "^https://([^/:?#]*).*$" "\\1" host "${value}")
    string(TOLOWER "${host}" host)
    string(REGEX REPLACE "\\.$" "" host "${host}")
    if(value STREQUAL "${ZEVADAZ_DEFAULT_${setting}}")
      zevadaz_refuse(${setting} "ZEVADAZ_${setting} was not given, and a build to hand out (ZEVADAZ_HANDOUT) needs your organisation's own: add ${example}")
    elseif(host MATCHES "(^|\\.)(example|example\\.com|example\\.net|example\\.org|test|invalid|localhost)$")
      zevadaz_refuse(${setting} "ZEVADAZ_${setting} names ${host}, a name reserved for examples and tests, and a build to hand out (ZEVADAZ_HANDOUT) needs your organisation's own: add ${example}")
    endif()
  endforeach()
endif()
